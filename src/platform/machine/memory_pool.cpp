/*
 * Hands out malloc blocks and records each one's requested size under its address, so that a
 * release subtracts exactly what was added and the destructor frees blocks never returned.
 */
#include "platform/machine/memory_pool.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/host/host_wait.h"

namespace varnix::platform {

MemoryPool::~MemoryPool() {
  for (auto& [block, size] : blocks_) std::free(block);
}

void* MemoryPool::alloc(std::uint32_t bytes) {
  if (limit_ >= 0 && used_ + bytes > static_cast<std::uint64_t>(limit_)) return nullptr;
  // malloc(0) may return null, which would read as a refusal, so an empty request takes one byte
  // but counts as 0.
  void* block = std::malloc(std::max<std::uint32_t>(bytes, 1));
  if (block == nullptr) return nullptr;
  blocks_.emplace(block, bytes);
  used_ += bytes;
  return block;
}

void MemoryPool::release(void* block) {
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;  // null, or not a block of this pool
  used_ -= it->second;
  std::free(it->first);
  blocks_.erase(it);
}

std::int32_t MemoryPool::free_bytes() const {
  constexpr std::int64_t cap = std::numeric_limits<std::int32_t>::max();
  std::int64_t free_bytes = 0;
  if (limit_ >= 0) {
    free_bytes = limit_ - static_cast<std::int64_t>(used_);
  } else {
    free_bytes = host_free_memory();
  }
  // With the limit set below used_ the difference is negative and comes out as 0.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(free_bytes, 0, cap));
}

}  // namespace varnix::platform
