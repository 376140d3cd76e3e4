/*
 * Gives a socket its start switch: a file's presence for a simulated board, a modem status line
 * for a real adapter. Both kinds turn their reading into modem status and let start_active decide,
 * so the chosen line means the same for each.
 */
#include "programs/varnix-gang/start_switch.h"

#include <filesystem>
#include <system_error>

#include "board/board.h"
#include "platform/host/modem_status_watch.h"

namespace gang {
namespace {

namespace pf = varnix::platform;

class SimulatedLid : public StartSwitch {
 public:
  SimulatedLid(std::string file, pf::StartLine line) : file_(std::move(file)), line_(line) {}

  std::optional<bool> seated() override {
    // A failed check makes exists() return false, so the lid then reads as open and not as
    // unreadable.
    std::error_code ignored;
    const bool closed = std::filesystem::exists(file_, ignored);
    // The lines that the run's simulated board reports with its lid so.
    return pf::start_active(line_, board::lid_status_lines(closed));
  }
  pf::WaitHandle wait_handle() const override { return pf::no_wait_handle; }

 private:
  std::string file_;
  pf::StartLine line_;
};

// A line of the socket's adapter, watched beside the runs that open it.
class AdapterLine : public StartSwitch {
 public:
  AdapterLine(std::unique_ptr<pf::ModemStatusWatch> watch, pf::StartLine line)
      : watch_(std::move(watch)), line_(line) {}

  std::optional<bool> seated() override {
    const std::optional<pf::ModemStatus> status = watch_->read();
    // No reading is passed on as none, so that a failed read is not taken for an empty socket.
    if (!status) return std::nullopt;
    return pf::start_active(line_, *status);
  }
  pf::WaitHandle wait_handle() const override { return watch_->wait_handle(); }
  void release() override { watch_->release(); }
  bool take_again(std::string& error) override { return watch_->take_again(error); }

 private:
  std::unique_ptr<pf::ModemStatusWatch> watch_;
  pf::StartLine line_;
};

}  // namespace

// With simulated FLASH in board.bin the lid is board.bin.lid.
std::string lid_file(const BoardPort& port) { return port.sim_flash.value_or("") + ".lid"; }

std::unique_ptr<StartSwitch> open_start_switch(const BoardPort& port, pf::StartLine line,
                                               std::string& error) {
  // A simulated port is settled first, so its device is never opened for a modem status watch.
  if (port.sim_flash) return std::make_unique<SimulatedLid>(lid_file(port), line);
  std::string why;
  std::unique_ptr<pf::ModemStatusWatch> watch = pf::ModemStatusWatch::open(port.device, why);
  if (!watch) {
    // The reason comes first and the option after it, so the operator sees both what failed and
    // which setting asked for it.
    error = why;
    error += ", so --start-line=";
    error += pf::start_line_name(line);
    error += " cannot start its socket";
    return nullptr;
  }
  return std::make_unique<AdapterLine>(std::move(watch), line);
}

}  // namespace gang
