// Files through Windows handles, by their wide-character names.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/host/native_file.h"

namespace varnix::platform::native_file {
namespace {

// Six places of 36 characters give about 2.2 billion names, so a run of taken ones is unlikely;
// the limit keeps the loop finite.
constexpr int unique_tries = 100;

HANDLE handle_of(File file) { return reinterpret_cast<HANDLE>(file); }

// The reasons in the words that std::strerror has for them.
void set_errno_from(DWORD error) {
  // Several Windows codes share one errno, so the finer reason is lost here: a file in use by
  // another and one without permission both read as EACCES.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    // Every other code still sets errno, so that no stale value from an earlier call is reported.
    default:
      errno = EIO;
      break;
  }
}

// Must directly follow the call that made the handle, since another system call in between could
// replace the last error. On success the last error is not looked at: OPEN_ALWAYS leaves
// ERROR_ALREADY_EXISTS there even when the open worked.
File checked(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    return none;
  }
  return reinterpret_cast<File>(file);
}

// Others may read and write beside us, as with a POSIX open.
constexpr DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows counts are 32 bits wide: a bare cast would turn 4 GiB into 0, which a reader would take
// for the end of the file. A request for 5 GiB moves at most 1 GiB, and the caller goes on from
// the count returned.
DWORD chunk(std::size_t count) {
  return static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
}

// The reparse point is tested first because a link to a directory carries both attributes.
// Junctions count as links too.
Kind kind_of_attributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::Directory;
  return Kind::Regular;
}

}  // namespace

File open_existing(const std::filesystem::path& path, bool writable, bool cut) {
  // TRUNCATE_EXISTING needs GENERIC_WRITE, so `cut` is to be asked for only together with
  // `writable`.
  const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  // A directory opens only with backup semantics: it does, to be told apart.
  HANDLE file =
      CreateFileW(path.c_str(), access, shared, nullptr, cut ? TRUNCATE_EXISTING : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return checked(file);
}

File create(const std::filesystem::path& path) {
  // CREATE_ALWAYS refuses to empty an existing hidden or system file when those attributes are not
  // asked for; that comes back as EACCES.
  return checked(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, shared, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr));
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts each write at
// the end in one step.
File open_append(const std::filesystem::path& path) {
  return checked(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, shared, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr));
}

// A named pipe that no server offers fails at once; NUL and CON are written
// as they are.
File open_in_place(const std::filesystem::path& path) {
  return checked(CreateFileW(path.c_str(), GENERIC_WRITE, shared, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
}

File duplicate(File file) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  // The copy has the same access and shares the file position; FALSE keeps child processes from
  // inheriting it.
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(file), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    copy = INVALID_HANDLE_VALUE;
  return checked(copy);
}

// The end now, less what was written: another process's append between the
// write and this call would be taken for ours.
std::int64_t append_start(File file, std::int64_t written) {
  const std::int64_t size = size_of(file);
  return size < 0 ? -1 : size - written;
}

// An appending handle may not move the end of the file: a handle of its own does.
bool cut(File, const std::filesystem::path& path, std::uint64_t size) {
  // Opens beside the caller's handle because the opens here share writing. The path must still
  // lead to the same file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, shared, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    return false;
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts at the current position, so the pointer is moved first; the caller's own
  // handle keeps its position.
  const bool done = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // Read before CloseHandle, which could replace the last error.
  if (!done) set_errno_from(GetLastError());
  CloseHandle(file);
  return done;
}

File create_unique(std::string& pattern) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The place is remembered, because the first try overwrites the X's and later tries must write
  // over the same six characters.
  const std::size_t at = pattern.rfind("XXXXXX");
  if (at == std::string::npos) {
    errno = EINVAL;
    return none;
  }
  std::random_device seed;
  std::mt19937 random(seed());
  // The upper bound is included. sizeof counts the closing zero byte: 36 characters give 37, and
  // 37 - 2 = 35 is the index of the last one.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  for (int attempt = 0; attempt < unique_tries; ++attempt) {
    for (std::size_t i = 0; i < 6; ++i) pattern[at + i] = letters[pick(random)];
    HANDLE file = CreateFileW(std::filesystem::path(pattern).c_str(), GENERIC_READ | GENERIC_WRITE,
                              shared, nullptr, CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<File>(file);
    // CREATE_NEW checks and creates in one step, so two processes cannot both get a name. Only a
    // taken name is worth another try; a missing directory, say, fails at once.
    if (GetLastError() != ERROR_FILE_EXISTS) return checked(file);
  }
  errno = EEXIST;
  return none;
}

bool paths_begin_with_slash() { return false; }

Kind kind_of(File file) {
  // The type is asked first, since the attributes below are meant for files on disk. Windows
  // reports sockets as pipes, so they come out as Fifo.
  switch (GetFileType(handle_of(file))) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      return Kind::Fifo;
    case FILE_TYPE_CHAR:
      return Kind::Device;
    default:
      return Kind::Other;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(file), &info)) return Kind::Missing;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Directory : Kind::Regular;
}

Kind link_kind_of(const std::filesystem::path& path) {
  // Gives the attributes of a symbolic link itself, not of its target.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  return kind_of_attributes(attributes);
}

std::int64_t size_of(File file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(file), &size)) return -1;
  return size.QuadPart;
}

std::int64_t read(File file, void* buffer, std::size_t count) {
  DWORD got = 0;
  if (!ReadFile(handle_of(file), buffer, chunk(count), &got, nullptr)) {
    // The writer has closed its end of the pipe: reported as the end of the data, as a POSIX read
    // does.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    set_errno_from(GetLastError());
    return -1;
  }
  return got;
}

std::int64_t write(File file, const void* buffer, std::size_t count) {
  DWORD written = 0;
  if (!WriteFile(handle_of(file), buffer, chunk(count), &written, nullptr)) {
    set_errno_from(GetLastError());
    return -1;
  }
  return written;
}

void skip(File file, std::int64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  SetFilePointerEx(handle_of(file), distance, nullptr, FILE_CURRENT);
}

void seek(File file, std::uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  SetFilePointerEx(handle_of(file), distance, nullptr, FILE_BEGIN);
}

bool sync(File file) {
  // Needs a handle opened for writing; one that only reads is refused, which becomes EACCES.
  if (FlushFileBuffers(handle_of(file))) return true;
  set_errno_from(GetLastError());
  return false;
}

bool close(File file) { return CloseHandle(handle_of(file)) != 0; }

File open_locked(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, shared, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return checked(file);
  // Zeroed, so the locked range starts at offset 0.
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits its turn. The length reaches far past the
  // end, so bytes added later are covered too.
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    return reinterpret_cast<File>(file);
  set_errno_from(GetLastError());
  CloseHandle(file);
  return none;
}

bool replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through returns only once the move is on the disk. Copying is not allowed for, so a move
  // to another volume fails.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  set_errno_from(GetLastError());
  return false;
}

void remove(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

}  // namespace varnix::platform::native_file
