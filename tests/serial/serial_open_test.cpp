/*
 * Drives serial_open and serial_close on a virtual PC and compares what they leave in the UART,
 * the interrupt mask, the vector table and the global serial_port record with expected values.
 * Most tests are tables whose case structs hold the arguments next to the results they must give.
 * Snapshots from port_state, taken before an open, are the measure for a refused open and for a
 * close. The ScriptedLine records the settings that reach the wire, so a speed or format is also
 * checked as the device sees it. Since serial_port is global, the fixture resets the serial
 * records before each test.
 */
#include <cstdio>
#include <string>

#include "tests/serial/serial_fixture.h"

namespace varnix::testing {
namespace {

// The defaults form a valid call, so a case names just the arguments it spoils. Designated
// initializers must follow the order of these fields.
struct OpenArgs {
  std::uint16_t rx_size = 1024;
  bool rx_null = false;
  std::uint16_t tx_size = 256;
  bool tx_null = false;
  char port = '2';
  char parity = 'N';
  char data_bits = '8';
  char stop_bits = '2';
  std::int32_t baud = 57600;
};

// A positive result is a successful open; a negative one tells which argument was refused.
struct OpenCase {
  const char* name;
  OpenArgs args;
  std::int16_t result;
};
// GoogleTest finds PrintTo by the argument's namespace and shows its text in place of the raw
// bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class SerialOpenChecks : public SerialTest, public ::testing::WithParamInterface<OpenCase> {};

// The rings are made exactly as large as the case says, and a null flag replaces the pointer
// alone, so a bad size and a missing buffer are tested apart.
TEST_P(SerialOpenChecks, ReturnsTheFirstFailingCheckAndTouchesNoHardware) {
  const OpenArgs& a = GetParam().args;
  std::vector<std::uint8_t> rx_ring(a.rx_size), tx_ring(a.tx_size);
  const PortState before = port_state(com2_base, com2_vector);

  const std::int16_t result = serial_open(a.port, -1, a.baud, a.parity, a.data_bits, a.stop_bits,
                                          a.rx_size, a.rx_null ? nullptr : rx_ring.data(),
                                          a.tx_size, a.tx_null ? nullptr : tx_ring.data(), 1);

  EXPECT_EQ(result, GetParam().result);
  // "TxOfOneByte" is a valid call, as 1 is a power of two, and it does change the port; the
  // untouched state is expected from refusals only.
  if (result < 0) {
    EXPECT_EQ(port_state(com2_base, com2_vector), before);
    EXPECT_TRUE(line->configurations.empty());
    EXPECT_EQ(serial_port.is_open, 0);
  }
}

// The last five cases spoil two arguments at once and expect the code of the earlier check. With a
// receive size of 1000 and port '5' the result is -1, not -3. Reordering the checks in serial_open
// would change these results even though the same calls still fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialOpenChecks,
    ::testing::Values(
        OpenCase{"RxNotPowerOfTwo", {.rx_size = 1000}, -1}, OpenCase{"RxZero", {.rx_size = 0}, -1},
        OpenCase{"RxNull", {.rx_null = true}, -1},
        OpenCase{"TxNotPowerOfTwo", {.tx_size = 200}, -2},
        OpenCase{"TxNull", {.tx_null = true}, -2}, OpenCase{"TxOfOneByte", {.tx_size = 1}, 1},
        OpenCase{"PortZero", {.port = '0'}, -3}, OpenCase{"PortFive", {.port = '5'}, -3},
        OpenCase{"LowerCaseParity", {.parity = 'n'}, -4},
        OpenCase{"SixDataBits", {.data_bits = '6'}, -5},
        OpenCase{"ThreeStopBits", {.stop_bits = '3'}, -6},
        OpenCase{"SpeedNotInTable", {.baud = 150}, -7},
        OpenCase{"RxCheckedBeforePort", {.rx_size = 1000, .port = '5'}, -1},
        OpenCase{"TxCheckedBeforeParity", {.tx_size = 3, .parity = 'x'}, -2},
        OpenCase{"PortCheckedBeforeSpeed", {.port = '9', .baud = 1}, -3},
        OpenCase{"ParityCheckedBeforeDataBits", {.parity = 'x', .data_bits = 'x'}, -4},
        OpenCase{"StopBitsCheckedBeforeSpeed", {.stop_bits = 'x', .baud = 1}, -6}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The divisor is 115200 / baud with the fraction dropped: 115200 / 110 = 1047.27 gives 1047, and
// 115200 / 10400 = 11.08 gives 11.
struct SpeedCase {
  std::int32_t baud;
  std::uint16_t divisor;
};
// Test names may hold only letters, digits and underscores and must differ within a suite, so the
// name is built from the numbers: 9600_bits_per_s_divisor_12.
std::string name_of(const SpeedCase& c) {
  return std::to_string(c.baud) + "_bits_per_s_divisor_" + std::to_string(c.divisor);
}
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << name_of(c); }

class SerialOpenSpeed : public SerialTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SerialOpenSpeed, ProgramsTheDivisorLatch) {
  ASSERT_EQ(open('2', GetParam().baud), 1);
  ASSERT_FALSE(line->configurations.empty());
  EXPECT_EQ(line->current().divisor, GetParam().divisor);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialOpenSpeed,
                         ::testing::Values(SpeedCase{110, 1047}, SpeedCase{300, 384},
                                           SpeedCase{600, 192}, SpeedCase{1200, 96},
                                           SpeedCase{2400, 48}, SpeedCase{4800, 24},
                                           SpeedCase{9600, 12}, SpeedCase{10400, 11},
                                           SpeedCase{19200, 6}, SpeedCase{38400, 3},
                                           SpeedCase{57600, 2}, SpeedCase{115200, 1}),
                         [](const auto& param_info) { return name_of(param_info.param); });

// The first three fields go to serial_open, `lcr` is the register value they must produce, and the
// rest is how the line must understand that value.
struct FormatCase {
  char parity;
  char data_bits;
  char stop_bits;
  std::uint8_t lcr;
  platform::Parity line_parity;
  std::uint8_t line_data_bits;
  std::uint8_t line_stop_bits;
};
// Gives names such as 8N2_lcr_07, with the usual short form of the format first.
std::string name_of(const FormatCase& c) {
  char lcr[8];
  std::snprintf(lcr, sizeof lcr, "%02X", static_cast<unsigned>(c.lcr));
  return std::string{c.data_bits, c.parity, c.stop_bits} + "_lcr_" + lcr;
}
void PrintTo(const FormatCase& c, std::ostream* os) { *os << name_of(c); }

class SerialOpenFormat : public SerialTest, public ::testing::WithParamInterface<FormatCase> {};

// Checks the format twice: as the register reads back and as the UART passed it to the line. The
// read also shows that the divisor latch bit, 80h, was cleared again after the speed was set.
TEST_P(SerialOpenFormat, WritesTheLineControlValue) {
  const FormatCase& c = GetParam();
  ASSERT_EQ(open('2', 9600, -1, 1, c.parity, c.data_bits, c.stop_bits), 1);
  EXPECT_EQ(platform::port_in(com2_base + uart::lcr), c.lcr);
  const platform::LineSettings s = line->current();
  EXPECT_EQ(s.parity, c.line_parity);
  EXPECT_EQ(s.data_bits, c.line_data_bits);
  EXPECT_EQ(s.stop_bits, c.line_stop_bits);
}

// The value adds up from the UART's bits: 02h or 03h for 7 or 8 data bits, 04h for two stop bits,
// 08h for parity on, 10h for even and 20h for fixed parity. So 7 bits, Space and two stop bits
// give 02h + 04h + 08h + 10h + 20h = 3Eh.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialOpenFormat,
    ::testing::Values(FormatCase{'N', '8', '2', 0x07, platform::Parity::None, 8, 2},
                      FormatCase{'M', '8', '1', 0x2B, platform::Parity::Mark, 8, 1},
                      FormatCase{'S', '7', '2', 0x3E, platform::Parity::Space, 7, 2},
                      FormatCase{'E', '7', '1', 0x1A, platform::Parity::Even, 7, 1},
                      FormatCase{'O', '8', '1', 0x0B, platform::Parity::Odd, 8, 1}),
    [](const auto& param_info) { return name_of(param_info.param); });

