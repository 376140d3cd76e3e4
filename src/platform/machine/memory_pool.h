#pragma once
// The PC's heap as the program sees it: blocks handed out and taken back,
// counted against a limit, and what is left.

#include <cstdint>
#include <unordered_map>

namespace varnix::platform {

class MemoryPool {
 public:
  // A negative limit leaves the host's free memory as the only bound.
  explicit MemoryPool(std::int64_t limit) : limit_(limit) {}
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  void* alloc(std::uint32_t bytes);  // null when the limit or the host refuses
  // Takes back a block of this pool; null or any other pointer is ignored.
  void release(void* block);
  std::int32_t free_bytes() const;
  void set_limit(std::int64_t bytes) { limit_ = bytes; }

 private:
  std::unordered_map<void*, std::uint32_t> blocks_;
  std::uint64_t used_ = 0;
  std::int64_t limit_;
};

}  // namespace varnix::platform
