// The least a Node-API promise item can cost the JavaScript thread for the
// same snapshot: the addon's walk on a pool thread into a reused buffer,
// then a one-byte string, in plain Node-API with nothing else (no
// node-addon-api, no reference to an object, no teardown watch, no parked
// items). Like any method of a class, status() finds the state of the object
// it is called on (napi_unwrap, a lookup of a private symbol: in Node 20
// about 800 instructions, the costliest step of the synchronous call but
// for the work item itself); its object is the module's exports.
// bench/probe.js times it beside status(), so that what the host's pool trip
// costs on a machine can be told apart from what the addon adds to it.
//
//   start(n)  binds the library in lib/ and starts it with n; returns whether
//             it started
//   status()  on the exports: a promise of the snapshot text
//   threadCpuUs()  the calling thread's CPU time in µs, counted up to the
//             call (the benchmark's clock for the JavaScript thread)
#include <node_api.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/binding.h"
#include "core/entry_points.h"
#include "core/status_walk.h"

namespace {

// What the exports object holds: buffers of settled items, for the next ones;
// on the JavaScript thread only. A caller that awaits each call before the
// next reuses one.
struct SpareTexts {
  std::vector<std::string> texts;
};

struct Item {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  SpareTexts* spares = nullptr;
  std::string text;
  bool ascii = false;
};

void Walk(napi_env, void* data) {
  auto* item = static_cast<Item*>(data);
  rigtap::core::WriteStatusText(rigtap::core::CurrentDeviceReader(),
                                item->text);
  unsigned char bits = 0;
  for (const char byte : item->text) bits |= static_cast<unsigned char>(byte);
  item->ascii = bits < 0x80;
}

void Settle(napi_env env, napi_status, void* data) {
  auto* item = static_cast<Item*>(data);
  const std::string& text = item->text;
  napi_value value = nullptr;
  if (item->ascii) {
    napi_create_string_latin1(env, text.data(), text.size(), &value);
  } else {
    napi_create_string_utf8(env, text.data(), text.size(), &value);
  }
  napi_resolve_deferred(env, item->deferred, value);
  napi_delete_async_work(env, item->work);
  item->spares->texts.push_back(std::move(item->text));
  delete item;
}

napi_value Status(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  void* spares = nullptr;
  napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr);
  napi_unwrap(env, self, &spares);
  auto* item = new Item;
  item->spares = static_cast<SpareTexts*>(spares);
  std::vector<std::string>& texts = item->spares->texts;
  if (!texts.empty()) {
    item->text = std::move(texts.back());
    texts.pop_back();
  }
  napi_value promise = nullptr;
  napi_value name = nullptr;
  napi_create_promise(env, &item->deferred, &promise);
  napi_create_string_latin1(env, "BareItem", NAPI_AUTO_LENGTH, &name);
  napi_create_async_work(env, nullptr, name, Walk, Settle, item, &item->work);
  napi_queue_async_work(env, item->work);
  return promise;
}

napi_value Start(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argument = nullptr;
  napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr);
  uint32_t start_argument = 0;
  napi_get_value_uint32(env, argument, &start_argument);
  napi_value started = nullptr;
  napi_get_boolean(env, rigtap::core::BindAndStart(start_argument), &started);
  return started;
}

napi_value ThreadCpuUs(napi_env env, napi_callback_info) {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  napi_value value = nullptr;
  napi_create_double(env, now.tv_sec * 1e6 + now.tv_nsec / 1e3, &value);
  return value;
}

napi_value Register(napi_env env, napi_value exports) {
  napi_property_descriptor methods[] = {
      {"start", nullptr, Start, nullptr, nullptr, nullptr, napi_default,
       nullptr},
      {"status", nullptr, Status, nullptr, nullptr, nullptr, napi_default,
       nullptr},
      {"threadCpuUs", nullptr, ThreadCpuUs, nullptr, nullptr, nullptr,
       napi_default, nullptr},
  };
  napi_define_properties(env, exports, 3, methods);
  napi_wrap(
      env, exports, new SpareTexts,
      [](napi_env, void* data, void*) {
        delete static_cast<SpareTexts*>(data);
      },
      nullptr, nullptr);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Register)
