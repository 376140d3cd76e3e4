#pragma once
// The driver record of the one UART in use, the wiring of the four ports, and
// the tables that turn open's arguments into register values.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/platform.h"
#include "platform/types/pc_registers.h"

namespace varnix {

// A flag is 16 bits holding 0 or 1. Fields shared with serial_isr are atomic
// so that each access is indivisible and every pass of a wait reads afresh.
struct SerialPort {
  std::uint16_t is_open = 0;
  std::uint16_t one_wire_mode = 0;
  std::atomic<std::uint16_t> echo_pending{0};
  std::int32_t deadline = 0;  // tick_countdown value at which a wait ends

  std::uint16_t data_port = 0;  // THR / RBR; DLL while DLAB is on
  std::uint16_t ier_port = 0;   // IER; DLM while DLAB is on
  std::uint16_t iir_port = 0;
  std::uint16_t lcr_port = 0;
  std::uint16_t mcr_port = 0;
  std::uint16_t lsr_port = 0;
  std::uint16_t msr_port = 0;

  std::uint16_t vector = 0;
  platform::InterruptHandler saved_vector = nullptr;  // null: there was none
  std::uint8_t mask_before_hook = 0;
  std::uint8_t saved_pic_mask = 0;
  std::uint8_t saved_ier = 0;
  std::uint8_t saved_lcr = 0;
  std::uint8_t saved_mcr = 0;

  std::uint8_t* rx_buffer = nullptr;  // the caller's storage
  std::uint16_t rx_mask = 0;
  std::atomic<std::uint16_t> rx_head{0};
  std::atomic<std::uint16_t> rx_tail{0};
  std::atomic<std::uint16_t> rx_count{0};  // may grow past the ring size

  std::uint8_t* tx_buffer = nullptr;
  std::uint16_t tx_mask = 0;
  std::uint16_t tx_head = 0;
  std::uint16_t tx_tail = 0;

  // BIOS data area offsets (segment 0040h) of the keyboard ring's words.
  std::uint16_t kbd_head = 0;
  std::uint16_t kbd_tail = 0;
};

static_assert(std::atomic<std::uint16_t>::is_always_lock_free,
              "fields shared with serial_isr must be indivisible 16-bit accesses");

extern SerialPort serial_port;

// ----------------------------------------------------------- serial_open

namespace serial_result {
constexpr std::int16_t opened = 1;
constexpr std::int16_t bad_rx_ring = -1;
constexpr std::int16_t bad_tx_ring = -2;
constexpr std::int16_t bad_port = -3;
constexpr std::int16_t bad_parity = -4;
constexpr std::int16_t bad_data_bits = -5;
constexpr std::int16_t bad_stop_bits = -6;
constexpr std::int16_t bad_baud = -7;
// serial_put / serial_get
constexpr std::int16_t sent = 0;
constexpr std::int16_t not_open = -1;
constexpr std::int16_t timed_out = -2;
}  // namespace serial_result

// The 8250 and the master 8259, as the PC has them.
namespace uart = platform::uart;
namespace pic = platform::pic;

// Both waits of serial_put and serial_get.
constexpr std::int32_t serial_wait_ticks = 10;

struct BaudEntry {
  std::int32_t speed;
  std::uint16_t divisor;  // 115200 / speed, whole part; UART clock 1.8432 MHz
};

constexpr std::array<BaudEntry, 12> baud_table{{
    {110, 1047},
    {300, 384},
    {600, 192},
    {1200, 96},
    {2400, 48},
    {4800, 24},
    {9600, 12},
    {10400, 11},
    {19200, 6},
    {38400, 3},
    {57600, 2},
    {115200, 1},
}};

constexpr bool divisors_match_speeds() {
  for (const BaudEntry& e : baud_table)
    if (e.divisor != 115200 / e.speed) return false;
  return true;
}
static_assert(divisors_match_speeds(), "a divisor is the whole part of 115200 / speed");

struct LineCode {
  char name;
  std::uint8_t lcr_bits;
};

constexpr std::array<LineCode, 5> parity_table{
    {{'N', 0x00}, {'O', 0x08}, {'E', 0x18}, {'M', 0x28}, {'S', 0x38}}};
constexpr std::array<LineCode, 2> data_bits_table{{{'7', 0x02}, {'8', 0x03}}};
constexpr std::array<LineCode, 2> stop_bits_table{{{'1', 0x00}, {'2', 0x04}}};

template <std::size_t N>
constexpr std::optional<std::uint8_t> line_code(const std::array<LineCode, N>& table, char name) {
  for (const LineCode& c : table)
    if (c.name == name) return c.lcr_bits;
  return std::nullopt;
}

constexpr std::optional<std::uint16_t> baud_divisor(std::int32_t speed) {
  for (const BaudEntry& e : baud_table)
    if (e.speed == speed) return e.divisor;
  return std::nullopt;
}

// Where each port is found and which 8259 line it uses. The third and fourth
// ports take another line when their BIOS word holds a particular value.
struct PortWiring {
  std::uint16_t bios_offset;   // word in the BIOS serial-port table
  std::uint16_t default_base;  // when that word is 0
  std::uint8_t line;
  bool has_special_word;
  std::uint16_t special_word;
  std::uint8_t special_line;
};

constexpr std::array<PortWiring, 4> port_table{{
    {0x0000, 0x3F8, 4, false, 0, 0},
    {0x0002, 0x2F8, 3, false, 0, 0},
    {0x0004, 0x3E8, 4, true, 0x3220, 3},
    {0x0006, 0x2E8, 3, true, 0x3228, 4},
}};

constexpr std::uint16_t port_base(std::size_t index, std::uint16_t bios_word) {
  return bios_word != 0 ? bios_word : port_table[index].default_base;
}

constexpr std::uint8_t port_line(std::size_t index, std::uint16_t bios_word) {
  const PortWiring& w = port_table[index];
  return w.has_special_word && bios_word == w.special_word ? w.special_line : w.line;
}

// Line n of the master 8259 is vector 08h + n and mask bit 1 << n.
constexpr std::size_t pic_lines = pic::lines;
constexpr std::array<std::uint8_t, pic_lines> irq_vector_table{0x08, 0x09, 0x0A, 0x0B,
                                                               0x0C, 0x0D, 0x0E, 0x0F};
constexpr std::array<std::uint8_t, pic_lines> irq_mask_table{0x01, 0x02, 0x04, 0x08,
                                                             0x10, 0x20, 0x40, 0x80};

constexpr bool irq_tables_match_pic() {
  for (std::size_t n = 0; n < pic_lines; ++n)
    if (irq_vector_table[n] != pic::first_vector + n || irq_mask_table[n] != 1u << n) return false;
  return true;
}
static_assert(irq_tables_match_pic(), "line n is vector 08h + n and mask bit 1 << n");

// ------------------------------------------------------------------ link

constexpr std::uint16_t link_rx_size = 1024;
constexpr std::uint16_t link_tx_size = 256;
extern std::uint8_t link_rx_buffer[link_rx_size];
extern std::uint8_t link_tx_buffer[link_tx_size];

// The first port, 0 to 3, that the BIOS serial-port table holds; -1 if none.
std::int16_t link_first_present_port();

}  // namespace varnix
