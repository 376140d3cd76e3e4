#pragma once
// The PC's keyboard as the machine feeds it: keys scheduled at machine times
// (tests and scripts), and the host's standard input. Towards the machine it
// is an event source of the same shape as a line backend: a descriptor a
// real-clock wait wakes for, the time of its next own event, and a service
// call that moves what is due into the BIOS's keyboard ring.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "platform/devices/bios_data.h"
#include "platform/host/host_terminal.h"
#include "platform/types/time.h"

namespace varnix::platform {

class Keyboard {
 public:
  // The host's input, read from here on; without one only scheduled keys come.
  void attach_terminal(std::unique_ptr<HostTerminal> terminal);
  HostTerminal* terminal() const { return terminal_.get(); }

  // ---- event source
  // What turns ready when the host's input has keys, while it goes on; else
  // no_wait_handle.
  WaitHandle wait_descriptor() const;
  // A wait saw wait_descriptor() readable: the next service reads it.
  void readable() { host_input_ready_ = true; }
  // When the next scheduled key is due.
  std::optional<Nanos> next_event() const;
  // Reads the host's input when it is due and puts every key that has come
  // into the ring, as far as there is room.
  void service(Nanos now, BiosDataArea& bios);

  // ---- keys
  void schedule(Nanos at, std::uint8_t code) { scheduled_.emplace(at, code); }
  // No further key will come except those already scheduled.
  void end_input() { input_ended_ = true; }
  // A key read answered ESC for want of input.
  void note_ran_out() { ran_out_ = true; }
  bool ran_out() const { return ran_out_; }
  // An ESC key was taken from the ring: someone at the keyboard asked to stop.
  void note_escape_taken() { escape_taken_ = true; }
  bool escape_taken() const { return escape_taken_; }

  // Any key can still come: one on its way, or host input that goes on.
  bool keys_can_come() const;
  // A key can still come that someone chose to press: keys already on their
  // way, or a terminal's keyboard whose input goes on.
  bool operator_keys_can_come(const BiosDataArea& bios) const;
  // Only the host's input can bring the next key: nothing is on its way.
  bool waits_for_host_input() const;

 private:
  void read_host_keys(Nanos now);
  void deliver(Nanos now, BiosDataArea& bios);

  std::unique_ptr<HostTerminal> terminal_;
  std::multimap<Nanos, std::uint8_t> scheduled_;  // equal times keep their order
  std::deque<std::uint8_t> host_keys_;            // read from stdin, waiting for room in the ring
  bool input_ended_ = false;
  bool ran_out_ = false;
  bool escape_taken_ = false;
  bool host_input_ended_ = false;
  bool host_input_ready_ = false;  // a wait saw the host's input readable
  Nanos next_host_check_ = 0;
};

}  // namespace varnix::platform
