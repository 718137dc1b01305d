// Work items parked until their object is ready, so that none of them holds a
// worker-pool thread while it waits.
#pragma once

#include <napi.h>

#include <deque>

namespace rigtap::addon {

// Touched on the JavaScript thread only.
class WaitingItems {
 public:
  WaitingItems() = default;
  WaitingItems(const WaitingItems&) = delete;
  WaitingItems& operator=(const WaitingItems&) = delete;

  // Items still here when their environment goes away never ran; they are
  // freed and their promises never settle.
  ~WaitingItems();

  void Add(Napi::AsyncWorker* item);

  // Queues every parked item on the worker pool, oldest first. When queueing
  // fails, the items not yet queued stay parked.
  void QueueAll();

 private:
  std::deque<Napi::AsyncWorker*> items_;
};

}  // namespace rigtap::addon
