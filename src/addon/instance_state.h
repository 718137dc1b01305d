// What one rigtap object holds.
#pragma once

#include <napi.h>

#include <atomic>
#include <cstdint>

#include "addon/text_buffers.h"
#include "addon/waiting_items.h"

namespace rigtap::addon {

struct InstanceState {
  // Last value given to setLogHandler, inside a holder object: a reference
  // keeps it alive, and Node-API references only hold objects.
  Napi::ObjectReference logHandler;
  // The start argument of the latest init. Each init item carries its own
  // argument to the library, so two quick inits each start with theirs.
  std::atomic<uint32_t> initParam{0x80040};
  // Set by a successful init, cleared by a failed one and by deInit. Stored
  // with release after the slots are bound, so acquiring readers see them.
  std::atomic<bool> inited{false};
  // Capacity that settled status and details items left for the next ones.
  TextBuffers text_buffers;
  // status and details items made while the object was not ready.
  WaitingItems waiting;
};

}  // namespace rigtap::addon
