#pragma once
// Where an output's bytes go: opened, written in checked pieces, then
// committed (in its place whole) or discarded (the name as it was).

#include <cstddef>
#include <string>

namespace varnix::platform {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // false with the reason in `error` ("cannot create NAME: ...").
  virtual bool open(std::string& error) = 0;
  // Every byte or false; after a failure every later write fails too, and
  // the first failure's reason is kept for the commit.
  virtual bool write(const void* bytes, std::size_t count) = 0;
  // false with the reason in `error` when a write, the close or putting the
  // output in place failed.
  virtual bool commit(std::string& error) = 0;
  virtual void discard() = 0;
};

}  // namespace varnix::platform
