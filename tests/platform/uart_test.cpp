// The 8250/16450 model on COM2 (2F8h, IRQ3, vector 0Bh) with a scripted line.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine_fixture.h"
#include "uart_test_line.h"

namespace varnix::platform::testing {
namespace {

constexpr Nanos ms = 1'000'000;
constexpr Nanos us = 1'000;
constexpr std::uint16_t base = 0x2F8;
// Read, thr_port gives the received byte; with bit 7 of LCR (DLAB) set, base + 0 and base + 1
// reach the divisor latch instead.
constexpr std::uint16_t thr_port = base + 0, ier_port = base + 1, iir_port = base + 2,
                        lcr_port = base + 3, mcr_port = base + 4, lsr_port = base + 5;

class UartTest : public MachineTest {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<ScriptedLine>();
    line = backend.get();
    machine.attach_serial(1, std::move(backend));
  }
  // 57600 bit/s, 8 data bits, no parity, 2 stop bits: 11 bits a character.
  void program_57600_8n2() {
    // LCR 80h opens the divisor latch, 0002h gives 115200 / 2 = 57600, and 07h (8 data bits, 2
    // stop bits) closes it again, returning offsets 0 and 1 to data and IER.
    port_out(lcr_port, 0x80);
    port_out(base + 0, 0x02);
    port_out(base + 1, 0x00);
    port_out(lcr_port, 0x07);
  }
  ScriptedLine* line = nullptr;
};

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOneWithDlab) {
  program_57600_8n2();
  port_out(ier_port, 0xFF);
  EXPECT_EQ(port_in(ier_port), 0x0F) << "IER keeps its four enable bits";
  port_out(thr_port, 0x5A);
  ASSERT_EQ(line->sent.size(), 1u);
  EXPECT_EQ(line->sent[0].byte, 0x5A);

  port_out(lcr_port, 0x87);
  EXPECT_EQ(port_in(base + 0), 0x02);
  EXPECT_EQ(port_in(base + 1), 0x00);
  port_out(lcr_port, 0x07);
  EXPECT_EQ(line->sent.size(), 1u) << "a DLL write sends nothing";
}

TEST_F(UartTest, BackendHearsOfTheFormatOnceTheDivisorIsSet) {
  program_57600_8n2();
  ASSERT_EQ(line->configs.size(), 1u);
  // The reference is used only before the loop below, whose new entries can move the vector's
  // storage.
  const LineSettings& s = line->configs[0];
  EXPECT_EQ(s.divisor, 2);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, Parity::None);
  EXPECT_EQ(s.stop_bits, 2);
  port_out(lcr_port, 0x07);
  EXPECT_EQ(line->configs.size(), 1u) << "the same format again is no change";

  struct Case {
    std::uint8_t lcr;
    std::uint8_t data_bits;
    Parity parity;
    std::uint8_t stop_bits;
  };
  // LCR bits 0-1 hold the data bits less 5, bit 2 the second stop bit, bits 3-5 the parity: 3Fh is
  // 8 bits, 2 stop, space. Each case differs from the format before it, so a missed configure
  // shows up in back().
  for (Case c : {Case{0x0B, 8, Parity::Odd, 1}, Case{0x1B, 8, Parity::Even, 1},
                 Case{0x2B, 8, Parity::Mark, 1}, Case{0x3F, 8, Parity::Space, 2},
                 Case{0x02, 7, Parity::None, 1}}) {
    port_out(lcr_port, c.lcr);
    const LineSettings& got = line->configs.back();
    EXPECT_EQ(got.data_bits, c.data_bits) << std::hex << int(c.lcr);
    EXPECT_EQ(got.parity, c.parity) << std::hex << int(c.lcr);
    EXPECT_EQ(got.stop_bits, c.stop_bits) << std::hex << int(c.lcr);
    EXPECT_EQ(got.divisor, 2);
  }
}

TEST_F(UartTest, ModemLinesReachTheBackendOnlyWhenDtrOrRtsChange) {
  port_out(mcr_port, 0x08);  // OUT2 alone
  EXPECT_TRUE(line->modem.empty());
  // DTR is bit 0 and RTS bit 1: 09h raises DTR, 0Bh adds RTS, its repeat changes nothing, and 08h
  // drops both, so five writes leave three entries.
  port_out(mcr_port, 0x09);
  port_out(mcr_port, 0x0B);
  port_out(mcr_port, 0x0B);
  port_out(mcr_port, 0x08);
  using Lines = std::vector<std::pair<bool, bool>>;
  EXPECT_EQ(line->modem, (Lines{{true, false}, {true, true}, {false, false}}));
}

TEST_F(UartTest, TransmitterTakesOneCharacterTimePerByte) {
  program_57600_8n2();
  // A bit lasts divisor / 115200 s; the integer division cuts the result down to 190972 ns.
  const Nanos character = 11 * 2 * 1'000'000'000LL / 115200;  // 190.97 us
  port_out(thr_port, 0x11);
  const Nanos t0 = machine.now();
  // LSR bit 5 is THR empty, bit 6 the whole transmitter empty. The first byte moves on to the
  // shift register at once; the second then waits in THR and has not reached the backend yet.
  EXPECT_EQ(port_in(lsr_port) & 0x60, 0x20) << "THR empty at once, shift register busy";
  port_out(thr_port, 0x22);
  EXPECT_EQ(port_in(lsr_port) & 0x60, 0x00);
  ASSERT_EQ(line->sent.size(), 1u);
  EXPECT_EQ(line->sent[0].start, t0);
  EXPECT_EQ(line->sent[0].end, t0 + character);

  // The port read itself takes machine time, so stopping 2 us early keeps it ahead of the edge.
  run_to(t0 + character - 2 * us);
  EXPECT_EQ(port_in(lsr_port) & 0x60, 0x00);  // read 1 us before the stop bit ends
  run_to(t0 + character);
  EXPECT_EQ(port_in(lsr_port) & 0x60, 0x20);
  ASSERT_EQ(line->sent.size(), 2u);
  EXPECT_EQ(line->sent[1].start, t0 + character) << "the second byte follows back to back";

  run_to(t0 + 2 * character - 2 * us);
  EXPECT_EQ(port_in(lsr_port) & 0x60, 0x20);
  run_to(t0 + 2 * character);
  EXPECT_EQ(port_in(lsr_port) & 0x60, 0x60);
}

