/*
 * Writes a run record as one line, by appending to the file or by replacing it through a temporary
 * one. Both ways send the text through a single write call and report failure as false with a
 * message built from errno. OpenFile closes the handle on each return.
 */
#include "platform/host/record_file.h"

#include <cerrno>
#include <cstring>

#include "platform/host/native_file.h"

namespace varnix::platform {
namespace {

// Reads errno, so nothing that may change it can run between the failed call and this one.
bool fail(std::string& error, const std::filesystem::path& file, std::string_view what) {
  error = "cannot " + std::string(what) + " the run record " + file.string() + ": " +
          std::strerror(errno);
  return false;
}

// One write call: with appending, the system puts it at the end whole.
bool write_once(native_file::File file, std::string_view text) {
  const std::int64_t n = native_file::write(file, text.data(), text.size());
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) == text.size()) return true;
  errno = ENOSPC;  // a short write: the disk is full
  return false;
}

// Closes the file on every way out.
struct OpenFile {
  native_file::File file;
  ~OpenFile() {
    if (file != native_file::none) native_file::close(file);
  }
};

}  // namespace

bool write_record_file(const std::filesystem::path& file, std::string_view line, bool append,
                       std::string& error) {
  const std::string text = std::string(line) + "\n";
  if (append) {
    const OpenFile out{native_file::open_append(file)};
    if (out.file == native_file::none) return fail(error, file, "open");
    if (!write_once(out.file, text)) return fail(error, file, "write");
    return true;
  }
  std::string beside = file.string() + ".tmp-XXXXXX";
  {
    // This scope closes the temporary file before replace() puts it over the record, which until
    // then keeps its old content.
    const OpenFile out{native_file::create_unique(beside)};
    if (out.file == native_file::none) return fail(error, file, "create");
    if (!write_once(out.file, text)) {
      // remove() may overwrite errno, which fail() still needs for the message.
      const int why = errno;
      native_file::remove(beside);
      errno = why;
      return fail(error, file, "write");
    }
  }
  if (!native_file::replace(beside, file)) {
    const int why = errno;
    native_file::remove(beside);
    errno = why;
    return fail(error, file, "replace");
  }
  return true;
}

}  // namespace varnix::platform
