#pragma once
// A simulated target board: the micro-controller's ROM bootstrap loader, the
// behaviour of the secondary loader once started, and a 64 KiB FLASH. It
// speaks the wire protocol only and attaches to a UART through the
// line-backend interface, like a host serial device.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line/line_backend.h"
#include "platform/types/modem_line.h"
#include "platform/types/modem_status.h"

namespace board {

using varnix::platform::Nanos;

// How the board's line is wired: one wire echoes every byte back to its sender.
enum class LineWires { OneWire, TwoWire };
// What runs on the board's processor. App: the application in its FLASH,
// which does not speak the bootstrap protocol.
enum class BoardState { RomLoader, SecondaryLoader, App };

// A reset circuit lets pass no shorter pulse: a glitch on the reset line
// leaves the processor running.
constexpr Nanos shortest_reset = 1'000'000;

// Faults that tests and the --sim-fault option switch on.
struct Faults {
  bool silent = false;                  // answers nothing (a joined line still echoes)
  bool frame_answer_fe = false;         // every ROM frame answered FEh
  std::optional<int> wrong_sum_block;   // write block N (1-based) gets a wrong sum
  bool wrong_sum_always = false;        // ... and never the right one, not just once first
  bool erase_fails = false;             // erase answered 00h
  bool erase_never_ends = false;        // erase answers 01h for ever
  std::optional<int> lost_echo_byte;    // the echo of host byte N (1-based) is lost
  std::optional<int> noise_after_byte;  // a stray byte on the line after host byte N
  std::optional<int> short_read_block;  // read-back block N (1-based) is cut short
  std::optional<int> reset_after_byte;  // the board resets after host byte N
  // A FLASH cell that cannot clear some bits: programming leaves them set.
  struct StuckBits {
    std::uint16_t address;
    std::uint8_t mask;
  };
  std::optional<StuckBits> stuck_bits;
};

// Parses "NAME[,NAME...]" as the --sim-fault option gives it; on a bad name
// returns false and says why in `error`.
bool parse_faults(std::string_view text, Faults& faults, std::string& error);
// One line per fault name with its meaning, for --help.
std::string fault_help();

struct BoardConfig {
  LineWires wires = LineWires::OneWire;
  BoardState start = BoardState::RomLoader;
  Faults faults;
  // Added before every byte the board sends: what a USB adapter's latency
  // costs a stop-and-wait protocol.
  Nanos turnaround = 0;
  // The latency timer of a USB-serial adapter between the board and the host
  // (0: none): every byte bound for the host, one-wire echoes included,
  // reaches it in the adapter's packets.
  Nanos adapter_latency = 0;
  // The modem line that the reset pin is wired to (none: only a reset fault
  // or the power resets the board). A pulse of shortest_reset or more starts
  // the ROM loader when it ends, or the application when the FLASH was
  // written since the last reset; while the pulse lasts the processor is
  // held and answers nothing.
  std::optional<varnix::platform::ModemWiring> reset_line = std::nullopt;
  // The fixture's lid (--sim-lid): closed while this file exists, with the
  // board in its socket; open, the board is out: it answers nothing and takes
  // no byte. None: the lid is always closed.
  std::optional<std::filesystem::path> lid_file = std::nullopt;
  // --sim-new-board: each time the lid opens, a new board comes, its FLASH
  // all FFh.
  bool new_board = false;
};

// The adapter's status lines with the lid `closed` or open: CTS, DSR and DCD
// follow the lid's switch; RI is wired to nothing and stays released.
inline varnix::platform::ModemStatus lid_status_lines(bool closed) {
  return {closed, closed, closed, false};
}

// How often the board looks at its lid file, in the machine's time.
constexpr Nanos lid_look_interval = 5'000'000;

constexpr std::size_t flash_size = 65536;
constexpr std::size_t ram_size = 65536;

// Writes `file` as a board's FLASH all FFh, as a new board has it (a
// socket's board file between runs). false with a reason on error.
bool erase_flash_file(const std::filesystem::path& file, std::string& error);

class SimBoard : public varnix::platform::LineBackend {
 public:
  explicit SimBoard(BoardConfig config = {});
  ~SimBoard() override;

  std::array<std::uint8_t, flash_size>& flash();
  const std::array<std::uint8_t, flash_size>& flash() const;
  // 65536 raw bytes; a missing file gives all FFh. false with a reason on error.
  bool load_flash(const std::filesystem::path& file, std::string& error);
  bool save_flash(const std::filesystem::path& file, std::string& error) const;

  // The lid closed (the board seated) or opened at `now`, as the lid file
  // says at the board's next look; tests set it here. Seated, the board
  // starts as at power-on.
  void set_lid(bool closed, Nanos now);
  bool lid_closed() const;

  // The RAM that the ROM loader uploads into.
  const std::array<std::uint8_t, ram_size>& ram() const;
  BoardState state() const;
  // The line format the board follows (the host's last configure()).
  const varnix::platform::LineSettings& line() const;

  // LineBackend
  void configure(const varnix::platform::LineSettings& settings, Nanos now) override;
  void set_modem_lines(bool dtr, bool rts, Nanos now) override;
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override;
  void service(Nanos now, varnix::platform::LineReceiver& rx) override;
  std::optional<Nanos> next_event() const override;
  // lid_status_lines() of the lid as it is.
  std::optional<varnix::platform::ModemStatus> modem_status() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace board
