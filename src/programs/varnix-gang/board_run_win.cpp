// A board's run on Windows: varnix.exe started by CreateProcessW with pipes
// for its standard handles and for its descriptor 3, on the gang's console
// and in the gang's job, so that no run outlives the gang.
//
// The stop: a console hands Ctrl-C, Ctrl-Break and its closing to every
// process attached to it, so each run has the operator's stop as the gang
// has it and puts its port back by itself; the gang forwards nothing (a
// second Ctrl-C would end a run at once).

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "programs/varnix-gang/board_run.h"

namespace gang {
namespace {

namespace pf = varnix::platform;

constexpr DWORD read_chunk = 4096;
// The C runtime's flags of an inherited descriptor: open, and a pipe.
constexpr unsigned char crt_open = 0x01;
constexpr unsigned char crt_pipe = 0x08;

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? std::filesystem::path(std::wstring(text, n)).string() : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "Windows error " + std::to_string(error) : message;
}

std::wstring wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's parser gives it back: quoted when it holds
// a space or a quote, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The program's file: as named when the name has a folder, else from PATH
// alone (CreateProcess's own search would look in the working directory
// first, where anything may lie).
std::optional<std::wstring> program_file(const std::string& program) {
  std::filesystem::path named(wide(program));
  if (named.has_parent_path() || named.has_root_name()) {
    if (!named.has_extension()) named += L".exe";
    return named.wstring();
  }
  const char* path = std::getenv("PATH");
  wchar_t found[MAX_PATH];
  if (path != nullptr &&
      SearchPathW(wide(path).c_str(), named.c_str(), L".exe", MAX_PATH, found, nullptr) > 0)
    return std::wstring(found);
  return std::nullopt;
}

std::wstring command_line(const std::vector<std::string>& args) {
  std::wstring line;
  for (const std::string& arg : args) line += (line.empty() ? L"" : L" ") + quoted(wide(arg));
  return line;
}

// Both ends of a pipe, the child's end inheritable.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  bool make(bool child_reads) {
    if (!CreatePipe(&read, &write, nullptr, 0)) return false;
    return SetHandleInformation(child_reads ? read : write, HANDLE_FLAG_INHERIT,
                                HANDLE_FLAG_INHERIT) != 0;
  }
  void close_both() {
    close_handle(read);
    close_handle(write);
  }
};

// The descriptors 0 to 3 of the child's C runtime, which takes them from
// the start-up information as its own spawn functions hand them on.
std::vector<unsigned char> crt_descriptors(const HANDLE (&handles)[4]) {
  constexpr unsigned count = 4;
  std::vector<unsigned char> block(sizeof count + count * (1 + sizeof(HANDLE)));
  std::memcpy(block.data(), &count, sizeof count);
  for (unsigned i = 0; i < count; ++i) {
    block[sizeof count + i] = crt_open | crt_pipe;
    std::memcpy(block.data() + sizeof count + count + i * sizeof(HANDLE), &handles[i],
                sizeof(HANDLE));
  }
  return block;
}

// Every run belongs to one job that ends them all when the gang ends, by
// whatever way it ends.
HANDLE gang_job() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (made != nullptr)
      SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  return job;
}

// Appends what `pipe` holds now; false at its end, when it is closed.
bool read_now(HANDLE& pipe, std::string& bytes) {
  while (pipe != nullptr) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
      close_handle(pipe);
      break;
    }
    if (waiting == 0) return true;
    char buffer[read_chunk];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(waiting, read_chunk), &got, nullptr) || got == 0) {
      close_handle(pipe);
      break;
    }
    bytes.append(buffer, got);
    if (waiting <= got) return true;
  }
  return false;
}

}  // namespace

// The progress pipe is read by a thread of its own, which sets `ready` when
// bytes have come or the pipe has ended; the other two are read when the
// gang takes them.
struct BoardRun::Child {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE keys = nullptr;
  HANDLE console = nullptr;
  HANDLE host = nullptr;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread progress_reader;
  std::mutex mutex;
  std::string progress;  // come, not yet taken
  bool progress_open = false;
  bool progress_taken_to_end = false;

  void read_progress(HANDLE pipe) {
    char buffer[read_chunk];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, read_chunk, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      progress.append(buffer, got);
      SetEvent(ready);
    }
    CloseHandle(pipe);
    std::lock_guard<std::mutex> lock(mutex);
    progress_open = false;
    SetEvent(ready);
  }

  bool exited() const {
    return process == nullptr || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  }
};

BoardRun::BoardRun() : child_(std::make_unique<Child>()) {}

BoardRun::~BoardRun() {
  Child& c = *child_;
  if (c.process != nullptr) {
    TerminateProcess(c.process, 1);
    WaitForSingleObject(c.process, INFINITE);
  }
  // The reader's pipe ends with the child.
  if (c.progress_reader.joinable()) c.progress_reader.join();
  for (HANDLE* handle : {&c.process, &c.keys, &c.console, &c.host, &c.ready}) close_handle(*handle);
}

