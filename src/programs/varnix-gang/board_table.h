#pragma once
// The gang's table: one row per board with its socket's label, port, phase,
// progress bar, per cent, bytes, elapsed time and verdict; and the summary
// under it. On a terminal the rows are laid out to its width (the verdict
// never cut) and drawn again in place; into a pipe or a file one whole line
// goes out per board at each change of its phase and at the end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "programs/common/vocabulary.h"
#include "programs/varnix-gang/board_ports.h"
#include "programs/varnix-gang/board_verdict.h"

namespace gang {

enum class BoardResult { Waiting, Running, Passed, Failed, Unfinished };

// A socket's boards in the session (--sockets=own), shown in its row.
struct SocketTally {
  int passed = 0;
  int failed = 0;
  bool operator==(const SocketTally&) const = default;
};

struct BoardRow {
  BoardPort port;
  int index = 0;               // 1-based, in the order the boards were named
  std::string phase = "wait";  // the run's phase (reset, probe, upload, erase, write, verify, done)
  std::int64_t done = 0;       // bytes of the phase's bar
  std::int64_t total = 0;
  double elapsed = 0;  // seconds of this board's run, on the run's own clock
  BoardResult result = BoardResult::Waiting;
  std::string message;                         // a failed board's reason, as its run gave it
  int attempts = 0;                            // runs of this board in the round
  RoundKind kind = RoundKind::Write;           // a compare round's passed board matches the image
  std::optional<varnix::FailureKind> failure;  // a failed board's kind of failure, if known
  std::optional<SocketTally> tally;            // sockets of their own: the socket's counts
  int board = 0;  // sockets of their own: the socket's boards so far, this one included
};

// A phase as the operator reads it ("write": "запись"); one the table does
// not know is shown as its run named it.
std::string phase_name(const std::string& phase);
// The socket's name: its label, else its number.
std::string socket_label(const BoardRow& row);
// The port as the table names it: the device, with the adapter's serial number.
std::string port_label(const BoardRow& row);
// The word at a row's end: ГОДЕН, БРАК, ПРЕРВАНО, or the phase while it runs.
std::string verdict_word(const BoardRow& row);
// What the operator does about a failed board.
std::string board_action(const BoardRow& row);

// A pipe's row, whole (cut to `width` columns when not 0), its port label
// padded to `port_width` and its socket label to `label_width`.
std::string row_text(const BoardRow& row, int width, int port_width, int label_width = 1);
// The widest port label, and the widest socket label, of the rows.
int label_width(const std::vector<BoardRow>& rows);
int socket_width(const std::vector<BoardRow>& rows);

// `text` in at most `columns` columns: cut in the middle with "…", the part
// from byte `keep_from` on kept whole where it fits (a serial number).
std::string shortened(const std::string& text, int columns,
                      std::size_t keep_from = std::string::npos);

// How a line is coloured on a terminal that takes colour.
enum class Tone { Plain, Passed, Failed, Unfinished };

struct TableLine {
  std::string text;
  Tone tone = Tone::Plain;
  std::size_t verdict_at = std::string::npos;  // where the row's verdict starts (shown bold)
  bool banner = false;                         // the round's verdict, a band across the screen
};

// The rows laid out in at most `columns` columns. The label, per cent, time
// and verdict keep their columns; the port gets what is left (and a wider
// screen its whole name, then the bytes); a failed row shows its action.
std::vector<TableLine> fitted_rows(const std::vector<BoardRow>& rows, int columns);
// The round's verdict line, then one line per failed or unfinished board
// (label, verdict, action, cause), in at most `columns` columns and `lines`
// lines ("и ещё N" for those left out; 0: no limit).
std::vector<TableLine> fitted_summary(const std::vector<BoardRow>& rows, int columns, int lines);
// "ВСЕ ПЛАТЫ ГОДНЫ: 8 из 8", "БРАК: 2 из 8 — A3, B1", "НЕ ЗАВЕРШЕНО: ...",
// its list of labels shortened to `columns` (0: whole).
std::string verdict_text(const std::vector<BoardRow>& rows, int columns = 0);
// Its colour: passed, failed (any board), or unfinished.
Tone verdict_tone(const std::vector<BoardRow>& rows);

struct GangTotals {
  int rounds = 0;      // 0: sockets of their own, which have no sets
  int boards = 0;      // boards run in every round together
  int programmed = 0;  // of them, those that passed
};

// A pipe's summary: "Запрограммировано плат: N из M" ("Совпадают с образом
// плат: N из M" after a compare round), then each failed or unfinished board
// with its port and message (a failed one's action on the line under it).
std::string summary_text(const std::vector<BoardRow>& rows, RoundKind kind = RoundKind::Write);
std::string totals_text(const GangTotals& totals);

struct TableSize {
  int columns = 80;
  int rows = 24;
};

class BoardTable {
 public:
  // `size` tells a terminal's size as it is now (it may be resized).
  BoardTable(std::ostream& out, bool terminal, bool colour, std::function<TableSize()> size)
      : out_(out), terminal_(terminal), colour_(colour), size_(std::move(size)) {}

  // The rows as they are now; `status` is the line under them (a prompt).
  // On a terminal the previous drawing is replaced; into a pipe only rows
  // whose phase or result changed since the last call go out.
  void show(const std::vector<BoardRow>& rows, const std::string& status);
  // The round's end: every row, then its summary, with no prompt left; the
  // next round's table starts under it.
  void finish_round(const std::vector<BoardRow>& rows, RoundKind kind = RoundKind::Write);
  // The gang's end: any drawing still shown (a prompt) wiped, then `text`.
  void finish(const std::string& text);
  // The end of a session of sockets of their own: the rows left in sight
  // as they stand (a pipe has had every change already), then `text`.
  void leave(const std::vector<BoardRow>& rows, const std::string& text);
  // One bell, at once.
  void bell();
  // Whether the terminal's size changed since the last drawing.
  bool resized() const;
  bool terminal() const { return terminal_; }

 private:
  struct Shown {
    std::string phase;
    BoardResult result;
    std::optional<SocketTally> tally;
  };
  TableSize size() const;
  void draw(const std::vector<BoardRow>& rows, const std::string& status);
  void lines(const std::vector<BoardRow>& rows, bool all);
  std::string painted(const TableLine& line, int columns) const;
  std::string back_to_top() const;

  std::ostream& out_;
  bool terminal_;
  bool colour_;
  std::function<TableSize()> size_;
  int drawn_lines_ = 0;   // on a terminal: the lines of the last drawing
  TableSize drawn_size_;  // and the size it was laid out for
  std::vector<Shown> shown_;
  std::string last_status_;
};

}  // namespace gang
