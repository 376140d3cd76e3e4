#include "programs/varnix/serial_placement.h"

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "programs/common/vocabulary.h"

namespace varnix {

void SerialPlacement::plan_read(const RunPlan& plan) {
  if (!plan.inputs.empty()) told_.report.serial_input(plan.inputs.back());
  if (!plan.read_mode) return;
  told_.failure.host(FailureKind::Option,
                     "--serial: a read-back writes nothing, so no number can be given");
  platform::process_exit(exit_refused);
}

// The number's file is the last input: once the inputs before it are in
// the image, the number is taken and VARNIX reads its bytes, or the run
// ends before the reset box with the reason. The file read before the link
// held no number yet: the record tells the number, not that file.
bool SerialPlacement::input_begins(std::size_t index, const std::uint8_t* image) {
  const std::optional<RunPlan>& plan = course_.plan();
  if (!plan || index + 1 != plan->inputs.size()) return true;
  std::string error;
  bool host_fault = false;
  if (!input_.place(image, error, host_fault)) {
    told_.failure.host(host_fault ? FailureKind::Host : FailureKind::Input, error);
    platform::process_exit(exit_refused);
  }
  told_.report.serial_number(input_.text());
  machine_.files().hold(input_.file(),
                        std::make_shared<const std::vector<std::uint8_t>>(input_.bytes()));
  return true;
}

void SerialPlacement::run_over(const RunOutcome& result) {
  std::string error;
  if (!input_.settle(result.exit_code == 0, course_.write_began(), error)) told_.log.say(error);
}

}  // namespace varnix
