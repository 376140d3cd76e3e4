// The line model against timelines worked out by hand from the command
// sequences, so that a wrong overlap of echo, pause and answer shows.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bench/line_model.h"
#include "varnix/image/image.h"

namespace varnix::bench {
namespace {

constexpr Nanos ms = nanos_per_ms;
constexpr Nanos us = nanos_per_us;
// 11 bits at 57600 bit/s (divisor 2).
constexpr Nanos c = 190'972;

std::vector<std::uint8_t> image_with(const std::function<void(std::vector<std::uint8_t>&)>& fill) {
  std::vector<std::uint8_t> image(image_size, 0xFF);
  fill(image);
  return image;
}

struct WriteCase {
  const char* what;
  std::vector<std::uint8_t> image;
  Nanos turnaround;
  Nanos expected;
};

TEST(LineModel, WriteFollowsTheCommandSequences) {
  const auto one_byte = image_with([](auto& image) { image[0x8000] = 0x5A; });
  const auto four_hundred = image_with([](auto& image) {
    for (std::size_t i = 0; i < 400; ++i) image[i] = static_cast<std::uint8_t>(i % 0xFF);
  });
  const WriteCase cases[] = {
      // Erase: 02h hi lo (2c), 5 ms, 07h (c), 40 ms, FFh (c). Then 02h hi lo
      // and 2 ms, 03h 01h and 2 ms, 09h and 2 ms, with each command's last
      // character under its pause; the data byte's 500 us covers its echo and
      // both answers (2c); then the block delay.
      {"one byte after a sector erase", one_byte, 0, 7 * c + 57 * ms + 500 * us},
      // With 1 ms of turnaround the erase's FFh and the length answer come
      // late: the answer, not the 500 us, ends the data.
      {"one byte, 1 ms turnaround", one_byte, 1 * ms, 9 * c + 59 * ms},
      // 199 bytes at 0000h with erase, address and length; 199 at 00C7h with
      // neither; 2 at 018Eh with both again.
      {"400 bytes in three blocks", four_hundred, 0, 10 * c + 277 * ms},
  };
  for (const WriteCase& w : cases) {
    LineModel line = line_at(57600, w.turnaround);
    EXPECT_EQ(line.character, c);
    EXPECT_EQ(write_minimum(w.image, line), w.expected) << w.what;
  }
}

TEST(LineModel, NothingToWriteTakesNoTime) {
  const std::vector<std::uint8_t> erased(image_size, 0xFF);
  EXPECT_EQ(write_minimum(erased, line_at(57600)), 0);
}

TEST(LineModel, ReadBlockWaitsForAllItsAnswers) {
  // Per block: 03h 80h (c under the pause), 5 ms, 02h hi lo (2c), 5 ms, 04h,
  // 128 answers (129c after 04h starts), 5 ms; 512 blocks reach FFFFh.
  EXPECT_EQ(read_minimum(line_at(57600)), 512 * (132 * c + 15 * ms));
}

TEST(LineModel, CompareReadsEachBlockInCommandsOfUpTo128Bytes) {
  // 300 bytes without FFh are two blocks (199 and 101 bytes) and one
  // stretch, read as 128, 128 and 44 bytes, each as a read-back block is; a
  // lone byte is one read of one byte.
  const auto stretch = image_with([](auto& image) {
    for (std::size_t i = 0; i < 300; ++i) image[i] = 0x11;
    image[0x8000] = 0x5A;
  });
  EXPECT_EQ(compare_minimum(stretch, line_at(57600)), (132 + 132 + 48 + 5) * c + 4 * 15 * ms);
}

}  // namespace
}  // namespace varnix::bench
