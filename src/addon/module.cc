// Registers the module with Node-API while the host loads the file, so the
// file needs no exported symbol.
#include <napi.h>

#include "addon/environment_state.h"
#include "addon/module_registration.h"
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

ModuleRegistration registration(__FILE__, "addon", InitModule<DefineExports>);

}  // namespace
}  // namespace rigtap::addon
