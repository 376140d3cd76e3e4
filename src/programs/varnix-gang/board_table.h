#pragma once
// The gang's table: one row per board with its port, phase, progress bar,
// per cent, bytes, elapsed time and result; and the summary under it. On a
// terminal the rows are drawn again in place; into a pipe or a file one line
// goes out per board at each change of its phase and at the end.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "programs/varnix-gang/board_ports.h"
#include "programs/varnix-gang/board_verdict.h"

namespace gang {

enum class BoardResult { Waiting, Running, Passed, Failed, Unfinished };

struct BoardRow {
  BoardPort port;
  int index = 0;               // 1-based, in the order the boards were named
  std::string phase = "wait";  // the run's phase (reset, probe, upload, erase, write, verify, done)
  std::int64_t done = 0;       // bytes of the phase's bar
  std::int64_t total = 0;
  double elapsed = 0;  // seconds since this board's run started
  BoardResult result = BoardResult::Waiting;
  std::string message;                // a failed board's reason, as its run gave it
  int attempts = 0;                   // runs of this board in the round
  RoundKind kind = RoundKind::Write;  // a compare round's passed board matches the image
};

// A phase as the operator reads it ("write": "запись"); one the table does
// not know is shown as its run named it.
std::string phase_name(const std::string& phase);
// The port as the table names it: the device, with the adapter's serial number.
std::string port_label(const BoardRow& row);
// One row, cut to `width` columns (0: not cut), its port label padded to
// `label_width`.
std::string row_text(const BoardRow& row, int width, int label_width);
// The widest port label of the rows.
int label_width(const std::vector<BoardRow>& rows);

struct GangTotals {
  int rounds = 0;
  int boards = 0;      // boards run in every round together
  int programmed = 0;  // of them, those that passed
};

// "Запрограммировано плат: N из M" ("Совпадают с образом плат: N из M" after
// a compare round), then one line per failed or unfinished board with its
// port and message.
std::string summary_text(const std::vector<BoardRow>& rows, RoundKind kind = RoundKind::Write);
std::string totals_text(const GangTotals& totals);

class BoardTable {
 public:
  BoardTable(std::ostream& out, bool terminal, int width)
      : out_(out), terminal_(terminal), width_(width) {}

  // The rows as they are now; `status` is the line under them (a prompt).
  // On a terminal the previous drawing is replaced; into a pipe only rows
  // whose phase or result changed since the last call go out.
  void show(const std::vector<BoardRow>& rows, const std::string& status);
  // Every row, then `text` (a summary), and a fresh start for the next round.
  void finish(const std::vector<BoardRow>& rows, const std::string& text);
  bool terminal() const { return terminal_; }

 private:
  struct Shown {
    std::string phase;
    BoardResult result;
  };
  void draw(const std::vector<BoardRow>& rows, const std::string& status);
  void lines(const std::vector<BoardRow>& rows, bool all);

  std::ostream& out_;
  bool terminal_;
  int width_;
  int drawn_lines_ = 0;  // on a terminal: the lines of the last drawing
  std::vector<Shown> shown_;
  std::string last_status_;
};

}  // namespace gang
