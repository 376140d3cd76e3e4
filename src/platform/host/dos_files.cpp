// DOS file handles on the host's files.

#include "platform/host/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/native_file.h"
#include "platform/host/output_file.h"

namespace varnix::platform {
namespace fs = std::filesystem;

namespace {

constexpr FileHandle first_handle = 5;  // 0 to 4 are DOS's standard devices
constexpr std::size_t max_open_files = 64;
constexpr std::uint16_t max_write = 32767;
constexpr unsigned char text_end = 0x1A;
constexpr unsigned char carriage_return = 0x0D;
std::string_view not_regular_reason(native_file::Kind kind) {
  switch (kind) {
    case native_file::Kind::Directory:
      return "a directory, not a file";
    case native_file::Kind::Fifo:
      return "a FIFO, not a regular file";
    case native_file::Kind::Device:
    case native_file::Kind::Block:
      return "a device, not a regular file";
    case native_file::Kind::Socket:
      return "a socket, not a regular file";
    default:
      return "not a regular file";
  }
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// On a Windows host a drive with its root (D:\FW\FIRM.HEX) is the host's
// own path, on that drive. Elsewhere, and in a name relative to a drive's
// current folder (D:FIRM.HEX), the letter is dropped: there is one file
// system to look in.
#ifdef _WIN32
constexpr bool drives_are_the_hosts = true;
#else
constexpr bool drives_are_the_hosts = false;
#endif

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

// The entry's own spelling: the name as typed where the directory has it so,
// else of several spellings that match the first in byte order, so the choice
// does not depend on the order of the directory. A file system that ignores
// case finds any spelling, so the directory is asked on every host.
std::optional<std::string> find_spelling(const fs::path& directory, std::string_view name) {
  std::error_code error;
  fs::directory_iterator it(directory.empty() ? fs::path(".") : directory, error);
  std::optional<std::string> best;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (entry == name) return entry;
    if (same_name(entry, name) && (!best || entry < *best)) best = entry;
  }
  return best;
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path.empty() ? fs::path(".") : path, error);
}

bool valid_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// The same file under any spelling of its path that leads there.
fs::path held_key(const fs::path& path) {
  std::error_code error;
  fs::path key = fs::absolute(path, error);
  return (error ? path : key).lexically_normal();
}

}  // namespace

fs::path dos_resolve(std::string_view name, const fs::path& directory) {
  fs::path at = directory;
  if (drives_are_the_hosts && has_drive(name) && name.size() > 2 && is_separator(name[2])) {
    at = fs::path(std::string(name.substr(0, 3)));
    name.remove_prefix(3);
  } else {
    if (has_drive(name)) name.remove_prefix(2);
    if (!name.empty() && is_separator(name[0])) at = fs::path("/");
  }
  bool found = path_exists(at);
  for (const std::string& part : components(name)) {
    if (part == ".") continue;
    fs::path typed = at / part;
    if (!found || part == "..") {
      found = found && path_exists(typed);
      at = typed;
    } else if (auto match = find_spelling(at, part)) {
      at /= *match;
    } else {
      // A directory that may be passed but not listed still has its entries.
      found = path_exists(typed);
      at = typed;
    }
  }
  return at;
}

struct FileTable::Impl {
  struct OpenFile {
    native_file::File file;  // none for an output, which its writer holds
    FileMode mode;
    bool text_ended = false;  // a 1Ah was read: the file ends there
    std::unique_ptr<OutputWriter> output;
    // A file held in memory (hold), read from `at`, instead of `file`.
    std::shared_ptr<const std::vector<std::uint8_t>> held = {};
    std::size_t at = 0;
  };

  fs::path directory;
  FileReport report;
  std::vector<std::optional<OpenFile>> slots;
  std::string last_failure;  // of the last open or create; empty when it worked
  std::map<fs::path, std::shared_ptr<const std::vector<std::uint8_t>>> held;

  std::shared_ptr<const std::vector<std::uint8_t>> held_at(const fs::path& path) const {
    if (held.empty()) return nullptr;
    const auto found = held.find(held_key(path));
    return found == held.end() ? nullptr : found->second;
  }

  FileHandle refuse(std::string_view name, std::string_view why) {
    last_failure = std::string(name) + ": " + std::string(why);
    return no_file;
  }

  OpenFile* find(FileHandle handle) {
    if (handle < first_handle) return nullptr;
    auto index = static_cast<std::size_t>(handle - first_handle);
    return index < slots.size() && slots[index] ? &*slots[index] : nullptr;
  }

  void say(const std::string& what, int error_number) const {
    report_text(what + ": " + std::strerror(error_number));
  }

