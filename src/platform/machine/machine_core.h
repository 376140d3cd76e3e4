#pragma once
// The machine core: the virtual PC's devices, clock, keyboard, speaker log
// and memory pool, the scheduler that orders their events in time, and the
// yield point that makes the hardware happen. Machine is its public face;
// platform.h's calls reach it through the machine they are bound to.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/devices/bios_data.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/devices/uart.h"
#include "platform/host/dos_files.h"
#include "platform/host/precise_wakeups.h"
#include "platform/machine/clock.h"
#include "platform/machine/com_wiring.h"
#include "platform/machine/counter_polls.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory_pool.h"
#include "platform/types/bios_layout.h"
#include "platform/types/interrupt_handler.h"

namespace varnix::platform {

constexpr Nanos port_access_time = 1 * nanos_per_us;  // one ISA I/O cycle
constexpr Nanos relax_min_step = 1 * nanos_per_us;
// Real clock: a sleep shorter than this costs about as much as the spin it saves.
constexpr Nanos min_real_sleep = 20 * nanos_per_us;
// How long after an expected byte was due the machine keeps looking for it
// before it sleeps until the device has it.
constexpr Nanos expected_input_watch = 200 * nanos_per_us;
constexpr std::uint8_t timer_vector = pic::first_vector;  // IRQ0

// The machine bound with MachineBinding, or null.
Machine* bound_machine_or_null();

class MachineCore {
 public:
  MachineCore(Machine& owner, MachineConfig config);
  MachineCore(const MachineCore&) = delete;
  MachineCore& operator=(const MachineCore&) = delete;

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
  // false when `escape_ends` and ESC came into the key ring before `target`.
  bool run_until(Nanos target, bool escape_ends = false);
  Nanos now() const { return clock.now(); }

  // ---- keyboard
  std::uint8_t key_read();
  // A key can still come that someone chose to press: keys already on their
  // way, or a terminal's keyboard whose input goes on.
  bool operator_keys_can_come() const { return keyboard.operator_keys_can_come(bios); }
  void put_key(std::uint8_t code) { bios.key_put(code); }

  // ---- memory
  void* memory_alloc(std::uint32_t bytes);
  void memory_release(void* block);
  std::int32_t memory_free_bytes() const { return memory.free_bytes(); }

  // ---- speaker
  void tone(std::uint16_t hz);

  // ---- the host's words: kept for tests, and on stderr with host_io
  void host_report(std::string_view message);

  // What the BIOS's INT 08h does.
  void bios_timer_interrupt();

  // ---- the devices and services, for Machine's public face and platform.h
  void attach_uart(int index, std::unique_ptr<LineBackend> backend);

  // The machine's parts stay public: MachineCore is the machine room's own
  // inside, reached only by Machine (its face to programs and tests) and by
  // platform.cpp (the platform calls, which are the PC's hardware and BIOS
  // acting on these parts), both inside the platform. VARNIX's own modules
  // cannot include this header (the layer check), and the programs hold a
  // Machine, never its core.

  MachineClock clock;
  Pic8259 pic;
  Pit8253 pit;
  BiosDataArea bios;
  std::array<InterruptHandler, 256> vectors{};
  std::array<std::unique_ptr<Uart>, com_wiring.size()> uarts;
  std::array<std::uint32_t, pic::lines> interrupts_taken{};  // per 8259 line
  ProgressListener progress_listener;
  std::vector<ToneEvent> tones;
  std::vector<std::string> host_reports;
  MemoryPool memory;
  Keyboard keyboard;  // holds the host's terminal: put back after the screen's last output
  std::unique_ptr<Console> screen;
  std::unique_ptr<FileTable> file_table;

 private:
  std::uint8_t device_read(std::uint16_t port);
  void device_write(std::uint16_t port, std::uint8_t value);
  Uart* uart_at(std::uint16_t port, std::uint16_t& offset) const;

  void service_due();
  void deliver_ticks(Nanos t);
  void check_stop();
  void follow_job_control();
  void hand_back_host();
  void take_host_again();
  void dispatch();
  void run_handler(InterruptHandler handler);
  void counter_yield();
  void sleep_in_counter_poll();
  void jump_in_counter_poll();

  // When the tick after the last one raised falls.
  Nanos next_tick_time() const;
  // Besides the tick, what a wait plans around: each UART's next event, then
  // the keyboard's.
  using DeviceEvents = std::array<std::optional<Nanos>, com_wiring.size() + 1>;
  DeviceEvents device_events() const;
  Nanos next_event_after(Nanos t) const;
  // The first of the tick and the devices' events, whether due already or not.
  Nanos earliest_event() const;
  // Whether an event of the machine's own fell due by `t` and waits for a
  // yield point to serve it.
  bool event_due(Nanos t) const;
  // Every descriptor a real-clock wait wakes for: the host's devices behind
  // the UARTs, then the keyboard's input.
  std::vector<WaitHandle> wait_sources() const;
  // Each of these says whether the sleep ran its whole time.
  bool wait_real_until(Nanos target);
  // The same, waking early only for `sources` (none: the timer alone).
  bool wait_real_until(Nanos target, const std::vector<WaitHandle>& sources);
  // The one wait on the host: up to `span` for any of `sources` to turn
  // ready (none: a plain sleep); the keyboard hears when its input did.
  bool wait_on(const std::vector<WaitHandle>& sources, Nanos span);
  void wait_until(Nanos target);
  void wait_real_before(Nanos target);
  // Where relax() on the real clock waits to at `t`, the next event being
  // at `next`: no later than a byte expected from a device.
  Nanos watched_until(Nanos t, Nanos next) const;

  Machine& owner;
  MachineConfig config;
  bool interrupt_flag = true;
  int handler_depth = 0;
  bool stop_thrown = false;
  // Counter 0 was read since the last relax(): the loop is timing itself on
  // the counter, which moves continuously, so relax() must not skip ahead.
  bool counter_polled = false;
  // The main flow is inside a port access of the timer chip, whose yield
  // point does not end a poll on the counter.
  bool counter_access = false;
  CounterPollPlanner counter_polls;     // real clock only
  CounterPollForesight poll_foresight;  // virtual clock only
  std::uint64_t handlers_run = 0;
  std::optional<PreciseWakeups> precise_wakeups;  // real clock only
  std::int64_t ticks_raised = 0;
};

}  // namespace varnix::platform
