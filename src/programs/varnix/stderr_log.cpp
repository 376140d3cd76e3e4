/*
 * Copies the followed machine's new reports into the launcher's own list before each use of it, so
 * that both kinds of line stay in order.
 */
#include "programs/varnix/stderr_log.h"

#include <iostream>

namespace varnix {

void StderrLog::follow(const platform::Machine* machine) {
  catch_up();
  machine_ = machine;
  // Reports the new machine already holds count as seen and stay out of lines_.
  machine_seen_ = machine != nullptr ? machine->host_reports().size() : 0;
}

void StderrLog::say(const std::string& message) {
  catch_up();
  std::cerr << "varnix: " << message << '\n';
  lines_.push_back(message);
}

const std::vector<std::string>& StderrLog::lines() {
  catch_up();
  return lines_;
}

void StderrLog::catch_up() {
  if (machine_ == nullptr) return;
  const std::vector<std::string>& reports = machine_->host_reports();
  for (; machine_seen_ < reports.size(); ++machine_seen_) lines_.push_back(reports[machine_seen_]);
}

}  // namespace varnix