  void report_text(const std::string& message) const {
    if (report) {
      report(message);
    } else {
      std::fprintf(stderr, "varnix: %s\n", message.c_str());
    }
  }

  // Takes the slot back; an output that was not committed leaves no trace.
  void drop(FileHandle handle) { slots[static_cast<std::size_t>(handle - first_handle)].reset(); }

  FileHandle add(native_file::File file, FileMode mode,
                 std::unique_ptr<OutputWriter> output = nullptr) {
    auto free_slot = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s; });
    if (free_slot == slots.end()) {
      if (slots.size() >= max_open_files) {
        if (file != native_file::none) native_file::close(file);
        return no_file;
      }
      free_slot = slots.insert(slots.end(), std::nullopt);
    }
    *free_slot = OpenFile{file, mode, false, std::move(output)};
    return static_cast<FileHandle>(first_handle + (free_slot - slots.begin()));
  }

  static std::int64_t read_raw(OpenFile& file, void* out, std::size_t count) {
    if (!file.held) return native_file::read(file.file, out, count);
    const std::size_t left = file.held->size() - std::min(file.at, file.held->size());
    const std::size_t n = std::min(count, left);
    if (n > 0) std::memcpy(out, file.held->data() + file.at, n);
    file.at += n;
    return static_cast<std::int64_t>(n);
  }

  static void skip_raw(OpenFile& file, std::int64_t offset) {
    if (!file.held) return native_file::skip(file.file, offset);
    file.at = static_cast<std::size_t>(static_cast<std::int64_t>(file.at) + offset);
  }

  std::int32_t read_text(OpenFile& file, unsigned char* out, std::uint16_t count) {
    if (file.text_ended) return 0;
    std::vector<unsigned char> raw(count);
    std::int32_t produced = 0;
    // Each raw byte gives at most one, so a read never takes more than it can hand on.
    while (produced < count) {
      const std::int64_t n = read_raw(file, raw.data(), static_cast<std::size_t>(count - produced));
      if (n < 0) return produced > 0 ? produced : -1;
      if (n == 0) break;
      for (std::int64_t i = 0; i < n; ++i) {
        if (raw[static_cast<std::size_t>(i)] == text_end) {
          file.text_ended = true;
          skip_raw(file, i - n);  // stand on the 1Ah
          return produced;
        }
        if (raw[static_cast<std::size_t>(i)] != carriage_return)
          out[produced++] = raw[static_cast<std::size_t>(i)];
      }
    }
    return produced;
  }

  // Written by the output rule (output_file.h); its failures are said here.
  FileHandle create_output(const fs::path& target, std::string_view name) {
    return create_output(OutputName{target}, name);
  }
  FileHandle create_output(const OutputName& target, std::string_view name) {
    auto output = std::make_unique<OutputWriter>(target, std::string(name));
    std::string error;
    if (!output->open(error)) {
      report_text(error);
      return no_file;
    }
    return add(native_file::none, FileMode::Binary, std::move(output));
  }

  std::int32_t write_output(OpenFile& file, const void* buffer, std::size_t count) {
    OutputWriter& output = *file.output;
    const bool said = !output.failure().empty();
    if (output.write(buffer, count)) return static_cast<std::int32_t>(count);
    if (!said && !output.failure().empty()) report_text(output.failure());
    return -1;
  }

  // Every write, the data on the disk, the close and the rename checked.
  bool finish_output(OpenFile& file) {
    OutputWriter& output = *file.output;
    const bool said = !output.failure().empty();
    std::string error;
    if (output.commit(error)) return true;
    if (!said) report_text(error);
    return false;
  }

  static std::int32_t read_binary(OpenFile& file, unsigned char* out, std::uint16_t count) {
    std::int32_t total = 0;
    while (total < count) {
      const std::int64_t n = read_raw(file, out + total, static_cast<std::size_t>(count - total));
      if (n < 0) return total > 0 ? total : -1;
      if (n == 0) break;
      total += static_cast<std::int32_t>(n);
    }
    return total;
  }
};

FileTable::FileTable(fs::path directory, FileReport report) : impl_(std::make_unique<Impl>()) {
  impl_->directory = std::move(directory);
  impl_->report = std::move(report);
}

FileTable::~FileTable() {
  for (auto& slot : impl_->slots) {
    if (slot && slot->file != native_file::none) native_file::close(slot->file);
  }
}