struct LineCase {
  std::int16_t irq;
  std::uint8_t vector;
  std::uint8_t mask_bit;
};
// A negative irq gets a word, because a minus sign is not allowed in a test name. The vector is
// printed in decimal, so 0Bh appears as 11.
std::string name_of(const LineCase& c) {
  const std::string given = c.irq < 0 ? "own_line" : "irq_" + std::to_string(c.irq);
  return given + "_vector_" + std::to_string(c.vector);
}
void PrintTo(const LineCase& c, std::ostream* os) { *os << name_of(c); }

class SerialOpenLine : public SerialTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialOpenLine, HooksTheVectorAndUnmasksOnlyItsLine) {
  const LineCase& c = GetParam();
  // The line is masked first, so that the open has a bit to clear. Were it clear already, the
  // comparison below would pass even if serial_open never touched the mask.
  const std::uint8_t mask = platform::port_in(pic::mask_port) | c.mask_bit;
  platform::port_out(pic::mask_port, mask);
  const platform::InterruptHandler previous = platform::vector_get(c.vector);

  ASSERT_EQ(open('2', 57600, c.irq), 1);
  EXPECT_EQ(serial_port.vector, c.vector);
  EXPECT_EQ(platform::vector_get(c.vector), &serial_isr);
  // Comparing the whole mask also proves that the other seven lines were left alone.
  EXPECT_EQ(platform::port_in(pic::mask_port), mask & ~c.mask_bit);

