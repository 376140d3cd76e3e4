#include <algorithm>
#include <deque>

#include "board/adapter.h"
#include "board/board.h"
#include "board/protocol.h"
#include "board/rom_loader.h"
#include "board/secondary_loader.h"
#include "board/transmitter.h"

namespace board {

using varnix::platform::LineReceiver;
using varnix::platform::LineSettings;
using varnix::platform::Parity;

namespace {

// What the host programs by default: 57600 bit/s, 8 data bits, no parity, 2 stop bits.
constexpr LineSettings default_line{2, 8, Parity::None, 2};

}  // namespace

struct SimBoard::Impl final : detail::Line {
  explicit Impl(BoardConfig board_config)
      : config(std::move(board_config)),
        rom(ram, config.faults.frame_answer_fe),
        loader(flash, config.faults) {
    flash.fill(protocol::erased);
    ram.fill(0);
    tx.set_character_time(line.character_time());
    state = config.start;
    if (config.adapter_latency > 0) adapter.emplace(config.adapter_latency);
    if (config.lid_file) lid_closed = lid_file_there();
  }

  void answer(std::uint8_t byte, Nanos cause) override {
    if (config.faults.silent || !lid_closed || held_in_reset(cause)) return;
    tx.send(byte, cause + config.turnaround);
  }
  Nanos character_time() const override { return tx.character_time(); }

  struct Input {
    Nanos end;
    std::uint8_t byte;
  };

  // The board's own work due next: a byte the host sent, a frame time-out, an erase status.
  std::optional<Nanos> next_work() const {
    std::optional<Nanos> next;
    const auto consider = [&](std::optional<Nanos> time) {
      if (time && (!next || *time < *next)) next = time;
    };
    if (!inputs.empty()) consider(inputs.front().end);
    if (state == BoardState::RomLoader) consider(rom.deadline(tx.character_time()));
    // The application keeps to itself: no time-outs, no answers.
    if (state == BoardState::SecondaryLoader) consider(loader.next_event());
    return next;
  }

  void do_work(Nanos at) {
    if (state == BoardState::RomLoader) {
      if (const auto deadline = rom.deadline(tx.character_time()); deadline && *deadline == at) {
        rom.expire(at, *this);
        return;
      }
    } else if (const auto event = loader.next_event(); event && *event == at) {
      loader.run_event(*this);
      return;
    }
    const Input input = inputs.front();
    inputs.pop_front();
    take_host_byte(input.byte, input.end);
  }

  void take_host_byte(std::uint8_t byte, Nanos at) {
    ++host_bytes;
    const Faults& faults = config.faults;
    if (config.wires == LineWires::OneWire && faults.lost_echo_byte != host_bytes) {
      tx.mirror(byte, at);
    }
    if (faults.noise_after_byte == host_bytes) tx.send(protocol::noise_byte, at);
    if (!lid_closed) {
      // Out of its socket: only the joined line's echo is left.
    } else if (held_in_reset(at)) {
      // A processor in reset takes nothing in.
    } else if (state == BoardState::RomLoader) {
      if (rom.receive(byte, at, *this) == detail::RomLoader::Outcome::StartProgram) {
        loader.reset();
        state = BoardState::SecondaryLoader;
      }
    } else if (state == BoardState::SecondaryLoader) {
      loader.receive(byte, at, *this);
    }
    if (faults.reset_after_byte == host_bytes) reset(at);
  }

  void reset(Nanos at, BoardState next = BoardState::RomLoader) {
    tx.cancel_after(at);
    ram.fill(0);
    rom.reset();
    loader.reset();
    state = next;
    blocks_at_reset = loader.blocks_written();
  }

  // The processor stops once the pin has been held for a reset's length.
  bool held_in_reset(Nanos at) const {
    return reset_pin_active && at - reset_pin_since >= shortest_reset;
  }

  void reset_line_changed(bool dtr, bool rts, Nanos now) {
    if (!config.reset_line) return;
    const bool active = varnix::platform::wiring_active(*config.reset_line, dtr, rts);
    if (active == reset_pin_active) return;
    reset_pin_active = active;
    if (active) {
      reset_pin_since = now;
      return;
    }
    if (now - reset_pin_since < shortest_reset) return;  // a glitch
    const bool written = loader.blocks_written() != blocks_at_reset;
    reset(now, written ? BoardState::App : BoardState::RomLoader);
  }

  bool lid_file_there() const {
    std::error_code ignored;
    return std::filesystem::exists(*config.lid_file, ignored);
  }

