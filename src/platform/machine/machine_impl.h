#pragma once
// The inside of the virtual PC: its devices, clock, keyboard, speaker log and
// memory blocks, and the yield point that makes the hardware happen.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/console/console.h"
#include "platform/devices/bios_data.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/devices/uart.h"
#include "platform/host/dos_files.h"
#include "platform/host/host_terminal.h"
#include "platform/host/precise_wakeups.h"
#include "platform/machine/clock.h"
#include "platform/machine/com_wiring.h"
#include "platform/machine/counter_polls.h"
#include "platform/machine/machine.h"
#include "platform/types/bios_layout.h"
#include "platform/types/interrupt_handler.h"

namespace varnix::platform {

constexpr Nanos port_access_time = 1 * nanos_per_us;  // one ISA I/O cycle
constexpr Nanos relax_min_step = 1 * nanos_per_us;
constexpr std::uint8_t timer_vector = pic::first_vector;  // IRQ0

// The machine bound with MachineBinding, or null.
Machine* bound_machine_or_null();

struct Machine::Impl {
  Impl(Machine& owner, MachineConfig config);
  ~Impl();

  // ---- hardware
  std::uint8_t port_in(std::uint16_t port);
  void port_out(std::uint16_t port, std::uint8_t value);
  void set_interrupt_flag(bool on);

  // A host device behind one of the UARTs has gone for good.
  bool line_lost() const;

  // ---- the yield point and the ways time passes
  void yield();
  void relax();
  void delay(Nanos span);
  void run_until(Nanos target);
  Nanos now() const { return clock.now(); }

  // ---- keyboard
  std::uint8_t key_read();
  // A key can still come that someone chose to press: keys already on their
  // way, or a terminal's keyboard whose input goes on.
  bool operator_keys_can_come() const;
  void put_key(std::uint8_t code) { bios.key_put(code); }

  // ---- memory
  void* memory_alloc(std::uint32_t bytes);
  void memory_release(void* block);
  std::int32_t memory_free_bytes() const;

  // ---- speaker
  void tone(std::uint16_t hz);

  // ---- the host's words: kept for tests, and on stderr with host_io
  void host_report(std::string_view message);

  // What the BIOS's INT 08h does.
  void bios_timer_interrupt();

  Machine& owner;
  MachineConfig config;
  MachineClock clock;
  Pic8259 pic;
  Pit8253 pit;
  BiosDataArea bios;
  std::array<InterruptHandler, 256> vectors{};
  bool interrupt_flag = true;
  int handler_depth = 0;

  std::array<std::unique_ptr<Uart>, com_wiring.size()> uarts;
  std::function<void(int)> report_absent_serial;
  std::array<bool, com_wiring.size()> absent_serial_reported{};

  std::multimap<Nanos, std::uint8_t> scheduled_keys;  // equal times keep their order
  std::deque<std::uint8_t> host_keys;  // read from stdin, waiting for room in the ring
  bool input_ended = false;
  bool input_ran_out = false;  // a key read answered ESC for want of input
  bool host_input_ended = false;
  bool host_input_ready = false;  // poll() saw the terminal readable
  Nanos next_host_check = 0;

  std::vector<ToneEvent> tones;
  std::vector<std::string> host_reports;

  std::unordered_map<void*, std::uint32_t> blocks;
  std::uint64_t memory_used = 0;
  std::int64_t memory_limit;

  bool stop_thrown = false;
  // Counter 0 was read since the last relax(): the loop is timing itself on
  // the counter, which moves continuously, so relax() must not skip ahead.
  bool counter_polled = false;
  // The main flow is inside a port access of the timer chip, whose yield
  // point does not end a poll on the counter.
  bool counter_access = false;
  CounterPollPlanner counter_polls;               // real clock only
  std::optional<PreciseWakeups> precise_wakeups;  // real clock only
  std::int64_t ticks_raised = 0;

  std::unique_ptr<HostTerminal> terminal;
  std::unique_ptr<Console> screen;
  std::unique_ptr<FileTable> file_table;

 private:
  std::uint8_t device_read(std::uint16_t port);
  void device_write(std::uint16_t port, std::uint8_t value);
  void note_absent_serial(std::uint16_t port);
  Uart* uart_at(std::uint16_t port, std::uint16_t& offset) const;

  void service_due();
  void deliver_ticks(Nanos t);
  void deliver_keys(Nanos t);
  void read_host_keys(Nanos t);
  void check_stop();
  void follow_job_control();
  void hand_back_host();
  void take_host_again();
  void dispatch();
  void run_handler(InterruptHandler handler);
  void counter_yield();
  void sleep_in_counter_poll();

  Nanos next_event_after(Nanos t) const;
  void wait_real_until(Nanos target);
  void wait_until(Nanos target);
  void sleep_real_until(Nanos target);  // deaf to the devices
  bool keys_can_come() const;
};

}  // namespace varnix::platform
