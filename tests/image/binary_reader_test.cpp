/*
 * Loads raw binary files into the 64 KiB memory image and checks the bytes, the running total and
 * the message on the screen together. A test writes a file under a lower-case name, loads it by
 * its upper-case name at a start address, and compares the image with one built by place() on
 * erased memory. The image and its totals live in the shared memory_image, so loads within one
 * test build on each other. Addresses wrap at 16 bits, and so does the count, which is why sizes
 * near 65536 have cases of their own.
 */
#include <cctype>

#include "image_fixture.h"
#include "platform/platform.h"

namespace varnix::test {
namespace {

// One file size and start address with the results expected of them. The text in what is turned
// into the test's name below, so it must stay unique after that change.
struct BinaryCase {
  const char* what;
  std::size_t size;
  std::uint16_t address;
  std::uint16_t count;    // the file's count: its size in 16 bits
  const char* announced;  // the address as the message shows it
};
void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.what; }

class BinaryPlacement : public ImageTest, public ::testing::WithParamInterface<BinaryCase> {};

// The count is compared in 16 bits: a file of 65536 bytes fills the image and still reports 0.
TEST_P(BinaryPlacement, PlacesEveryByteAtItsWrappedAddress) {
  const BinaryCase& c = GetParam();
  const Bytes content = pattern_bytes(c.size);
  write_file("prog.bin", content);

  ASSERT_EQ(image_load_binary("PROG.BIN", c.address), 0);

  Bytes expected = erased_image();
  place(expected, content, c.address);
  EXPECT_EQ(image(), expected);
  EXPECT_EQ(memory_image.loaded_total, c.count);
  EXPECT_EQ(screen(), std::string("Подготовка бинарного файла PROG.BIN (") + c.announced +
                          ") ... закончена (" + std::to_string(c.count) + ")");
}

// The sizes 1000 and 1001 sit on both sides of a read chunk's end. The file of 7FFFh bytes at
// 8000h has its last byte at FFFEh, one short of the top address, while 32 bytes from FFF0h run
// over the top and go on at 0000h.
INSTANTIATE_TEST_SUITE_P(
    Files, BinaryPlacement,
    ::testing::Values(BinaryCase{"empty file still allocates", 0, 0x8000, 0, "8000"},
                      BinaryCase{"256 bytes at F000h", 256, 0xF000, 256, "f000"},
                      BinaryCase{"one chunk exactly", 1000, 0x0100, 1000, "100"},
                      BinaryCase{"one byte into the second chunk", 1001, 0x0000, 1001, "0"},
                      BinaryCase{"across FFFFh, its byte dropped", 32, 0xFFF0, 32, "fff0"},
                      BinaryCase{"ends on FFFEh", 0x7FFF, 0x8000, 0x7FFF, "8000"},
                      BinaryCase{"exactly 64 KiB counts 0", 65536, 0x1234, 0, "1234"}),
    [](const auto& param_info) {
      // Test names may hold only letters, digits and underscores, so the other characters are
      // replaced. The cast keeps isalnum defined for characters with negative values.
      std::string name = param_info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// 65536 bytes give every address one; one more would come round again.
TEST_F(ImageTest, OneByteMoreThanTheAddressSpaceFailsAsTooLarge) {
  write_file("prog.bin", pattern_bytes(65537));
  EXPECT_EQ(image_load_binary("PROG.BIN", 0x0000), -1);
  EXPECT_EQ(screen(), "Подготовка бинарного файла PROG.BIN (0) ... слишком большой файл");
  // The refused file leaves no image behind, not even a partly filled one.
  EXPECT_EQ(memory_image.bytes, nullptr);
}

// From FFF0h, byte 14 lands on FFFEh, byte 15 would fall on FFFFh, and byte 16 starts again at
// 0000h. The last byte, 31, is at 000Fh, so 0010h must still be erased.
TEST_F(ImageTest, WrapKeepsTheBytesAroundTheHole) {
  const Bytes content = pattern_bytes(32);
  write_file("prog.bin", content);
  ASSERT_EQ(image_load_binary("PROG.BIN", 0xFFF0), 0);
  const Bytes got = image();
  EXPECT_EQ(got[0xFFFE], content[14]);
  EXPECT_EQ(got[0x0000], content[16]);
  EXPECT_EQ(got[0x000F], content[31]);
  EXPECT_EQ(got[0x0010], 0xFF);
}

// The second file covers the last eight bytes of the first. The total is still 32, the sum of both
// file sizes, although only 24 addresses, 1000h to 1017h, were written.
TEST_F(ImageTest, LaterFileWinsWhereRangesOverlapAndTotalsAdd) {
  write_file("first.bin", Bytes(16, 0x11));
  write_file("second.bin", Bytes(16, 0x22));
  ASSERT_EQ(image_load_binary("FIRST.BIN", 0x1000), 0);
  ASSERT_EQ(image_load_binary("SECOND.BIN", 0x1008), 0);

  Bytes expected = erased_image();
  place(expected, Bytes(16, 0x11), 0x1000);
  place(expected, Bytes(16, 0x22), 0x1008);
  EXPECT_EQ(image(), expected);
  EXPECT_EQ(memory_image.loaded_total, 32);
}

// A failed open is tried both before and after a good load. The first must leave the image
// unallocated and the request for allocation standing, so that the next file can still allocate
// it; the second must not disturb the four bytes already there.
TEST_F(ImageTest, BinaryOpenFailureKeepsWhatEarlierFilesLoaded) {
  ASSERT_EQ(image_load_binary("NONE.BIN", 0x8000), -1);
  EXPECT_EQ(screen(), "Подготовка бинарного файла NONE.BIN (8000) ... Ошибка открытия");
  EXPECT_EQ(memory_image.needs_allocation, 1);
  EXPECT_EQ(memory_image.bytes, nullptr);

  write_file("prog.bin", Bytes(4, 0x5A));
  ASSERT_EQ(image_load_binary("PROG.BIN", 0x0000), 0);
  ASSERT_EQ(image_load_binary("NONE.BIN", 0x8000), -1);
  Bytes expected = erased_image();
  place(expected, Bytes(4, 0x5A), 0x0000);
  EXPECT_EQ(image(), expected);
}

// The file has no write permission, so the load must open it for reading alone.
TEST_F(ImageTest, ReadOnlyInputFileLoads) {
  write_file("rom.bin", Bytes(8, 0x42));
  std::filesystem::permissions(path("rom.bin"), std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
  EXPECT_EQ(image_load_binary("ROM.BIN", 0x0000), 0);
  EXPECT_EQ(image()[7], 0x42);
}

}  // namespace
}  // namespace varnix::test
