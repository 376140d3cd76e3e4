/*
 * Starts the built program in a child process inside a fresh temporary directory and gathers what
 * it left there: exit code, captured output, the board's FLASH file and the speaker log. SetUp
 * must come first, since the later paths are formed from its directory. The user, the size limit
 * and descriptor 3 are held in the fixture and take effect at the next start. run is start
 * followed by finish, and finish reads the two capture files only once waiting is over. The rest
 * turns files into images or tone lists that a test can compare.
 */
#include "tests/support/e2e_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace varnix::e2e {

namespace fs = std::filesystem;

namespace {

constexpr auto run_time_limit = std::chrono::seconds(120);
// Serves twice: a gap shorter than this joins two tones into one sound, and same_sound accepts
// starts and lengths that differ by less than this.
constexpr double tone_join_ms = 1.0;

// A file that is missing gives an empty string, the same as an empty one; board_flash relies on
// this to treat a missing file as blank FLASH.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls, because waitpid itself has no time limit. A normal end gives the exit code, and death by
// a signal gives 128 plus its number as a shell reports it, so SIGKILL (9) reads as 137. A child
// that is merely stopped still counts as running here and is killed at the limit, with -1 as the
// result.
int wait_with_limit(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + run_time_limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so that no zombie is left behind.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "varnix did not end within the time limit";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Runs in the child after the fork and ends in exec or _exit, never by returning into the test's
// code. Status 126 means that the user or the directory could not be taken on, 127 that the
// program could not be executed.
[[noreturn]] void exec_child(const std::string& program, const fs::path& dir, int stdin_fd,
                             const std::vector<std::string>& args,
                             const std::optional<std::pair<uid_t, gid_t>>& user,
                             std::size_t size_limit, int descriptor_3) {
  // A process group of its own, as a shell gives a job: a stop signal is then
  // honoured even where the tests' own group has no shell above it (an
  // orphaned group, whose stop signals the kernel discards).
  setpgid(0, 0);
  dup2(stdin_fd, STDIN_FILENO);
  // Opened before the change of user, so with the rights of the tests themselves. Close-on-exec
  // belongs to these two descriptors only; the copies dup2 puts on 1 and 2 stay open in the
  // program.
  const int out = open((dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open((dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // Must follow the redirection above: open may have handed out 3 for a capture file, and by now
  // its copy is in place, so 3 can be replaced or closed. A descriptor that is already 3 needs no
  // dup2, only its close-on-exec flag cleared.
  if (descriptor_3 >= 0) {
    if (descriptor_3 != 3) dup2(descriptor_3, 3);
    fcntl(3, F_SETFD, 0);  // kept across exec
  } else {
    close(3);  // as a user's shell starts it, whatever the test runner left open
  }
  // Groups first and the user last, since after setuid the process no longer has the right to
  // change its groups.
  if (user && getuid() != user->first) {
    if (setgroups(0, nullptr) != 0 || setgid(user->second) != 0 || setuid(user->first) != 0)
      _exit(126);
  }
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (size_limit != 0) {
    // As `ulimit -f` leaves it: a write past the limit raises SIGXFSZ,
    // unless varnix itself ignores it.
    signal(SIGXFSZ, SIG_DFL);
    // Soft and hard limit are both lowered, so an unprivileged program cannot raise it again. It
    // also covers the captured stdout and stderr, which are regular files.
    const rlimit limit{size_limit, size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

void E2eTest::SetUp() {
  // mkdtemp writes the final name over the X's, so it needs a string of its own to change. dir_ is
  // set only after it succeeds, and TearDown takes an empty dir_ to mean that there is nothing to
  // remove.
  std::string pattern = (fs::temp_directory_path() / "varnix-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  const fs::path examples = fs::path(VARNIX_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "FIRM.HEX", dir_ / "FIRM.HEX");
  fs::copy_file(examples / "qorvinp.bin", dir_ / "qorvinp.bin");
}

void E2eTest::TearDown() {
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
  if (!program_copy_dir_.empty()) fs::remove_all(program_copy_dir_, ignored);
}

namespace {

// Asked of a child that has become the user, as a run's child does: whether
// it may enter `dir` and run `program`.
bool user_reaches(uid_t uid, gid_t gid, const fs::path& dir, const std::string& program) {
  // The check needs a process of its own, because a change of user could not be undone in the
  // tests' process. setuid by root changes the real user as well, and that is the one access
  // judges by.
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(dir.c_str(), X_OK) == 0 && access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

// Call it after use_program: it copies the program chosen so far and points program_ at the copy,
// which a later use_program would replace.
std::string E2eTest::run_as(uid_t uid, gid_t gid) {
  user_ = {uid, gid};
  fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
  if (getuid() == uid) return {};
  std::string pattern = (fs::temp_directory_path() / "varnix-e2e-program-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    return "no directory for the program's copy: " + std::string(std::strerror(errno));
  program_copy_dir_ = pattern;
  const fs::path copy = program_copy_dir_ / fs::path(program_).filename();
  std::error_code error;
  fs::copy_file(program_, copy, error);
  // mkdtemp makes a directory that only its owner may enter, so the others must be let in before
  // the user can reach the copy.
  fs::permissions(program_copy_dir_, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
  if (error) return "the program could not be copied for the user: " + error.message();
  program_ = copy.string();
  if (!user_reaches(uid, gid, dir_, program_))
    return "user " + std::to_string(uid) + " cannot reach " + fs::temp_directory_path().string();
  return {};
}

RunResult E2eTest::run(const std::vector<std::string>& args, std::string_view keys) const {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  // The keys are in the pipe before the run starts, so that a run on the
  // virtual clock never waits for them, however loaded the machine; they
  // fit the pipe's buffer, and closing it is the end of the input.
  if (!keys.empty() &&
      ::write(pipe_fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    ADD_FAILURE() << "keys";
  close(pipe_fds[1]);
  const pid_t pid = start(args, pipe_fds[0]);
  close(pipe_fds[0]);
  return finish(pid);
}

std::string E2eTest::varnix_running_first(const std::string& flash,
                                          const std::string& shell) const {
  // For flash "b2.bin" and shell "exit 0" the script ends at once when its arguments contain
  // b2.bin, and otherwise becomes the real varnix with the same arguments. A shell line such as
  // `set -- "$@" -tq` changes what the exec below it passes on. The match is on a part of the
  // text, so "b1" would also match "b10".
  const std::string script = path("varnix-for-" + flash).string();
  std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in *" << flash << "*) " << shell
                        << ";; esac\nexec " << VARNIX_BINARY << " \"$@\"\n";
  chmod(script.c_str(), 0755);
  return script;
}

pid_t E2eTest::start(const std::vector<std::string>& args, int stdin_fd) const {
  const pid_t pid = fork();
  // The child empties .stdout and .stderr as it starts, so collect one run's output with finish
  // before starting the next.
  if (pid == 0) exec_child(program_, dir_, stdin_fd, args, user_, file_size_limit_, descriptor_3_);
  return pid;
}

RunResult E2eTest::finish(pid_t pid) const {
  RunResult result;
  result.exit_code = wait_with_limit(pid);
  result.out = slurp(dir_ / ".stdout");
  result.err = slurp(dir_ / ".stderr");
  return result;
}

std::string E2eTest::output_so_far() const { return slurp(dir_ / ".stdout"); }

RunResult E2eTest::run_sim(std::vector<std::string> args, std::string_view keys) const {
  // The file names are relative and resolve in the child's working directory, which is where read
  // and sounds look for them.
  args.insert(args.end(),
              {"--com2=sim", "--clock=virtual", std::string("--sim-flash=") + board_file,
               std::string("--speaker-log=") + speaker_file});
  return run(args, keys);
}

Bytes E2eTest::read(std::string_view name) const {
  const std::string text = slurp(path(name));
  return Bytes(text.begin(), text.end());
}

void E2eTest::write(std::string_view name, const Bytes& bytes) const {
  std::ofstream out(path(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Image E2eTest::blank_image() {
  Image image;
  image.fill(0xFF);
  return image;
}

Image E2eTest::board_flash() const {
  Image image = blank_image();
  const Bytes bytes = read(board_file);
  // A file of another size fails the test but is still compared as far as it goes, with FFh after
  // its end.
  if (bytes.empty()) return image;
  EXPECT_EQ(bytes.size(), image.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  return image;
}

void E2eTest::set_board_flash(std::uint8_t fill) const { write(board_file, Bytes(65536, fill)); }

Image E2eTest::hex_image(std::string_view name) const {
  Image image = blank_image();
  std::istringstream lines(slurp(path(name)));
  std::string line;
  const auto byte_at = [&](std::size_t pos) {
    return static_cast<std::uint8_t>(std::stoi(line.substr(pos, 2), nullptr, 16));
  };
  while (std::getline(lines, line)) {
    // Only data records (type 00) of at least the shortest possible length count. In
    // ":02012000A1B28A" the count is 02, the address 01h * 256 + 20h = 0120h and the type 00, so
    // A1h goes to 0120h and B2h to 0121h.
    if (line.size() < 11 || line[0] != ':' || byte_at(7) != 0) continue;
    const unsigned address = byte_at(3) * 256u + byte_at(5);
    // The mask wraps a record that runs past FFFFh round to address 0, which keeps the index
    // inside the image.
    for (unsigned i = 0; i < byte_at(1); ++i) image[(address + i) & 0xFFFF] = byte_at(9 + 2 * i);
  }
  return image;
}

std::vector<Tone> E2eTest::sounds() const {
  std::istringstream log(slurp(path(speaker_file)));
  std::vector<Tone> tones;
  double on_at = -1;
  long long us = 0;
  std::string what;
  while (log >> us >> what) {
    const double ms = static_cast<double>(us) / 1000.0;
    if (what == "on") {
      int hz = 0;
      log >> hz;
      EXPECT_EQ(hz, 500);
      // A new tone while one is sounding continues the same sound, so the first start stands.
      if (on_at >= 0) continue;
      // Takes the last sound back and lets it run on. With on at 0, off at 50, on at 50.5 and off
      // at 100 ms, the gap of 0.5 ms is under the limit, so the result is one sound of 100 ms from
      // 0, not two.
      if (!tones.empty() && ms - (tones.back().start_ms + tones.back().length_ms) < tone_join_ms) {
        on_at = tones.back().start_ms;
        tones.pop_back();
      } else {
        on_at = ms;
      }
    } else if (on_at >= 0) {
      tones.push_back({on_at, ms - on_at});
      on_at = -1;
    }
  }
  EXPECT_LT(on_at, 0) << "the speaker was left on";
  if (!tones.empty()) {
    // Only the spacing matters to a test, so the first sound is moved to 0 and the others by the
    // same amount.
    const double first = tones.front().start_ms;
    for (Tone& t : tones) t.start_ms -= first;
  }
  return tones;
}

std::vector<Tone> success_signal() { return {{0, 100}, {200, 100}}; }
std::vector<Tone> failure_signal() { return {{0, 300}, {500, 300}, {1000, 300}}; }

::testing::AssertionResult same_sound(const std::vector<Tone>& got, const std::vector<Tone>& want) {
  const auto show = [](const std::vector<Tone>& tones) {
    std::ostringstream s;
    for (const Tone& t : tones) s << "[" << t.start_ms << " ms, " << t.length_ms << " ms] ";
    return tones.empty() ? std::string("silence") : s.str();
  };
  // Starting from the equal sizes keeps want[i] within range, as the loop does not run when the
  // counts differ.
  bool same = got.size() == want.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    same = std::fabs(got[i].start_ms - want[i].start_ms) < tone_join_ms &&
           std::fabs(got[i].length_ms - want[i].length_ms) < tone_join_ms;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "heard " << show(got) << "; expected " << show(want);
}

std::size_t find_after(const std::string& text, std::string_view needle, std::size_t from) {
  // Passing on npos lets a test chain searches, each from the result of the one before: one
  // missing text makes the whole chain fail. A match may begin at `from` itself.
  if (from == std::string::npos) return std::string::npos;
  return text.find(needle, from);
}

}  // namespace varnix::e2e
