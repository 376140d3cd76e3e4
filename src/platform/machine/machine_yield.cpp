// The yield point of the virtual PC and the ways its time passes: port
// cycles, cpu_relax(), delays; timer ticks, line traffic and interrupt
// dispatch in time order.

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/host/host_wait.h"
#include "platform/machine/machine_core.h"
#include "platform/types/key_codes.h"
#include "platform/types/process_exit.h"

namespace varnix::platform {

namespace {

// Sets a flag for a scope and puts back what it held on every way out.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag), outer_(std::exchange(flag, true)) {}
  ~FlagScope() { flag_ = outer_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool outer_;
};

}  // namespace

// ------------------------------------------------------------------ ports

std::uint8_t MachineCore::port_in(std::uint16_t port) {
  clock.advance(port_access_time);
  if (port == pit::counter0_port) {
    counter_yield();
  } else {
    yield();
  }
  std::uint8_t value = device_read(port);
  dispatch();
  return value;
}

void MachineCore::port_out(std::uint16_t port, std::uint8_t value) {
  clock.advance(port_access_time);
  if (port == pit::command_port) {
    sleep_in_counter_poll();
    jump_in_counter_poll();
    counter_yield();
  } else {
    yield();
  }
  device_write(port, value);
  dispatch();
}

void MachineCore::set_interrupt_flag(bool on) {
  yield();
  interrupt_flag = on;
  dispatch();
}

Uart* MachineCore::uart_at(std::uint16_t port, std::uint16_t& offset) const {
  for (std::size_t i = 0; i < com_wiring.size(); ++i) {
    const std::uint16_t base = com_wiring[i].base;
    if (uarts[i] && port >= base && port < base + uart_register_count) {
      offset = static_cast<std::uint16_t>(port - base);
      return uarts[i].get();
    }
  }
  return nullptr;
}

std::uint8_t MachineCore::device_read(std::uint16_t port) {
  if (port == pic::command_port || port == pic::mask_port) return pic.read(port);
  if (port == pit::counter0_port) {
    counter_polled = true;
    return pit.read_counter0(now());
  }
  std::uint16_t offset = 0;
  if (Uart* uart = uart_at(port, offset)) return uart->read(offset, now());
  return 0xFF;  // nothing answers: the data lines float high
}

void MachineCore::device_write(std::uint16_t port, std::uint8_t value) {
  if (port == pic::command_port || port == pic::mask_port) {
    pic.write(port, value);
  } else if (port == pit::command_port) {
    counter_polled = true;
    if (handler_depth == 0) {
      if (clock.is_virtual()) {
        poll_foresight.latched(now(), !interrupt_flag, handlers_run);
      } else {
        counter_polls.latched(now(), !interrupt_flag);
      }
    }
    pit.write_command(value, now());
  } else {
    std::uint16_t offset = 0;
    if (Uart* uart = uart_at(port, offset)) uart->write(offset, value, now());
  }
}

// ------------------------------------------------------------- yield point

void MachineCore::yield() {
  if (handler_depth == 0 && !counter_access) {
    counter_polls.other_access();
    poll_foresight.other_access();
  }
  service_due();
  follow_job_control();
  check_stop();
  dispatch();
}

void MachineCore::service_due() {
  const Nanos t = now();
  deliver_ticks(t);
  for (auto& uart : uarts)
    if (uart) uart->service(t);
  keyboard.service(t, bios);
}

void MachineCore::deliver_ticks(Nanos t) {
  // Ticks missed while the request could not be served collapse into the one
  // latched request, as on the 8259.
  const std::int64_t ticks = pit_counts_at(t) / pit::counts_per_tick;
  if (ticks > ticks_raised) {
    ticks_raised = ticks;
    pic.request(0);
  }
}

void MachineCore::check_stop() {
  if (stop_thrown || handler_depth > 0) return;
  // Nobody reads the console any more (SIGPIPE is ignored for this): the run
  // ends as a signal would end it.
  if (HostTerminal::stop_signal() == 0 && !screen->output_closed()) return;
  if (std::uncaught_exceptions() > 0) return;
  // Once only: the destructors that put the link back on the way out make
  // platform calls of their own.
  stop_thrown = true;
  throw ProcessExit{1};
}

// Ctrl-Z: the terminal and the device get their own settings for the while
// the process is stopped, and the machine's time stands still meanwhile.
void MachineCore::follow_job_control() {
  if (!config.host_io) return;
  if (HostTerminal::take_suspend_request()) {
    hand_back_host();
    const Nanos stopped_at = now();
    HostTerminal::stop_process();
    clock.leave_out(now() - stopped_at);
  }
  if (HostTerminal::take_continued()) take_host_again();
}

void MachineCore::hand_back_host() {
  for (auto& uart : uarts)
    if (uart) uart->backend().suspend();
  if (HostTerminal* terminal = keyboard.terminal()) terminal->suspend();
}

void MachineCore::take_host_again() {
  if (HostTerminal* terminal = keyboard.terminal()) terminal->resume();
  screen->host_output_resumed();
  for (auto& uart : uarts)
    if (uart) uart->backend().resume();
}

void MachineCore::dispatch() {
  while (interrupt_flag) {
    std::optional<int> line = pic.deliverable();
    if (!line) return;
    pic.acknowledge(*line);
    ++interrupts_taken[static_cast<std::size_t>(*line)];
    run_handler(vectors[static_cast<std::size_t>(pic::first_vector + *line)]);
  }
}

void MachineCore::run_handler(InterruptHandler handler) {
  if (handler == nullptr) {
    pic.end_of_interrupt();  // the BIOS's stub for a line nobody hooked
    return;
  }
  // A handler reaches the machine through the platform calls, so those must
  // act on this machine while it runs.
  ++handlers_run;
  std::optional<MachineBinding> binding;
  if (bound_machine_or_null() != &owner) binding.emplace(owner);
  struct InterruptFrame {
    MachineCore& impl;
    explicit InterruptFrame(MachineCore& i) : impl(i) {
      impl.interrupt_flag = false;
      ++impl.handler_depth;
    }
    ~InterruptFrame() {
      --impl.handler_depth;
      impl.interrupt_flag = true;  // IRET: the flags of the interrupted code, which had IF set
    }
  } frame(*this);
  handler();
}

// A reading of counter 0 by the main flow: its yield point leaves a poll on
// the counter going.
void MachineCore::counter_yield() {
  const FlagScope inside_counter_access(counter_access);
  yield();
}

// Before the main flow latches counter 0 again in a poll of a length the
// machine has seen before: sleep through most of it, on the timer alone.
// Nothing that happens meanwhile can end the poll: the machine's own events
// (a tick, the transmitter's end, an echo at wire time) happen at the
// wake-up, and a device's bytes wait in the host's buffer until then, still
// inside the poll. A wake-up for each would cost more processor time than
// the poll saves: a one-wire line echoes every byte in the middle of the
// pause that follows it, and on a busy processor the scheduler can leave such
// a wake-up waiting for milliseconds, where the timer's own is served in
// microseconds.
void MachineCore::sleep_in_counter_poll() {
  if (clock.is_virtual() || handler_depth > 0) return;
  // The program writes nothing more until its poll is over: the byte it just
  // wrote goes to the device before the sleep, not after a spin through its
  // hold.
  if (!counter_polls.sleep_end(now(), std::numeric_limits<Nanos>::max())) return;
  for (auto& uart : uarts)
    if (uart) uart->backend().release_output(now());
  const std::optional<Nanos> end = counter_polls.sleep_end(now(), next_event_after(now()));
  if (!end) return;
  const FlagScope inside_counter_access(counter_access);
  while (now() < *end) {
    wait_real_until(*end, {});
    yield();
  }
  counter_polls.slept(*end, now());
}

// The same poll on the virtual clock: the latch moves on to the last
// reading that the machine can foresee, and the program goes on from there.
// A host device's bytes come when they come, so a machine wired to one
// steps.
void MachineCore::jump_in_counter_poll() {
  if (!clock.is_virtual() || config.step_counter_polls || handler_depth > 0) return;
  const Nanos t = now();
  // Whether the poll is in a steady loop at all, before the events are asked.
  if (!poll_foresight.jump_target(t, std::numeric_limits<Nanos>::max())) return;
  const bool host_device = std::any_of(uarts.begin(), uarts.end(), [](const auto& uart) {
    return uart && uart->backend().wait_descriptor() != no_wait_handle;
  });
  if (host_device) return;
  const Nanos next = earliest_event();
  if (next <= t) return;  // due now: served at this very yield point
  const std::optional<Nanos> target = poll_foresight.jump_target(t, next);
  if (!target) return;
  clock.advance_to(*target);
  poll_foresight.jumped();
}

void MachineCore::bios_timer_interrupt() {
  bios.tick();
  if (InterruptHandler user = vectors[bios::user_tick_vector]) user();
  port_out(pic::command_port, pic::eoi_nonspecific);
}

// -------------------------------------------------------------- time flow

Nanos MachineCore::next_tick_time() const {
  return pit_time_of_count((ticks_raised + 1) * pit::counts_per_tick);
}

MachineCore::DeviceEvents MachineCore::device_events() const {
  DeviceEvents events{};
  for (std::size_t i = 0; i < uarts.size(); ++i)
    if (uarts[i]) events[i] = uarts[i]->next_event();
  events.back() = keyboard.next_event();
  return events;
}

Nanos MachineCore::next_event_after(Nanos t) const {
  Nanos next = next_tick_time();
  for (const std::optional<Nanos>& at : device_events())
    if (at && *at > t) next = std::min(next, *at);
  return std::max(next, t + 1);
}

Nanos MachineCore::earliest_event() const {
  Nanos earliest = next_tick_time();
  for (const std::optional<Nanos>& at : device_events())
    if (at) earliest = std::min(earliest, *at);
  return earliest;
}

bool MachineCore::event_due(Nanos t) const {
  const DeviceEvents events = device_events();
  return next_tick_time() <= t ||
         std::any_of(events.begin(), events.end(), [t](const auto& at) { return at && *at <= t; });
}

void MachineCore::relax() {
  const Nanos t = now();
  if (!counter_polled) {
    const Nanos next = next_event_after(t);
    wait_until(clock.is_virtual() ? std::max(next, t + relax_min_step) : watched_until(t, next));
  } else {
    clock.advance(relax_min_step);  // a loop on counter 0: only the cost of one pass
  }
  counter_polled = false;
  yield();
}

void MachineCore::delay(Nanos span) {
  yield();
  run_until(now() + span);
}

bool MachineCore::run_until(Nanos target, bool escape_ends) {
  const auto escaped = [&] { return escape_ends && bios.key_ring_holds(key_escape); };
  while (now() < target) {
    if (escaped()) return false;
    wait_until(std::min(next_event_after(now()), target));
    yield();
  }
  return !escaped();
}

// A byte expected from a device (an echo) is looked for from the time it is
// due, for a while, at the yield points of the program's loop: a sleep would
// end only when the host gets round to waking the process, some ten
// microseconds to a scheduler slice after the byte is in.
Nanos MachineCore::watched_until(Nanos t, Nanos next) const {
  std::optional<Nanos> due;
  for (const auto& uart : uarts) {
    if (!uart) continue;
    const std::optional<Nanos> at = uart->backend().input_expected();
    if (at && t < *at + expected_input_watch && (!due || *at < *due)) due = at;
  }
  return due ? std::min(next, *due) : next;
}

// Once a host device is lost, no byte can come to end a wait before its
// time-out: the time-outs pass at once instead of in real time, so that every
// exchange on the dead line fails as soon as the program asks for it.
void MachineCore::wait_until(Nanos target) {
  if (clock.is_virtual() || line_lost()) {
    clock.run_ahead_to(target);
  } else {
    wait_real_before(target);
  }
}

// The host wakes a sleeping process late, by tens of microseconds on a busy
// machine: a wait for a time the machine knows (an event of its own, the end
// of a delay) sleeps until the margin the recent wake-ups call for and
// leaves the rest to the yield points that follow, which serve the event on
// time. A wait that a device's bytes end early teaches nothing about that.
void MachineCore::wait_real_before(Nanos target) {
  const Nanos wake = target - counter_polls.margin();
  if (wake - now() < min_real_sleep) return;
  if (wait_real_until(wake)) counter_polls.note_wakeup(wake, now());
}

bool MachineCore::line_lost() const {
  return std::any_of(uarts.begin(), uarts.end(),
                     [](const auto& uart) { return uart && uart->backend().lost(); });
}

bool MachineCore::wait_real_until(Nanos target) { return wait_real_until(target, wait_sources()); }

// A byte for the device that fell due since the last yield point (its hold
// ends a few microseconds after the program wrote it) goes out before the
// machine sleeps, not when it wakes: the wait is left at once, and the yield
// point that follows every wait serves it.
bool MachineCore::wait_real_until(Nanos target, const std::vector<WaitHandle>& sources) {
  const Nanos t = now();
  if (event_due(t)) return false;
  return wait_on(sources, target - t);
}

bool MachineCore::wait_on(const std::vector<WaitHandle>& sources, Nanos span) {
  if (span <= 0) return false;
  const std::vector<bool> ready = wait_for_input(sources, span);
  const WaitHandle keys = keyboard.wait_descriptor();
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (keys != no_wait_handle && sources[i] == keys && ready[i]) keyboard.readable();
  return std::none_of(ready.begin(), ready.end(), [](bool r) { return r; });
}

std::vector<WaitHandle> MachineCore::wait_sources() const {
  std::vector<WaitHandle> sources;
  for (const auto& uart : uarts) {
    if (!uart) continue;
    const WaitHandle source = uart->backend().wait_descriptor();
    if (source != no_wait_handle) sources.push_back(source);
  }
  if (const WaitHandle keys = keyboard.wait_descriptor(); keys != no_wait_handle)
    sources.push_back(keys);
  return sources;
}

}  // namespace varnix::platform
