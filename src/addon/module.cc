// Registers the module with Node-API while the host loads the file, so the
// file needs no exported symbol.
#include <napi.h>

#include "addon/environment_state.h"
#include "addon/rigtap.h"

namespace rigtap::addon {
namespace {

Napi::Object DefineExports(Napi::Env env, Napi::Object exports) {
  Napi::Function constructor = Rigtap::Define(env);
  auto* state = new EnvironmentState{Napi::Persistent(constructor),
                                     TeardownWatch::Start(env)};
  env.SetInstanceData(state);
  exports.Set("rigtap", constructor);
  return exports;
}

napi_value InitModule(napi_env env, napi_value exports) {
  return Napi::RegisterModule(env, exports, DefineExports);
}

napi_module module_record = {
    1,           // nm_version
    0,           // nm_flags
    __FILE__,    // nm_filename
    InitModule,  // nm_register_func
    "addon",     // nm_modname
    nullptr,     // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

struct ModuleRegistration {
  ModuleRegistration() noexcept { napi_module_register(&module_record); }
} const registration;

}  // namespace
}  // namespace rigtap::addon
