#pragma once
// The boards' runs as a loop of sockets of their own drives them: each
// board started alone, the runs followed in one wait with the loop's own
// sources beside them, and each run's end taken as it comes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/types/wait_handle.h"
#include "programs/varnix-gang/board_table.h"

namespace gang {

class BoardRuns {
 public:
  virtual ~BoardRuns() = default;

  virtual std::vector<BoardRow>& rows() = 0;
  // Starts the board of `row`; `key` goes to its reset prompt (none: no key
  // comes to it).
  virtual void launch(std::size_t row, std::optional<char> key) = 0;
  virtual bool running() const = 0;
  // One wait over the runs and over `also`, for at most `timeout`: what the
  // runs said is taken, the stop signals forwarded and the table drawn.
  // Whether each of `also` is ready.
  virtual std::vector<bool> follow_once(const std::vector<varnix::platform::WaitHandle>& also,
                                        std::chrono::milliseconds timeout) = 0;
  // The rows whose runs ended since the last call, each once.
  virtual std::vector<std::size_t> take_ended() = 0;
  // The held records appended, each the last of its board unless its row
  // is in `retried`.
  virtual void settle(const std::vector<std::size_t>& retried) = 0;
  // Every run asked to stop as the stop `number` asks the gang.
  virtual void stop_runs(int number) = 0;
  // The line under the rows while the runs go on.
  virtual void set_status(std::string status) = 0;
  // The next board of `row`, with its unit id (none: the socket's --unit).
  virtual void begin_board(std::size_t row, const std::optional<std::string>& unit) = 0;
  // Whether the unit of `row`'s board may be programmed; when not, its row
  // and a record of its own say why.
  virtual bool unit_allowed(std::size_t row) = 0;
  // The unit of `row`'s board, programmed from now on when it passed.
  virtual void note_programmed(std::size_t row) const = 0;

  // A stop signal that came (its number), or 0.
  virtual int stop_signal() const = 0;
  virtual bool records_failed() const = 0;
  // Runs that ended having touched their board, and the refused ones.
  virtual int touched() const = 0;
  virtual const std::vector<std::string>& refused() const = 0;
};

}  // namespace gang