bool FileTable::exists(std::string_view name) const {
  if (!valid_name(name)) return false;
  const fs::path path = dos_resolve(name, impl_->directory);
  if (impl_->held_at(path)) return true;
  std::error_code error;
  auto status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

// A file opened only to be read is a program's input: only a regular file
// has an end and a size. It is opened without waiting, so that a FIFO
// cannot hold the run in open() before it is looked at.
FileHandle FileTable::open(std::string_view name, FileAccess access, FileMode mode, bool truncate) {
  impl_->last_failure.clear();
  if (!valid_name(name)) return impl_->refuse(name, "not a valid file name");
  // Cutting a file that may not be written would lose it for nothing.
  if (truncate && access == FileAccess::ReadOnly) return impl_->refuse(name, "opened to be read");
  const bool input = access == FileAccess::ReadOnly;
  const fs::path path = dos_resolve(name, impl_->directory);
  if (input) {
    if (const auto held = impl_->held_at(path)) {
      const FileHandle handle = impl_->add(native_file::none, mode);
      if (Impl::OpenFile* file = impl_->find(handle)) file->held = held;
      return handle;
    }
  }
  const native_file::File file = native_file::open_existing(path, !input, truncate);
  if (file == native_file::none) return impl_->refuse(name, std::strerror(errno));
  const native_file::Kind kind = native_file::kind_of(file);
  if (kind == native_file::Kind::Directory || (input && kind != native_file::Kind::Regular)) {
    native_file::close(file);
    return impl_->refuse(name, not_regular_reason(kind));
  }
  return impl_->add(file, mode);
}

FileHandle FileTable::create(std::string_view name) {
  impl_->last_failure.clear();
  if (!valid_name(name)) return impl_->refuse(name, "not a valid file name");
  const native_file::File file = native_file::create(dos_resolve(name, impl_->directory));
  if (file == native_file::none) return impl_->refuse(name, std::strerror(errno));
  return impl_->add(file, FileMode::Binary);
}

void FileTable::hold(const fs::path& path, std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  impl_->held[held_key(path)] = std::move(bytes);
}

const std::string& FileTable::last_failure() const { return impl_->last_failure; }

std::uint32_t FileTable::size(FileHandle handle) const {
  Impl::OpenFile* file = impl_->find(handle);
  if (file && file->held)
    return static_cast<std::uint32_t>(std::min<std::size_t>(file->held->size(), UINT32_MAX));
  const std::int64_t size = file && !file->output ? native_file::size_of(file->file) : -1;
  if (size < 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), UINT32_MAX));
}

std::int32_t FileTable::read(FileHandle handle, void* buffer, std::uint16_t count) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file || file->output || (!buffer && count > 0)) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  return file->mode == FileMode::Text ? impl_->read_text(*file, out, count)
                                      : Impl::read_binary(*file, out, count);
}

std::int32_t FileTable::write(FileHandle handle, const void* buffer, std::uint16_t count) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file || file->held || (!buffer && count > 0)) return -1;
  if (file->output) return impl_->write_output(*file, buffer, std::min(count, max_write));
  const auto* data = static_cast<const unsigned char*>(buffer);
  std::size_t total = 0;
  const std::size_t wanted = std::min(count, max_write);
  while (total < wanted) {
    const std::int64_t n = native_file::write(file->file, data + total, wanted - total);
    if (n <= 0) return total > 0 ? static_cast<std::int32_t>(total) : -1;
    total += static_cast<std::size_t>(n);
  }
  return static_cast<std::int32_t>(total);
}

void FileTable::seek(FileHandle handle, std::uint32_t offset) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file || file->output) return;  // an output is written from its start
  if (file->held) {
    file->at = offset;
  } else {
    native_file::seek(file->file, offset);
  }
  file->text_ended = false;
}

void FileTable::close(FileHandle handle) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file) return;
  if (file->file != native_file::none) native_file::close(file->file);
  impl_->drop(handle);
}

FileHandle FileTable::create_output(std::string_view name) {
  impl_->last_failure.clear();  // an output file says itself why it failed
  if (!valid_name(name)) return no_file;
  return impl_->create_output(dos_resolve(name, impl_->directory), name);
}

FileHandle FileTable::create_standard_output() {
  impl_->last_failure.clear();
  platform::OutputName name;
  name.standard_output = true;
  return impl_->create_output(name, "the standard output");
}

bool FileTable::commit_output(FileHandle handle) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file || !file->output) return false;
  const bool done = impl_->finish_output(*file);
  impl_->drop(handle);
  return done;
}

void FileTable::discard_output(FileHandle handle) {
  Impl::OpenFile* file = impl_->find(handle);
  if (!file || !file->output) return;
  impl_->drop(handle);
}

}  // namespace varnix::platform
