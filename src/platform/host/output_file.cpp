/*
 * Takes one output of a run from its name to its finished bytes. open refuses a bad name, fixes
 * the way once and gets a file; write then fills a temporary file, collects bytes in memory or
 * passes them straight on, and commit or discard ends it. Both ends go through Impl::forget, which
 * leaves the writer closed, so a further output needs a new open. The first failure is kept in the
 * shared state: later writes are refused, and commit then does not put the new file in place.
 */
#include "platform/host/output_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/host/native_file.h"
#include "platform/host/output_file_host.h"

namespace varnix::platform {
namespace fs = std::filesystem;

namespace {

std::string lies_in(const fs::path& directory, std::string_view what) {
  return "lies in " + directory.string() + ", " + std::string(what);
}

// A new file can be made beside the name.
std::string directory_refusal(const fs::path& file) {
  // For a bare name such as "flash.dmp" the parent is empty, so "." is checked while the message
  // says "the working directory".
  fs::path directory = file.parent_path();
  const bool named = !directory.empty();
  if (!named) directory = ".";
  std::error_code error;
  const fs::file_status status = fs::status(directory, error);
  const fs::path said = named ? directory : fs::path("the working directory");
  if (!fs::exists(status)) return lies_in(said, "a directory that does not exist");
  if (!fs::is_directory(status)) return lies_in(said, "which is not a directory");
  const std::string why = output_host::directory_refusal(directory);
  if (!why.empty()) return lies_in(said, "a directory that cannot be written (" + why + ")");
  return {};
}

// The words follow "it " in the message that open builds. Regular, Fifo and Device fall to the
// default and pass.
std::string kind_refusal(native_file::Kind kind) {
  switch (kind) {
    case native_file::Kind::Link:
      return "is a symbolic link, which is not followed";
    case native_file::Kind::Directory:
      return "is a directory";
    case native_file::Kind::Block:
      return "is a block device";
    case native_file::Kind::Socket:
      return "is a socket";
    case native_file::Kind::Other:
      return "is no file that can be written";
    default:
      return {};
  }
}

// 10000 gives "10 s" and 1500 gives "1500 ms", so no fraction is rounded away.
std::string seconds(std::chrono::milliseconds wait) {
  const auto count = wait.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

bool in_place_kind(native_file::Kind kind) {
  return kind == native_file::Kind::Fifo || kind == native_file::Kind::Device;
}

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
  return output_host::identity_of(path);
}

std::optional<FileIdentity> output_identity(const OutputName& name) {
  // An empty optional means the name is an ordinary path; native_file::none inside it means the
  // name is a descriptor, but a closed one.
  if (const auto held = output_host::named_descriptor(name)) {
    if (*held == native_file::none) return std::nullopt;
    return output_host::identity_of(*held);
  }
  if (output_host::is_device_name(name.path)) return std::nullopt;
  return output_host::identity_of(name.path);
}

OutputWay output_way(const OutputName& name) {
  // These names are settled before the append flag is looked at, so the flag changes nothing for
  // them.
  if (output_host::named_descriptor(name) || output_host::is_device_name(name.path))
    return OutputWay::InPlace;
  if (in_place_kind(native_file::link_kind_of(name.path))) return OutputWay::InPlace;
  return name.append ? OutputWay::Append : OutputWay::Replace;
}

std::string output_refusal(const OutputName& name) {
  // Asked before the path's kind: /dev/stdout is itself a symbolic link on Linux and would
  // otherwise be refused as one.
  if (const auto held = output_host::named_descriptor(name)) {
    if (*held != native_file::none) return {};
    return "is " + output_host::descriptor_words(name) + ", which is not open";
  }
  if (output_host::is_device_name(name.path)) return {};
  const native_file::Kind kind = native_file::link_kind_of(name.path);
  if (std::string why = kind_refusal(kind); !why.empty()) return why;
  if (in_place_kind(kind)) return {};
  // A file that is there is written, by an append, or replaced: either way
  // only by a user who may write it.
  if (kind == native_file::Kind::Regular) {
    if (const std::string why = output_host::file_refusal(name.path); !why.empty())
      return "cannot be written (" + why + ")";
    // An append to an existing file makes no new directory entry, so the directory need not be
    // writable. An append to a missing file goes on to the directory check.
    if (name.append) return {};
  }
  if (std::string why = directory_refusal(name.path); !why.empty()) return why;
  // Found out here, the refusal comes at open; left to the rename, it would come only at commit,
  // after everything was written.
  if (kind == native_file::Kind::Regular && !output_host::replace_refusal(name.path).empty()) {
    const fs::path directory = name.path.parent_path();
    return lies_in(directory.empty() ? fs::path("the working directory") : directory,
                   "a sticky directory, and belongs to another user: it cannot be replaced");
  }
  return {};
}

struct OutputWriter::Impl {
  OutputName name;
  std::string label;
  OutputWay way = OutputWay::Replace;
  native_file::File file = native_file::none;
  bool opened = false;
  std::string temporary;  // Replace: the new file beside the name
  std::string pending;    // Append: the bytes of the one write
  std::string failure;
  std::chrono::milliseconds wait_limit = OutputWriter::in_place_wait;
  bool at_once = false;  // Replace: the new file in place as it opens

