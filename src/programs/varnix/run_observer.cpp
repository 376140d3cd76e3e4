/*
 * Hands each hook of the run, and each progress step of the machine, to the observers in the order
 * they were added. host builds the callbacks before the run, and run_over passes on the outcome
 * after it. The two input hooks can fail the run; the others only tell.
 */
#include "programs/varnix/run_observer.h"

namespace varnix {

RunHost RunObservers::host(platform::Machine& machine) {
  // The callback holds `this` and stays with the machine, so this object must not be moved or
  // destroyed while steps can still come.
  machine.on_progress([this](platform::ProgressStep step, std::int64_t done, std::int64_t total) {
    for (RunObserver* observer : observers_) observer->step(step, done, total);
  });
  RunHost host;
  host.before_link = [this](const RunPlan& plan) {
    for (RunObserver* observer : observers_) observer->plan_read(plan);
  };
  host.command_line_read = [this](const RunNotes& notes) {
    for (RunObserver* observer : observers_) observer->command_line_read(notes);
  };
  host.link_opened = [this](int port_index) {
    for (RunObserver* observer : observers_) observer->link_opened(port_index);
  };
  // The first observer that fails the run has the last word.
  host.input_begins = [this](std::size_t index, const std::uint8_t* image) {
    for (RunObserver* observer : observers_) {
      // Observers after the one that refuses do not see this hook, so one that must see every
      // input has to be added earlier.
      if (!observer->input_begins(index, image)) return false;
    }
    return true;
  };
  host.input_read = [this](const RunNotes& notes) {
    for (RunObserver* observer : observers_) {
      if (!observer->input_read(notes)) return false;
    }
    return true;
  };
  host.stage_begins = [this](RunStage stage) {
    for (RunObserver* observer : observers_) observer->stage_begins(stage);
  };
  host.phase_begins = [this](RunPhase phase) {
    for (RunObserver* observer : observers_) observer->phase_begins(phase);
  };
  host.write_begins = [this](const std::uint8_t* image) {
    for (RunObserver* observer : observers_) observer->write_begins(image);
  };
  host.stage_failed = [this](RunStage stage) {
    for (RunObserver* observer : observers_) observer->stage_failed(stage);
  };
  return host;
}

void RunObservers::run_over(const RunOutcome& result) {
  for (RunObserver* observer : observers_) observer->run_over(result);
}

}  // namespace varnix