bool BoardRun::start(const std::string& program, const std::vector<std::string>& args,
                     std::string& error) {
  const std::optional<std::wstring> file = program_file(program);
  if (!file) {
    error = "cannot start " + program + ": it is not on PATH";
    return false;
  }
  Pipe keys, progress, out, err;
  if (!keys.make(true) || !progress.make(false) || !out.make(false) || !err.make(false)) {
    error = "cannot make the pipes for a board's run: " + error_text(GetLastError());
    for (Pipe* pipe : {&keys, &progress, &out, &err}) pipe->close_both();
    return false;
  }
  HANDLE inherited[4] = {keys.read, out.write, err.write, progress.write};
  std::vector<unsigned char> descriptors = crt_descriptors(inherited);
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = keys.read;
  info.StartupInfo.hStdOutput = out.write;
  info.StartupInfo.hStdError = err.write;
  info.StartupInfo.cbReserved2 = static_cast<WORD>(descriptors.size());
  info.StartupInfo.lpReserved2 = descriptors.data();
  // Only these four go to the child, not another board's pipes.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  const bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr);
  if (listed) info.lpAttributeList = list;
  // A gang without a console gives its runs one each, unseen: none pops up.
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  DWORD attached[1];
  if (GetConsoleProcessList(attached, 1) == 0) flags |= CREATE_NO_WINDOW;
  if (listed) flags |= EXTENDED_STARTUPINFO_PRESENT;
  std::wstring line = command_line(args);
  PROCESS_INFORMATION started{};
  const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &info.StartupInfo, &started);
  const DWORD failure = GetLastError();
  if (listed) DeleteProcThreadAttributeList(list);
  for (HANDLE* child_end : {&keys.read, &progress.write, &out.write, &err.write})
    close_handle(*child_end);
  Child& c = *child_;
  c.keys = keys.write;
  c.console = out.read;
  c.host = err.read;
  if (!made) {
    close_handle(progress.read);
    error = "cannot start " + program + ": " + error_text(failure);
    return false;
  }
  if (HANDLE job = gang_job()) AssignProcessToJobObject(job, started.hProcess);
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  c.process = started.hProcess;
  c.id = started.dwProcessId;
  c.progress_open = true;
  c.progress_reader = std::thread([&c, pipe = progress.read] { c.read_progress(pipe); });
  return true;
}

void BoardRun::give_key(char key) {
  DWORD written = 0;
  // A child that has ended already takes no key: the write fails, and that is all.
  if (child_->keys != nullptr) WriteFile(child_->keys, &key, 1, &written, nullptr);
  end_keys();
}

void BoardRun::end_keys() { close_handle(child_->keys); }

// The console's event has reached the run already, as it reached the gang.
void BoardRun::stop(int) const {}

void BoardRun::kill() const {
  if (child_->process != nullptr) TerminateProcess(child_->process, 1);
}

std::vector<pf::WaitHandle> BoardRun::watched() const {
  Child& c = *child_;
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.progress_open || !c.progress.empty() || c.process == nullptr)
    return {reinterpret_cast<pf::WaitHandle>(c.ready)};
  // Then the child's end tells that its other outputs are complete.
  return {reinterpret_cast<pf::WaitHandle>(c.process)};
}

bool BoardRun::take_progress(std::string& bytes) {
  Child& c = *child_;
  std::lock_guard<std::mutex> lock(c.mutex);
  bytes += c.progress;
  c.progress.clear();
  if (c.progress_open) ResetEvent(c.ready);
  if (!c.progress_open) c.progress_taken_to_end = true;
  return c.progress_open;
}

void BoardRun::take_outputs(std::string& console, std::string& host) {
  Child& c = *child_;
  // Once the child has ended its outputs hold all they will: a process it
  // left behind holding them is not waited for.
  const bool complete = c.exited();
  read_now(c.console, console);
  read_now(c.host, host);
  if (complete && progress_ended()) {
    close_handle(c.console);
    close_handle(c.host);
  }
}

bool BoardRun::progress_ended() const { return child_->progress_taken_to_end; }

bool BoardRun::outputs_closed() const {
  return child_->progress_taken_to_end && child_->console == nullptr && child_->host == nullptr;
}

int BoardRun::wait() {
  Child& c = *child_;
  WaitForSingleObject(c.process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(c.process, &code);
  if (c.progress_reader.joinable()) c.progress_reader.join();
  close_handle(c.process);
  close_handle(c.keys);
  return static_cast<int>(code);
}

bool BoardRun::running() const { return child_->process != nullptr; }

// The runs inherit the process's own block, which the CRT's copy does not change.
void withhold_from_runs(const char* name) { SetEnvironmentVariableA(name, nullptr); }

std::string find_varnix(const std::optional<std::string>& chosen) {
  if (chosen) return *chosen;
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    const std::filesystem::path beside = std::filesystem::path(self).parent_path() / "varnix.exe";
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error)) return beside.string();
  }
  return "varnix";
}

}  // namespace gang