  // Only the first reason is kept, since later failures are often its consequences. The result is
  // false each time, so that a caller can return it directly.
  bool fail(std::string_view what, int error_number) {
    if (failure.empty()) failure = std::string(what) + label + ": " + std::strerror(error_number);
    return false;
  }

  bool open_file(std::string& error) {
    switch (way) {
      case OutputWay::InPlace:
        if (const auto held = output_host::named_descriptor(name)) {
          // A duplicate, so that close_file and forget can close it while the process's own
          // descriptor stays open.
          file = native_file::duplicate(*held);
        } else {
          file = native_file::open_in_place(name.path);
          // Swapped for a file since it was looked at: not written over.
          if (file != native_file::none && !in_place_kind(native_file::kind_of(file)) &&
              !output_host::is_device_name(name.path)) {
            native_file::close(file);
            file = native_file::none;
            error = "cannot open " + label + ": it is no FIFO or device any more";
            return false;
          }
        }
        break;
      case OutputWay::Append:
        file = native_file::open_append(name.path);
        break;
      case OutputWay::Replace: {
        // Beside the name, so that the rename stays on one file system; the
        // leading "." keeps it out of directory listings.
        std::string hidden = ".";
        hidden += name.path.filename().string();
        hidden += ".XXXXXX";
        // For logs/run.txt the template is logs/.run.txt.XXXXXX. The same string later names the
        // file to rename or to remove.
        temporary = (name.path.parent_path() / hidden).string();
        file = native_file::create_unique(temporary);
        if (file == native_file::none) {
          // An empty temporary means that there is no new file to rename or remove; finish and
          // forget go by that.
          temporary.clear();
          break;
        }
        // Must come before any rename: afterwards the name leads to the new file, and the old mode
        // and owner can no longer be read from it.
        output_host::take_mode_and_owner(file, name.path);
        if (at_once) return put_in_place(error);
        break;
      }
    }
    if (file != native_file::none) return true;
    // Saved at once, because the look at the name's kind below may change errno. A device can give
    // ENXIO too, hence that look.
    const int why = errno;
    const char* verb = way == OutputWay::Replace ? "cannot create " : "cannot open ";
    if (why == ENXIO && native_file::link_kind_of(name.path) == native_file::Kind::Fifo) {
      error = verb + label + ": no process has the FIFO open for reading";
    } else {
      error = verb + label + ": " + std::strerror(why);
    }
    return false;
  }

  // The open file stays usable after the rename, so writes go on under the final name. With
  // temporary cleared, finish does not rename again and forget does not remove the visible file.
  bool put_in_place(std::string& error) {
    if (native_file::replace(temporary, name.path)) {
      temporary.clear();  // it is the name's file now
      return true;
    }
    error = "cannot put in place " + label + ": " + std::strerror(errno);
    forget();
    return false;
  }

