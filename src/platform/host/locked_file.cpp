/*
 * Reads a whole regular file into memory and hashes it, either to keep the bytes with their
 * identity or only to hash what is on disk now. Both entry points go through read_whole, which
 * opens, checks, reads and closes. lock_file first makes the name an absolute path, and its hash
 * and its kept bytes come from the same read.
 */
#include "platform/host/locked_file.h"

#include <cerrno>
#include <cstring>

#include "platform/host/dos_files.h"
#include "platform/host/native_file.h"
#include "platform/host/sha256.h"

namespace varnix::platform {
namespace {

constexpr std::size_t chunk = 64 * 1024;

// The whole of a regular file; false with the reason in `why`.
bool read_whole(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                std::string& why) {
  const native_file::File file = native_file::open_existing(path, false, false);
  if (file == native_file::none) {
    why = std::strerror(errno);
    return false;
  }
  // Asked of the open file, not of the path, so that what is checked is what is read.
  bool done = native_file::kind_of(file) == native_file::Kind::Regular;
  if (!done) why = "not a regular file";
  while (done) {
    const std::size_t at = bytes.size();
    // Grows by a chunk, then shrinks to what arrived: 100000 bytes may come as 65536, 34464 and 0,
    // and the 0 ends the loop.
    bytes.resize(at + chunk);
    const std::int64_t n = native_file::read(file, bytes.data() + at, chunk);
    bytes.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) break;
    if (n < 0) {
      // Taken before close(), which may change errno.
      why = std::strerror(errno);
      done = false;
    }
  }
  native_file::close(file);
  return done;
}

}  // namespace

bool lock_file(std::string_view name, const std::filesystem::path& directory, LockedFile& file,
               std::string& error) {
  std::error_code failure;
  std::filesystem::path path = dos_resolve(name, directory);
  if (path.is_relative()) path = std::filesystem::absolute(path, failure);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::string why;
  if (failure || !read_whole(path, *bytes, why)) {
    error = std::string(name) + ": " + (failure ? failure.message() : why);
    return false;
  }
  file.name = std::string(name);
  file.path = path.lexically_normal();
  file.sha256 = sha256_hex(bytes->data(), bytes->size());
  file.bytes = std::move(bytes);
  if (!file.sha256.empty()) return true;
  error = std::string(name) + ": the system's SHA-256 failed";
  return false;
}

std::string sha256_on_disk(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!read_whole(path, bytes, why)) return {};
  return sha256_hex(bytes.data(), bytes.size());
}

}  // namespace varnix::platform