  // A stat() at most every lid_look_interval of the machine's time: the
  // host services the board far more often than a lid can move.
  void look_at_lid(Nanos now) {
    if (!config.lid_file || now < next_lid_look) return;
    next_lid_look = now + lid_look_interval;
    set_lid(lid_file_there(), now);
  }

  void set_lid(bool closed, Nanos now) {
    if (closed == lid_closed) return;
    lid_closed = closed;
    if (closed) {
      reset(now, config.start);
      return;
    }
    tx.cancel_after(now);
    inputs.clear();
    if (config.new_board) flash.fill(protocol::erased);
  }

  BoardConfig config;
  LineSettings line = default_line;
  std::array<std::uint8_t, flash_size> flash;
  std::array<std::uint8_t, ram_size> ram;
  detail::Transmitter tx;
  detail::RomLoader rom;
  detail::SecondaryLoader loader;
  std::optional<detail::AdapterReceiver> adapter;  // between the wire and the host
  BoardState state;
  std::deque<Input> inputs;
  int host_bytes = 0;  // since power-on, for the faults
  // The reset pin as the reset line drives it; released at power-on.
  bool reset_pin_active = false;
  Nanos reset_pin_since = 0;
  int blocks_at_reset = 0;  // the loader's write blocks at the last reset
  bool lid_closed = true;
  Nanos next_lid_look = 0;
  // What next_event() last worked out. The host asks at every yield point,
  // and the answer changes only in the calls that bring the host's doings.
  mutable std::optional<std::optional<Nanos>> next_event;
};

SimBoard::SimBoard(BoardConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
SimBoard::~SimBoard() = default;

std::array<std::uint8_t, flash_size>& SimBoard::flash() { return impl_->flash; }
const std::array<std::uint8_t, flash_size>& SimBoard::flash() const { return impl_->flash; }
const std::array<std::uint8_t, ram_size>& SimBoard::ram() const { return impl_->ram; }
BoardState SimBoard::state() const { return impl_->state; }
const LineSettings& SimBoard::line() const { return impl_->line; }

void SimBoard::configure(const LineSettings& settings, Nanos) {
  impl_->next_event.reset();
  // Both ends of a working link are set alike: the board follows the host.
  impl_->line = settings;
  impl_->tx.set_character_time(settings.character_time());
}

void SimBoard::set_modem_lines(bool dtr, bool rts, Nanos now) {
  impl_->next_event.reset();
  impl_->reset_line_changed(dtr, rts, now);
}

void SimBoard::transmit(std::uint8_t byte, Nanos, Nanos end) {
  impl_->next_event.reset();
  // The board has the byte once its stop bit is in.
  auto& inputs = impl_->inputs;
  const auto later =
      std::upper_bound(inputs.begin(), inputs.end(), end,
                       [](Nanos time, const Impl::Input& in) { return time < in.end; });
  inputs.insert(later, Impl::Input{end, byte});
}

void SimBoard::service(Nanos now, LineReceiver& rx) {
  impl_->next_event.reset();
  impl_->look_at_lid(now);
  for (;;) {
    const auto work = impl_->next_work();
    const auto arrival = impl_->tx.next_arrival();
    // At equal times the board works first, so an echo is never overtaken.
    if (work && *work <= now && (!arrival || *work <= *arrival)) {
      impl_->do_work(*work);
    } else if (arrival && *arrival <= now) {
      impl_->tx.deliver_next(impl_->adapter ? *impl_->adapter : rx);
    } else {
      break;
    }
  }
  if (impl_->adapter) impl_->adapter->deliver(now, rx);
}

void SimBoard::set_lid(bool closed, Nanos now) {
  impl_->next_event.reset();
  impl_->set_lid(closed, now);
}

bool SimBoard::lid_closed() const { return impl_->lid_closed; }

std::optional<varnix::platform::ModemStatus> SimBoard::modem_status() const {
  return lid_status_lines(impl_->lid_closed);
}

std::optional<Nanos> SimBoard::next_event() const {
  if (!impl_->next_event) {
    std::optional<Nanos> next;
    // The lid is looked at on the machine's clock, so its look is an event too.
    const std::optional<Nanos> lid_look =
        impl_->config.lid_file ? std::optional<Nanos>(impl_->next_lid_look) : std::nullopt;
    for (const auto time :
         {impl_->next_work(), impl_->tx.next_arrival(),
          impl_->adapter ? impl_->adapter->next_packet() : std::nullopt, lid_look}) {
      if (time && (!next || *time < *next)) next = time;
    }
    impl_->next_event = next;
  }
  return *impl_->next_event;
}

}  // namespace board
