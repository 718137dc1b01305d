// Registers a module with Node-API while the host loads its file, so the file
// needs no exported symbol. Each module file has one, at namespace scope.
#pragma once

#include <napi.h>

namespace rigtap::addon {

// Define(env, exports) sets the module's exports, once per environment.
template <Napi::Object (*Define)(Napi::Env, Napi::Object)>
napi_value InitModule(napi_env env, napi_value exports) {
  return Napi::RegisterModule(env, exports, Define);
}

class ModuleRegistration {
 public:
  // file: the path of the source file that registers the module.
  ModuleRegistration(const char* file, const char* name,
                     napi_addon_register_func init) noexcept
      : record_{
            1,        // nm_version
            0,        // nm_flags
            file,     // nm_filename
            init,     // nm_register_func
            name,     // nm_modname
            nullptr,  // nm_priv
            {nullptr, nullptr, nullptr, nullptr},
        } {
    napi_module_register(&record_);
  }

  ModuleRegistration(const ModuleRegistration&) = delete;
  ModuleRegistration& operator=(const ModuleRegistration&) = delete;

 private:
  // Node-API keeps a pointer to it: it lives as long as the file is loaded.
  napi_module record_;
};

}  // namespace rigtap::addon
