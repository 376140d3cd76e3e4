#pragma once
// varnix-gang under measurement: started on chosen processors with its
// output into a file and its keyboard a pipe of the bench's, and its own
// processor time read apart from its runs'.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/child.h"

namespace varnix::bench {

struct GangRun {
  int exit_code = -1;
  double wall_s = 0;
  double own_cpu_s = 0;       // the gang itself
  double children_cpu_s = 0;  // its varnix runs
};

class GangProcess {
 public:
  // Runs `argv` in `work` on `processors`; its standard output goes to
  // gang-output.txt there.
  static std::optional<GangProcess> start(const std::vector<std::string>& argv,
                                          const std::filesystem::path& work,
                                          const Processors& processors, std::string& error);
  GangProcess(GangProcess&& other) noexcept;
  GangProcess& operator=(GangProcess&&) = delete;
  ~GangProcess();

  // Types `keys` at the gang's keyboard.
  bool press(std::string_view keys);
  // Whether it has not ended yet.
  bool running() const;
  // Ends the keyboard (the end of standard input) and waits for the gang.
  std::optional<GangRun> finish(std::string& error);

 private:
  GangProcess(pid_t pid, int keys);

  pid_t pid_;
  int keys_;  // the write end of the gang's standard input
  std::chrono::steady_clock::time_point started_;
};

// One gang run with nothing typed: the boards are already in their loader.
std::optional<GangRun> run_gang(const std::vector<std::string>& argv,
                                const std::filesystem::path& work, const Processors& processors,
                                std::string& error);

}  // namespace varnix::bench
