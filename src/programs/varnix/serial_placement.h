#pragma once
// --serial as one of the run's observers: the number's file is made before
// the run and named last among VARNIX's inputs; it is placed in the image
// just before VARNIX reads it, and settled once the run is over. A read-back
// gives no board a number.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/machine.h"
#include "programs/common/host_options.h"
#include "programs/varnix/run_course.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"
#include "programs/varnix/run_report.h"
#include "programs/varnix/serial_input.h"
#include "programs/varnix/stderr_log.h"

namespace varnix {

// Where the placement tells what it did.
struct SerialReporting {
  StderrLog& log;
  RunFailure& failure;
  RunReport& report;  // the number and its file
};

class SerialPlacement : public RunObserver {
 public:
  SerialPlacement(const HostOptions& options, platform::Machine& machine, const RunCourse& course,
                  SerialReporting told)
      : input_(options.serial, options.unit), machine_(machine), course_(course), told_(told) {}

  // Makes the file; `argument` is its FILE,ADDR for VARNIX's command line.
  // false with the reason in `error`.
  bool prepare(std::string& argument, std::string& error) {
    return input_.prepare(argument, error);
  }

  void plan_read(const RunPlan& plan) override;
  bool input_begins(std::size_t index, const std::uint8_t* image) override;
  void run_over(const RunOutcome& outcome) override;

 private:
  SerialInput input_;
  platform::Machine& machine_;
  const RunCourse& course_;
  SerialReporting told_;
};

}  // namespace varnix