  serial_close();
  EXPECT_EQ(platform::vector_get(c.vector), previous);
  EXPECT_EQ(platform::port_in(pic::mask_port), mask);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialOpenLine,
                         ::testing::Values(LineCase{-1, 0x0B, 0x08},  // the port's own line 3
                                           LineCase{0, 0x08, 0x01}, LineCase{7, 0x0F, 0x80},
                                           LineCase{8, 0x0B, 0x08}, LineCase{9, 0x0B, 0x08}),
                         [](const auto& param_info) { return name_of(param_info.param); });

// `index` counts ports from 0 while the test name counts from 1, so index 2 with word 3220h is
// named com3_bios_word_3220.
struct WiringCase {
  std::size_t index;
  std::uint16_t bios_word;
  std::uint16_t base;
  std::uint8_t line;
};
std::string name_of(const WiringCase& c) {
  char word[8];
  std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(c.bios_word));
  return "com" + std::to_string(c.index + 1) + "_bios_word_" + word;
}
void PrintTo(const WiringCase& c, std::ostream* os) { *os << name_of(c); }

// Needs no virtual PC: the BIOS word is passed in as an argument, so the rule is tested without a
// machine.
class PortWiringRule : public ::testing::TestWithParam<WiringCase> {};

TEST_P(PortWiringRule, BaseAndLineFollowTheBiosWord) {
  const WiringCase& c = GetParam();
  EXPECT_EQ(port_base(c.index, c.bios_word), c.base);
  EXPECT_EQ(port_line(c.index, c.bios_word), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortWiringRule,
    ::testing::Values(WiringCase{0, 0, 0x3F8, 4}, WiringCase{1, 0, 0x2F8, 3},
                      WiringCase{1, 0x2F8, 0x2F8, 3}, WiringCase{2, 0x3220, 0x3220, 3},
                      WiringCase{2, 0x3E8, 0x3E8, 4}, WiringCase{2, 0, 0x3E8, 4},
                      WiringCase{3, 0x3228, 0x3228, 4}, WiringCase{3, 0x2E8, 0x2E8, 3},
                      WiringCase{3, 0, 0x2E8, 3}),
    [](const auto& param_info) { return name_of(param_info.param); });

TEST_F(SerialMachineTest, ThirdAndFourthPortsTakeTheirLinesFromTheBiosTable) {
  attach(2);
  attach(3);
  ASSERT_EQ(open('3'), 1);
  EXPECT_EQ(serial_port.data_port, 0x3E8);
  EXPECT_EQ(serial_port.vector, 0x0C);
  ASSERT_EQ(open('4'), 1);
  EXPECT_EQ(serial_port.data_port, 0x2E8);
  EXPECT_EQ(serial_port.vector, 0x0B);
}

// An open does not probe for a UART: it succeeds at an address where nothing is attached, and the
// absence shows only when serial_get returns -2. The tick hook is installed here because this
// fixture, unlike SerialTest, does not do it.
TEST_F(SerialMachineTest, MissingSecondPortOpensAtItsDefaultBaseAndTimesOut) {
  timer_hook_install();
  ASSERT_EQ(open('2'), 1);
  EXPECT_EQ(serial_port.data_port, 0x2F8);
  EXPECT_EQ(serial_port.msr_port, 0x2FE);
  EXPECT_EQ(serial_get(), -2);
}

TEST_F(SerialTest, ProgramsTheUartForReceivedDataOnly) {
  // RTS is set and DTR left clear, so that an open which forced either line, up or down, would be
  // noticed.
  platform::port_out(com2_base + uart::mcr, uart::mcr_rts);
  ASSERT_EQ(open('2'), 1);
  EXPECT_EQ(platform::port_in(com2_base + uart::ier), uart::ier_rda);
  EXPECT_EQ(platform::port_in(com2_base + uart::mcr), uart::mcr_rts | uart::mcr_out2)
      << "OUT2 on, DTR and RTS as they were";
  EXPECT_EQ(serial_port.kbd_head, 0x001A);
  EXPECT_EQ(serial_port.kbd_tail, 0x001C);
}

// The second open is tried with a valid speed and with one that is refused with -7.
struct ReopenCase {
  const char* name;
  std::int32_t second_baud;
  std::int16_t second_result;
};
void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.name; }

