#pragma once
// Each board's run record in the gang's records file: the record that its
// varnix wrote (into a file of its own), with what the gang adds, appended
// by the gang alone, one whole line at a time.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programs/common/vocabulary.h"
#include "programs/varnix-gang/locked_image.h"

namespace gang {

struct RecordPlace {
  int round = 1;
  int index = 1;    // the board's, 1-based
  int attempt = 1;  // 0: the board was not run (the gang stopped at its prompt)
  std::string port;
  std::string label;  // the socket's
  // The gang's verdict on the board: "passed", "failed" or "unfinished",
  // and the table's reason for one that did not pass.
  std::string result = "failed";
  std::string message;
  std::string session;  // the gang's: one per start
  // The board's last attempt in the round: no retry followed.
  bool final = true;
  // Sockets of their own (--sockets=own), where `round` counts the socket's
  // boards: the board's start, and the board before it in its socket (its
  // last record's id, and the time from its start to this one's: its
  // cycle). A record is appended as soon as its board's verdict is final,
  // before the next board's start is known, so each board's cycle is told
  // by the record of the board after it; none for a socket's first board.
  struct Previous {
    std::string id;
    double cycle = 0;  // seconds
  };
  bool own = false;
  std::string start{};  // as a record has its times
  std::optional<Previous> previous{};
};

// What the gang knows of a run that left no record of its own (its varnix
// was killed, or never started), for a record in the run's own layout.
struct RunWithoutRecord {
  std::string version;  // the program's version line
  std::string started;  // as a record has it: 2027-01-03T19:20:52.123+00:00
  std::string ended;
  double seconds = 0;
  std::string device;                     // where the board's port leads: a device path or "sim"
  int exit_code = 1;                      // the run's; 128 + N when signal N ended it
  std::optional<std::string> signal;      // that signal's name ("SIGKILL")
  std::optional<std::string> last_phase;  // the last step its progress named ("write")
  std::string message;                    // why it ended, in the table's words
  bool verify_requested = true;
  std::vector<std::string> stderr_lines;    // its "varnix: " lines, without that prefix
  std::optional<varnix::FailureKind> kind;  // why it failed, as the gang tells it
  std::optional<std::string> unit;          // the board's unit id, when its socket has one
  std::vector<std::string> argv;            // what the gang gave it, without the program
  std::string session;                      // the gang's: the run's own is not known
};

// The record line with a "gang" object (round, index, attempt, port, label,
// result, message, session, final) added; when the run left no record, a whole one of
// the gang's own, in the run's layout. Its files are the session's locked ones, named as
// the gang was given them.
std::string gang_record_line(const std::optional<std::string>& run_record,
                             const RunWithoutRecord& run, const RecordPlace& place,
                             const std::vector<LockedInput>& files = {});

}  // namespace gang
