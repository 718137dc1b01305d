// The class that the module exports.
#pragma once

#include <napi.h>

#include "addon/instance_state.h"

namespace rigtap::addon {

class Rigtap : public Napi::ObjectWrap<Rigtap> {
 public:
  static Napi::Function Define(Napi::Env env);

  // Takes no arguments: whatever is passed is ignored.
  explicit Rigtap(const Napi::CallbackInfo& info);

 private:
  Napi::Value Init(const Napi::CallbackInfo& info);
  Napi::Value IsInited(const Napi::CallbackInfo& info);
  Napi::Value Status(const Napi::CallbackInfo& info);
  Napi::Value Spec(const Napi::CallbackInfo& info);
  Napi::Value Details(const Napi::CallbackInfo& info);
  Napi::Value DeInit(const Napi::CallbackInfo& info);
  void SetLogHandler(const Napi::CallbackInfo& info);

  InstanceState state_;
};

}  // namespace rigtap::addon
