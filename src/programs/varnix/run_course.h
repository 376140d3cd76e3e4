#pragma once
// Where a run is: the plan its command line made, the port it uses, the
// phase under way and how far its write got. The first of the run's
// observers, so that the others read it as each hook comes.

#include <optional>
#include <string>

#include "programs/common/vocabulary.h"
#include "programs/varnix/run_observer.h"

namespace varnix {

class RunCourse : public RunObserver {
 public:
  void plan_read(const RunPlan& plan) override;
  void link_opened(int port_index) override { port_index_ = port_index; }
  void phase_begins(RunPhase phase) override;
  void step(platform::ProgressStep step, std::int64_t done, std::int64_t total) override;
  void write_begins(const std::uint8_t* image) override;
  // The plan as the run sequence handed it back, when it read one.
  void run_over(const RunOutcome& outcome) override;

  const std::optional<RunPlan>& plan() const { return plan_; }
  bool read_mode() const { return plan_ && plan_->read_mode; }
  // The port the run opened, once it did; -1 before.
  int port_index() const { return port_index_; }
  // The phase under way, by its name in the record; none before the first.
  const std::optional<std::string>& phase() const { return phase_; }
  // The write's own phase began.
  bool wrote() const { return wrote_; }
  // The write was handed its image: the board may hold what the run wrote.
  bool write_began() const { return write_began_; }
  // Where the run is, in the words of a stop ("during the write").
  std::string where() const;

 private:
  void enter(Phase phase);

  std::optional<RunPlan> plan_;
  int port_index_ = -1;
  std::optional<std::string> phase_;
  bool wrote_ = false;
  bool write_began_ = false;
};

}  // namespace varnix