class SerialReopen : public SerialTest, public ::testing::WithParamInterface<ReopenCase> {};

// There is one serial_port record, so opening a port must first release the one it holds. That
// holds even when the new open is then refused.
TEST_P(SerialReopen, PutsTheFirstPortBackBeforeTheSecondOpen) {
  attach(0);
  const PortState com1_before = port_state(com1_base, com1_vector);
  ASSERT_EQ(open('1'), 1);
  // Makes sure the first open changed something; otherwise the final comparison would prove
  // nothing.
  ASSERT_NE(port_state(com1_base, com1_vector), com1_before);

  EXPECT_EQ(open('2', GetParam().second_baud), GetParam().second_result);
  PortState com1_after = port_state(com1_base, com1_vector);
  if (GetParam().second_result > 0) {
    EXPECT_EQ(platform::vector_get(com2_vector), &serial_isr);
    EXPECT_EQ(com1_after.pic_mask & 0x08, 0) << "the second port's line is unmasked";
    // Both ports share one mask register, and COM2 has just cleared bit 08h in it. That bit is
    // taken from the earlier snapshot before comparing: with B8h before and B0h after, the result
    // is B8h again and the states match. After a refused open no such allowance is made.
    com1_after.pic_mask =
        static_cast<std::uint8_t>((com1_after.pic_mask & ~0x08) | (com1_before.pic_mask & 0x08));
  }
  EXPECT_EQ(com1_after, com1_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialReopen,
                         ::testing::Values(ReopenCase{"SecondOpens", 57600, 1},
                                           ReopenCase{"SecondFails", 150, -7}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// PortState holds no divisor, so the snapshots can be equal while the line still runs at 115200 /
// 9600 = 12.
TEST_F(SerialTest, CloseRestoresTheRegistersButKeepsTheSpeed) {
  const PortState before = port_state(com2_base, com2_vector);
  ASSERT_EQ(open('2', 9600), 1);
  serial_close();
  EXPECT_EQ(port_state(com2_base, com2_vector), before);
  EXPECT_EQ(line->current().divisor, 12);
  EXPECT_EQ(serial_port.is_open, 0);
}

// The record still holds the values saved at the open, and a second restore would write them over
// whatever was set in between.
TEST_F(SerialTest, SecondCloseDoesNothing) {
  ASSERT_EQ(open('2'), 1);
  serial_close();
  // Whatever the program did since must stay as it is.
  platform::port_out(pic::mask_port, 0x5A);
  platform::port_out(com2_base + uart::mcr, uart::mcr_dtr);
  // Any handler other than serial_isr and the saved one would do here; it only has to survive the
  // second close.
  platform::vector_set(com2_vector, &tick_handler);
  const PortState after_first = port_state(com2_base, com2_vector);
  serial_close();
  EXPECT_EQ(port_state(com2_base, com2_vector), after_first);
}

}  // namespace
}  // namespace varnix::testing
