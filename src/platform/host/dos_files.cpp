// DOS file handles on the host's files.

#include "platform/host/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace varnix::platform {
namespace fs = std::filesystem;

namespace {

constexpr FileHandle first_handle = 5;  // 0 to 4 are DOS's standard devices
constexpr std::size_t max_open_files = 64;
constexpr std::uint16_t max_write = 32767;
constexpr unsigned char text_end = 0x1A;
constexpr unsigned char carriage_return = 0x0D;
constexpr mode_t new_file_mode = 0644;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view name) {
  auto letter = static_cast<unsigned char>(name.size() >= 2 ? name[0] : 0);
  return ((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z') && name[1] == ':';
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// VARNIX upper-cases only the Latin letters, so only they are folded.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Of several spellings that match, the first in byte order, so the choice
// does not depend on the order of the directory.
std::optional<std::string> find_case_insensitive(const fs::path& directory, std::string_view name) {
  std::error_code error;
  fs::directory_iterator it(directory.empty() ? fs::path(".") : directory, error);
  std::optional<std::string> best;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (same_name(entry, name) && (!best || entry < *best)) best = entry;
  }
  return best;
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path.empty() ? fs::path(".") : path, error);
}

bool valid_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

ssize_t read_some(int fd, void* buffer, std::size_t count) {
  ssize_t n;
  do n = ::read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

fs::path dos_resolve(std::string_view name, const fs::path& directory) {
  if (has_drive(name)) name.remove_prefix(2);
  fs::path at = !name.empty() && is_separator(name[0]) ? fs::path("/") : directory;
  bool found = path_exists(at);
  for (const std::string& part : components(name)) {
    if (part == ".") continue;
    fs::path typed = at / part;
    if (!found || part == ".." || path_exists(typed)) {
      found = found && path_exists(typed);
      at = typed;
    } else if (auto match = find_case_insensitive(at, part)) {
      at /= *match;
    } else {
      found = false;
      at = typed;
    }
  }
  return at;
}

struct FileTable::Impl {
  struct OpenFile {
    int fd;
    FileMode mode;
    bool text_ended = false;  // a 1Ah was read: the file ends there
  };

  fs::path directory;
  std::vector<std::optional<OpenFile>> slots;

  OpenFile* find(FileHandle handle) {
    if (handle < first_handle) return nullptr;
    auto index = static_cast<std::size_t>(handle - first_handle);
    return index < slots.size() && slots[index] ? &*slots[index] : nullptr;
  }

  FileHandle add(int fd, FileMode mode) {
    auto free_slot = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s; });
    if (free_slot == slots.end()) {
      if (slots.size() >= max_open_files) {
        ::close(fd);
        return no_file;
      }
      free_slot = slots.insert(slots.end(), std::nullopt);
    }
    *free_slot = OpenFile{fd, mode};
    return static_cast<FileHandle>(first_handle + (free_slot - slots.begin()));
  }

  std::int32_t read_text(OpenFile& file, unsigned char* out, std::uint16_t count) {
    if (file.text_ended) return 0;
    std::vector<unsigned char> raw(count);
    std::int32_t produced = 0;
    // Each raw byte gives at most one, so a read never takes more than it can hand on.
    while (produced < count) {
      ssize_t n = read_some(file.fd, raw.data(), static_cast<std::size_t>(count - produced));
      if (n < 0) return produced > 0 ? produced : -1;
      if (n == 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (raw[static_cast<std::size_t>(i)] == text_end) {
          file.text_ended = true;
          ::lseek(file.fd, static_cast<off_t>(i - n), SEEK_CUR);  // stand on the 1Ah
          return produced;
        }
        if (raw[static_cast<std::size_t>(i)] != carriage_return)
          out[produced++] = raw[static_cast<std::size_t>(i)];
      }
    }
    return produced;
  }

  static std::int32_t read_binary(OpenFile& file, unsigned char* out, std::uint16_t count) {
    std::int32_t total = 0;
    while (total < count) {
      ssize_t n = read_some(file.fd, out + total, static_cast<std::size_t>(count - total));
      if (n < 0) return total > 0 ? total : -1;
      if (n == 0) break;
      total += static_cast<std::int32_t>(n);
    }
    return total;
  }
};

FileTable::FileTable(fs::path directory) : impl_(std::make_unique<Impl>()) {
  impl_->directory = std::move(directory);
}

FileTable::~FileTable() {
  for (auto& slot : impl_->slots)
    if (slot) ::close(slot->fd);
}

bool FileTable::exists(std::string_view name) const {
  if (!valid_name(name)) return false;
  std::error_code error;
  auto status = fs::status(dos_resolve(name, impl_->directory), error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

FileHandle FileTable::open(std::string_view name, FileAccess access, FileMode mode, bool truncate) {
  // Cutting a file that may not be written would lose it for nothing.
  if (!valid_name(name) || (truncate && access == FileAccess::ReadOnly)) return no_file;
  int flags = (access == FileAccess::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
  if (truncate) flags |= O_TRUNC;
  int fd = ::open(dos_resolve(name, impl_->directory).c_str(), flags);
  if (fd < 0) return no_file;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return no_file;
  }
  return impl_->add(fd, mode);
}

FileHandle FileTable::create(std::string_view name) {
  if (!valid_name(name)) return no_file;
  int fd = ::open(dos_resolve(name, impl_->directory).c_str(),
                  O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, new_file_mode);
  if (fd < 0) return no_file;
  return impl_->add(fd, FileMode::Binary);
}

std::int32_t FileTable::read(FileHandle handle, void* buffer, std::uint16_t count) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file || (!buffer && count > 0)) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  return file->mode == FileMode::Text ? impl_->read_text(*file, out, count)
                                      : Impl::read_binary(*file, out, count);
}

std::int32_t FileTable::write(FileHandle handle, const void* buffer, std::uint16_t count) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file || (!buffer && count > 0)) return -1;
  const auto* data = static_cast<const unsigned char*>(buffer);
  std::size_t total = 0;
  const std::size_t wanted = std::min(count, max_write);
  while (total < wanted) {
    ssize_t n = ::write(file->fd, data + total, wanted - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return total > 0 ? static_cast<std::int32_t>(total) : -1;
    total += static_cast<std::size_t>(n);
  }
  return static_cast<std::int32_t>(total);
}

void FileTable::seek(FileHandle handle, std::uint32_t offset) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file) return;
  ::lseek(file->fd, static_cast<off_t>(offset), SEEK_SET);
  file->text_ended = false;
}

void FileTable::close(FileHandle handle) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file) return;
  ::close(file->fd);
  impl_->slots[static_cast<std::size_t>(handle - first_handle)].reset();
}

}  // namespace varnix::platform
