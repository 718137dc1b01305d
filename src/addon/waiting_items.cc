#include "addon/waiting_items.h"

namespace rigtap::addon {

WaitingItems::~WaitingItems() {
  for (Napi::AsyncWorker* item : items_) delete item;
}

void WaitingItems::Add(Napi::AsyncWorker* item) { items_.push_back(item); }

void WaitingItems::QueueAll() {
  while (!items_.empty()) {
    items_.front()->Queue();
    items_.pop_front();
  }
}

}  // namespace rigtap::addon
