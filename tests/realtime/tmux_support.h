#pragma once
// A program in a real terminal: a tmux server of the test's own (its socket
// in the test's directory), one session of a given size running a command,
// and the pane read back as the terminal shows it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnix::e2e {

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CommandResult {
  bool succeeded = false;
  std::string output;  // stdout and stderr
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.succeeded = pclose(pipe) == 0;
  return result;
}

inline std::string first_line(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "no message" : line;
}

inline std::vector<std::string> split_rows(const std::string& pane) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < pane.size()) {
    const std::size_t end = pane.find('\n', start);
    rows.push_back(pane.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

class TmuxServer {
 public:
  static bool installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  explicit TmuxServer(const std::filesystem::path& socket)
      : tmux_("LC_ALL=C.UTF-8 tmux -u -S " + shell_quote(socket.string()) + " ") {}
  ~TmuxServer() { std::system((tmux_ + "kill-server >/dev/null 2>&1").c_str()); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // A session of `columns` by `rows` running `command` in `directory`; its
  // exit code goes into the file rc there. When tmux cannot start one, the
  // one line that says why.
  std::optional<std::string> start(const std::filesystem::path& directory,
                                   const std::string& command, int columns, int rows) const {
    const std::string script =
        "cd " + shell_quote(directory.string()) + " && " + command + "; echo $? > rc; sleep 600";
    const CommandResult started =
        run_command(tmux_ + "new-session -d -x " + std::to_string(columns) + " -y " +
                    std::to_string(rows) + " -s varnix " + shell_quote(script));
    if (started.succeeded) return std::nullopt;
    return "tmux could not start a session: " + first_line(started.output);
  }
  // The pane as shown (`flags`: -e with its colours, -J with wrapped lines
  // joined, -S - with what scrolled off); none once tmux does not answer,
  // with why in `error`.
  std::optional<std::string> capture(std::string& error, const std::string& flags = "") const {
    const CommandResult pane = run_command(tmux_ + "capture-pane -p " + flags + " -t varnix");
    if (pane.succeeded) return pane.output;
    error = "tmux stopped answering: " + first_line(pane.output);
    return std::nullopt;
  }
  std::string capture(const std::string& flags = "") const {
    std::string error;
    return capture(error, flags).value_or(error);
  }
  void send_keys(const std::string& keys) const {
    run_command(tmux_ + "send-keys -t varnix " + keys);
  }
  // Any other tmux command, its output.
  std::string command(const std::string& arguments) const {
    return run_command(tmux_ + arguments).output;
  }

 private:
  std::string tmux_;
};

}  // namespace varnix::e2e