TEST_F(UartTest, InterruptIdentificationInPriorityOrder) {
  program_57600_8n2();
  for (int i = 0; i <= 4096; ++i) line->arrive(1 * ms, static_cast<std::uint8_t>(i));
  port_out(ier_port, 0x07);  // line status, received data, THR empty
  run_to(2 * ms);

  EXPECT_EQ(port_in(iir_port), 0x06) << "overrun: the 4097th byte found the FIFO full";
  EXPECT_EQ(port_in(lsr_port) & 0x03, 0x03);
  EXPECT_EQ(port_in(iir_port), 0x04) << "reading LSR cleared the overrun";
  // The dropped byte is number 4096, stored as 00h. Had it overwritten the newest one, the last
  // read here would give 00h, not FFh.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(port_in(thr_port), i & 0xFF);
  EXPECT_EQ(port_in(lsr_port) & 0x01, 0x00);
  EXPECT_EQ(port_in(iir_port), 0x02);
  EXPECT_EQ(port_in(iir_port), 0x01) << "reading IIR acknowledged THR empty";
}

// Serial handler of these tests: when it ran and what it drained.
std::vector<Nanos> isr_times;
// Globals, since the handler takes no arguments; they outlive a test, so each test that uses them
// clears them first.
std::vector<std::uint8_t> isr_bytes;
void test_isr() {
  // The time is taken before the port accesses, which advance the clock.
  isr_times.push_back(bound_machine().now());
  while (port_in(iir_port) == 0x04)
    while (port_in(lsr_port) & 0x01) isr_bytes.push_back(port_in(thr_port));
  port_out(pic::command_port, pic::eoi_nonspecific);
}

struct IrqGates {
  const char* name;
  bool out2;
  bool ier_rda;
  bool unmasked;
};
void PrintTo(const IrqGates& c, std::ostream* os) { *os << c.name; }

class UartIrqTest : public UartTest, public ::testing::WithParamInterface<IrqGates> {};

TEST_P(UartIrqTest, ReceivedByteReachesVector0BhOnlyWhenEveryGateIsOpen) {
  isr_times.clear();
  isr_bytes.clear();
  const IrqGates w = GetParam();
  const bool delivered = w.out2 && w.ier_rda && w.unmasked;
  program_57600_8n2();
  vector_set(0x0B, test_isr);
  port_out(mcr_port, w.out2 ? 0x0B : 0x03);
  port_out(ier_port, w.ier_rda ? 0x01 : 0x00);
  if (w.unmasked)
    port_out(pic::mask_port, static_cast<std::uint8_t>(port_in(pic::mask_port) & ~0x08));
  const Nanos arrival = 2 * ms + 500 * us;
  line->arrive(arrival, 0xA5);
  // 191 us is just over the 190.97 us character time, so the second byte comes about as soon as a
  // real line could bring it.
  line->arrive(arrival + 191 * us, 0x5A);

  delay_ms(5);
  if (delivered) {
    ASSERT_EQ(isr_times.size(), 2u);
    EXPECT_EQ(isr_times[0], arrival) << "the interrupt falls when the byte arrives";
    EXPECT_EQ(isr_times[1], arrival + 191 * us);
    EXPECT_EQ(isr_bytes, (std::vector<std::uint8_t>{0xA5, 0x5A}));
  } else {
    EXPECT_TRUE(isr_times.empty());
    EXPECT_EQ(port_in(lsr_port) & 0x01, 0x01) << "the bytes wait in the UART";
  }
}

// Each row after the first closes just one gate, so a failure names the gate that leaked.
INSTANTIATE_TEST_SUITE_P(Gates, UartIrqTest,
                         ::testing::Values(IrqGates{"AllOpen", true, true, true},
                                           IrqGates{"NoOut2", false, true, true},
                                           IrqGates{"NoIerBit0", true, false, true},
                                           IrqGates{"LineMasked", true, true, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(UartTest, SerialLineWaitsWhileTheTimerIsInService) {
  isr_times.clear();
  isr_bytes.clear();
  program_57600_8n2();
  vector_set(0x0B, test_isr);
  port_out(mcr_port, 0x0B);
  port_out(ier_port, 0x01);
  port_out(pic::mask_port, static_cast<std::uint8_t>(port_in(pic::mask_port) & ~0x08));
  vector_set(0x08, [] {});  // a timer handler that never sends EOI
  line->arrive(60 * ms, 0x42);
  delay_ms(100);
  EXPECT_TRUE(isr_times.empty()) << "line 0 in service blocks line 3";
  port_out(pic::command_port, pic::eoi_nonspecific);
  ASSERT_EQ(isr_times.size(), 1u);
  EXPECT_EQ(isr_bytes, (std::vector<std::uint8_t>{0x42}));
}

}  // namespace
}  // namespace varnix::platform::testing
