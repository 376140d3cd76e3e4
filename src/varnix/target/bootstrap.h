#pragma once
// The conversation with the target's ROM bootstrap loader: the probe, the
// XOR-checked frames and the upload of the secondary loader into RAM.

#include <array>
#include <cstdint>

namespace varnix {

constexpr std::uint8_t rom_probe = 0x00;
constexpr std::uint8_t rom_probe_answer = 0x55;

enum class FrameType : std::uint8_t { Header = 0x00, Data = 0x01, Remainder = 0x02 };

enum class HeaderMode : std::uint8_t { Load = 0x00, Start = 0x01 };

// Answer bytes of the ROM loader after a frame.
constexpr std::uint8_t frame_accepted = 0x55;
constexpr std::uint8_t frame_refused_fe = 0xFE;
constexpr std::uint8_t frame_refused_ff = 0xFF;

// Results of one frame.
constexpr std::int16_t frame_ok = 0;
constexpr std::int16_t frame_answer_ff = -1;
constexpr std::int16_t frame_answer_fe = -2;
constexpr std::int16_t frame_no_answer = -3;

constexpr std::int16_t loader_block_size = 70;
// A data frame on the wire: type byte, 70 payload bytes, check byte.
constexpr std::uint8_t loader_frame_length = loader_block_size + 2;
static_assert(loader_frame_length == 0x48);

// Pauses around the probe and the upload, in milliseconds.
constexpr std::uint16_t probe_settle_ms = 100;
constexpr std::uint16_t upload_gap_ms = 20;

// One lead byte, then the data area that each read of the loader file fills.
// A remainder frame sends 70 bytes from the lead byte on, so its payload is
// 00h followed by the first 69 bytes of the data area.
struct UploadBuffer {
  std::array<std::uint8_t, 1 + loader_block_size> bytes{};
  std::uint8_t* lead() { return bytes.data(); }
  std::uint8_t* data() { return bytes.data() + 1; }
};
static_assert(sizeof(UploadBuffer) == 71);

// The answer table: a serial_get result turned into a frame result.
std::int16_t bootstrap_answer_result(std::int16_t answer);
// One header frame with the six payload bytes; the answer's result.
std::int16_t bootstrap_send_header(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2,
                                   std::uint8_t p3, std::uint8_t p4, std::uint8_t p5);
// One frame of `type` with `count` payload bytes (none when count <= 0).
std::int16_t bootstrap_send_block(std::uint8_t type, std::int16_t count,
                                  const std::uint8_t* payload);
// Bytes of the final short read (0..69) when the loader went up and was
// started, -1 when not.
std::int16_t loader_upload(const char* name, std::uint16_t offset);

}  // namespace varnix
