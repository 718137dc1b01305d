// Replaces the global operator new and delete of the program that includes
// it (include it in one file only): while a budget is counting, the
// allocation of a chosen number fails with std::bad_alloc, and the blocks
// taken and not freed are counted. Blocks come from malloc, so sanitizers
// still see every one.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace failing_allocations {

struct Budget {
  bool counting = false;
  long live_blocks = 0;
  long made = 0;
  long fail_at = 0;  // 0: none fails

  // Starts counting from zero, failing the allocation of that number.
  void Start(long failing) {
    live_blocks = 0;
    made = 0;
    fail_at = failing;
    counting = true;
  }
  void Stop() { counting = false; }
};

inline Budget budget;

inline void* Allocate(size_t size, size_t alignment) {
  if (budget.counting) {
    if (++budget.made == budget.fail_at) throw std::bad_alloc();
    ++budget.live_blocks;
  }
  const size_t bytes = size == 0 ? 1 : size;
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(bytes)
                    : std::aligned_alloc(alignment, (bytes + alignment - 1) /
                                                        alignment * alignment);
  if (block == nullptr) {
    if (budget.counting) --budget.live_blocks;
    throw std::bad_alloc();
  }
  return block;
}

inline void* AllocateOrNull(size_t size, size_t alignment) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

inline void Free(void* block) noexcept {
  if (block == nullptr) return;
  if (budget.counting) --budget.live_blocks;
  std::free(block);
}

}  // namespace failing_allocations

constexpr size_t kPlainAlignment = alignof(std::max_align_t);

void* operator new(size_t size) {
  return failing_allocations::Allocate(size, kPlainAlignment);
}
void* operator new[](size_t size) {
  return failing_allocations::Allocate(size, kPlainAlignment);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return failing_allocations::AllocateOrNull(size, kPlainAlignment);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return failing_allocations::AllocateOrNull(size, kPlainAlignment);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return failing_allocations::Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return failing_allocations::Allocate(size, static_cast<size_t>(alignment));
}
void operator delete(void* block) noexcept { failing_allocations::Free(block); }
void operator delete[](void* block) noexcept {
  failing_allocations::Free(block);
}
void operator delete(void* block, size_t) noexcept {
  failing_allocations::Free(block);
}
void operator delete[](void* block, size_t) noexcept {
  failing_allocations::Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  failing_allocations::Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  failing_allocations::Free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  failing_allocations::Free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  failing_allocations::Free(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  failing_allocations::Free(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  failing_allocations::Free(block);
}
