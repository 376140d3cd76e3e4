#pragma once
// A virtual PC on the virtual clock with the simulated target board on COM2,
// for tests of everything that talks to the target.
//
//   SimPc pc;                        // fresh machine, board, all records reset
//   settings.verbose = 0;            // adjust the run settings
//   ASSERT_TRUE(pc.open_link());     // timer hook + link_open, as a run does
//   pc.load_image(0x8000, {0x5A});   // bytes into the MemoryImage
//   flash_program();
//   pc.sent_bytes(); pc.board().flash(); pc.screen();
//
// Between the UART and the board sits a WireTap: it records every byte each
// way with its time, makes the one-wire echo itself (the board is wired
// two-wire behind it), and can rewrite the board's answers or lose an echo, to
// reach the faults that a real line or loader shows.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "platform/line/line_backend.h"
#include "platform/machine/machine.h"

namespace varnix::testing {

using platform::Nanos;

struct WireByte {
  Nanos time;  // host bytes: start bit; answers: arrival at the UART
  std::uint8_t byte;
};

class WireTap final : public platform::LineBackend {
 public:
  // One answer byte of the board as it reaches the tap.
  struct Answer {
    std::size_t index;     // 0-based among all the board's answers (echoes not counted)
    std::size_t sent;      // host bytes sent before it
    std::size_t in_reply;  // 0-based among the answers since the last host byte
    std::uint8_t byte;
  };
  // Turns a board answer into the bytes the host gets instead: {} drops it,
  // several insert bytes, each one character time after the one before.
  using Rewrite = std::function<std::vector<std::uint8_t>(const Answer&)>;
  // Answers of the tap's own to host byte number `index` (0-based), sent
  // after its echo; for a loader that the board does not play.
  using Responder = std::function<std::vector<std::uint8_t>(std::size_t index, std::uint8_t byte)>;
  // Runs at every service of the line, inside the machine's yield point, as
  // an interrupt handler would: it may call the serial driver.
  using ServiceHook = std::function<void(Nanos now)>;

  WireTap(std::unique_ptr<platform::LineBackend> inner, bool one_wire);

  void set_rewrite(Rewrite rewrite) { rewrite_ = std::move(rewrite); }
  void mute_board() {
    rewrite_ = [](const Answer&) { return std::vector<std::uint8_t>{}; };
  }
  void set_responder(Responder responder) { responder_ = std::move(responder); }
  void set_service_hook(ServiceHook hook) { hook_ = std::move(hook); }
  // Drops the rewrite, the responder and the hook (they often hold a test's locals).
  void clear_scripts() {
    rewrite_ = nullptr;
    responder_ = nullptr;
    hook_ = nullptr;
  }
  // The echo of host byte number `index` (0-based) never comes back.
  void lose_echo(std::size_t index) { lost_echo_ = index; }
  // The device is gone (unplugged): nothing more comes, and the line says so.
  void lose_device() { device_lost_ = true; }

  const std::vector<WireByte>& sent() const { return sent_; }
  // What the host was given as the target's answers, after any rewrite.
  const std::vector<WireByte>& answers() const { return answers_; }
  void clear_record();
  platform::LineBackend& inner() { return *inner_; }

  void configure(const platform::LineSettings& settings, Nanos now) override;
  void set_modem_lines(bool dtr, bool rts, Nanos now) override;
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override;
  void service(Nanos now, platform::LineReceiver& rx) override;
  std::optional<Nanos> next_event() const override;
  bool lost() const override { return device_lost_; }

 private:
  struct Pending {
    Nanos time;
    std::uint8_t byte;
    bool echo;
  };
  class Collector;
  void enqueue(Pending pending);
  void schedule_answer(Nanos earliest, std::uint8_t byte);
  void take_answer(std::uint8_t byte, Nanos arrival);

  std::unique_ptr<platform::LineBackend> inner_;
  bool one_wire_;
  Rewrite rewrite_;
  Responder responder_;
  ServiceHook hook_;
  bool in_hook_ = false;
  std::optional<std::size_t> lost_echo_;
  bool device_lost_ = false;
  platform::LineSettings line_;
  std::deque<Pending> pending_;  // in time order
  Nanos last_answer_time_ = 0;
  std::size_t answer_index_ = 0;
  std::size_t in_reply_ = 0;
  std::vector<WireByte> sent_;
  std::vector<WireByte> answers_;
};

struct SimPcOptions {
  // The board's faults and where it starts; its wiring is always two-wire
  // behind the tap.
  board::BoardConfig board{board::LineWires::TwoWire, board::BoardState::SecondaryLoader, {}};
  bool one_wire = true;  // the tap echoes every host byte; sets settings.one_wire to match
  int screen_columns = 80;
  int screen_rows = 25;
};

class SimPc {
 public:
  explicit SimPc(SimPcOptions options = {});
  // Drops the tap's scripts, closes the link and removes the timer hook if
  // they are in place.
  ~SimPc();
  SimPc(const SimPc&) = delete;
  SimPc& operator=(const SimPc&) = delete;

  platform::Machine& machine() { return *machine_; }
  board::SimBoard& board() { return *board_; }
  const board::SimBoard& board() const { return *board_; }
  WireTap& wire() { return *tap_; }
  // A fresh directory that relative file names are resolved in.
  const std::filesystem::path& dir() const { return dir_; }

  void install_timer();  // timer_hook_install
  // The timer hook (when not yet in place), then link_open with the settings,
  // as the run sequence does; false when link_open failed.
  bool open_link();
  // Bytes into the MemoryImage at `address` (allocated on first use), counted
  // in loaded_total as a reader counts them.
  void load_image(std::uint16_t address, const std::vector<std::uint8_t>& bytes);

  std::string screen() const;
  std::string row(int row) const;
  // The first row (1-based) that contains `text`, or 0.
  int find_row(std::string_view text) const;

  std::vector<std::uint8_t> sent_bytes() const;
  std::vector<std::uint8_t> answer_bytes() const;
  Nanos now() const;

  void write_file(std::string_view name, const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> read_file(std::string_view name) const;
  bool file_exists(std::string_view name) const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<platform::MachineBinding> binding_;
  board::SimBoard* board_ = nullptr;
  WireTap* tap_ = nullptr;
  bool timer_installed_ = false;
  bool link_opened_ = false;
};

// Renders bytes as "00 F4 48" for failure messages.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes);

}  // namespace varnix::testing