  bool write_through(const char* bytes, std::size_t count) {
    if (way == OutputWay::InPlace) return write_waiting(bytes, count);
    // A write may take only a part: of 5000 bytes with 3000 taken, the loop goes on with the last
    // 2000. Zero taken counts as a full disk, or the loop would never end.
    while (count > 0) {
      const std::int64_t n = native_file::write(file, bytes, count);
      if (n < 0) return fail("cannot write ", errno);
      if (n == 0) return fail("cannot write ", ENOSPC);
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // A FIFO or a device takes its time, but never all of the run's.
  bool write_waiting(const char* bytes, std::size_t count) {
    if (output_host::write_in_place(file, bytes, count, wait_limit) >= 0) return true;
    if (errno == ETIMEDOUT) {
      if (failure.empty())
        failure = "cannot write " + label + ": it took nothing for " + seconds(wait_limit);
      return false;
    }
    if (errno == EINTR) {
      if (failure.empty()) failure = "cannot write " + label + ": the run was asked to stop";
      return false;
    }
    return fail("cannot write ", errno);
  }

  // One write; a short one is cut off again, with the reason the rest gives.
  bool append_whole() {
    // With nothing pending, zero written equals zero wanted and the append succeeds.
    const std::int64_t n = native_file::write(file, pending.data(), pending.size());
    if (n < 0) return fail("cannot write ", errno);
    if (static_cast<std::size_t>(n) == pending.size()) return true;
    const auto done = static_cast<std::size_t>(n);
    // Asked before the second write, as n counts the bytes of the first alone. Say a log of 5000
    // bytes gets 60 of 100, then 10 more: it is cut back to 5000.
    const std::int64_t start = native_file::append_start(file, n);
    const std::int64_t rest =
        native_file::write(file, pending.data() + done, pending.size() - done);
    if (rest >= 0 && n + rest == static_cast<std::int64_t>(pending.size())) return true;
    // Saved before the cut, which may change errno. A second write that is merely short sets no
    // errno, so it is told as a full disk.
    const int why = rest < 0 ? errno : ENOSPC;
    if (start >= 0) native_file::cut(file, name.path, static_cast<std::uint64_t>(start));
    return fail("cannot write ", why);
  }

  void close_file() {
    // Some file systems report a failed write only at the close, so its result counts as one.
    if (file != native_file::none && !native_file::close(file)) fail("cannot write ", errno);
    file = native_file::none;
  }

  bool finish(std::string& error) {
    if (way == OutputWay::Append && failure.empty()) append_whole();
    // The data on the disk before the rename, so that a crash cannot leave
    // an empty file under the name.
    if (way == OutputWay::Replace && failure.empty() && !native_file::sync(file))
      fail("cannot write ", errno);
    // Closed before the rename, so that a failure told by the close still keeps the old file under
    // the name.
    close_file();
    if (way == OutputWay::Replace && failure.empty() && !temporary.empty()) {
      if (native_file::replace(temporary, name.path)) {
        temporary.clear();  // it is the name's file now
      } else {
        fail("cannot put in place ", errno);
      }
    }
    // After a failure this removes the new file that was not renamed. The failure itself survives,
    // so a second commit gives the same reason again.
    forget();
    error = failure;
    return failure.empty();
  }

  void forget() {
    if (file != native_file::none) native_file::close(file);
    file = native_file::none;
    if (!temporary.empty()) native_file::remove(temporary);
    temporary.clear();
    pending.clear();
    opened = false;
  }
};

OutputWriter::OutputWriter(OutputName name, std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->label = std::move(label);
}

OutputWriter::~OutputWriter() { discard(); }

bool OutputWriter::open(std::string& error) {
  if (impl_->opened) return true;
  output_host::ignore_file_size_signal();
  if (const std::string why = output_refusal(impl_->name); !why.empty()) {
    error = "cannot open " + impl_->label + ": it " + why;
    return false;
  }
  impl_->way = output_way(impl_->name);
  impl_->failure.clear();
  impl_->opened = impl_->open_file(error);
  return impl_->opened;
}

// For an append, true means only that the bytes are held in memory; a disk error shows at commit.
bool OutputWriter::write(const void* bytes, std::size_t count) {
  if (!impl_->opened || !impl_->failure.empty()) return false;
  const auto* data = static_cast<const char*>(bytes);
  if (impl_->way == OutputWay::Append) {
    impl_->pending.append(data, count);
    return true;
  }
  return impl_->write_through(data, count);
}

bool OutputWriter::commit(std::string& error) {
  // A second commit after a successful one also ends here, with "it is not open".
  if (!impl_->opened) {
    error = impl_->failure.empty() ? "cannot write " + impl_->label + ": it is not open"
                                   : impl_->failure;
    return false;
  }
  return impl_->finish(error);
}

// Bytes already written in place stay where they went; pending append bytes are dropped unwritten.
void OutputWriter::discard() {
  if (!impl_->opened) return;
  impl_->forget();
}

// Call it before open, which is where the flag is read; it matters only for Replace.
void OutputWriter::show_at_once() { impl_->at_once = true; }

// Read at each write in place, so a new limit holds from the next write on.
void OutputWriter::wait_at_most(std::chrono::milliseconds limit) { impl_->wait_limit = limit; }

bool OutputWriter::is_open() const { return impl_->opened; }

// A refused or failed open is told through its error argument and not here.
const std::string& OutputWriter::failure() const { return impl_->failure; }

}  // namespace varnix::platform
