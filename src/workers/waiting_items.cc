#include "workers/waiting_items.h"

namespace rigtap::workers {

WaitingItems::~WaitingItems() {
  for (Napi::AsyncWorker* item : items_) delete item;
}

void WaitingItems::Add(Napi::AsyncWorker* item) { items_.push_back(item); }

void WaitingItems::QueueAll() {
  std::vector<Napi::AsyncWorker*> ready;
  ready.swap(items_);
  for (Napi::AsyncWorker* item : ready) item->Queue();
}

}  // namespace rigtap::workers
