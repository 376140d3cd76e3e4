// What both readers do when the file, the image or the read buffer cannot be had.

#include <functional>

#include "image_fixture.h"
#include "platform/platform.h"

namespace varnix::test {
namespace {

struct Reader {
  const char* what;
  const char* file;
  std::function<std::int16_t()> load;
  const char* announce;
};

const Reader binary_reader{"binary", "prog.bin",
                           [] { return image_load_binary("PROG.BIN", 0x8000); },
                           "Подготовка бинарного файла PROG.BIN (8000) ... "};
const Reader hex_file_reader{"hex", "prog.hex", [] { return image_load_hex("PROG.HEX"); },
                             "Подготовка файла PROG.HEX ... "};

class ReaderFailure : public ImageTest, public ::testing::WithParamInterface<Reader> {
 protected:
  void SetUp() override { write_file(GetParam().file, ":0100000042BD\n"); }
  std::string no_memory() const {
    return "NO Memory! (" + std::to_string(platform::memory_free_bytes()) + ")";
  }
};

TEST_P(ReaderFailure, MissingFileAllocatesNothing) {
  std::filesystem::remove(path(GetParam().file));
  EXPECT_EQ(GetParam().load(), -1);
  EXPECT_EQ(screen(), std::string(GetParam().announce) + "Ошибка открытия");
  EXPECT_EQ(memory_image.needs_allocation, 1);
}

TEST_P(ReaderFailure, NoRoomForTheImage) {
  machine_.set_memory_limit(image_size - 1);
  EXPECT_EQ(GetParam().load(), -1);
  EXPECT_EQ(screen(), GetParam().announce + no_memory());
  EXPECT_EQ(memory_image.needs_allocation, 1);
  EXPECT_EQ(memory_image.bytes, nullptr);
}

TEST_P(ReaderFailure, NoRoomForTheReadBufferLeavesTheImageErased) {
  machine_.set_memory_limit(image_size + 999);
  EXPECT_EQ(GetParam().load(), -1);
  EXPECT_EQ(screen(), GetParam().announce + no_memory());
  EXPECT_EQ(memory_image.needs_allocation, 0);
  EXPECT_EQ(image(), erased_image());
}

// A file that can be opened but not read (a failing disk or USB stick): half
// an image must not be programmed as if it were the whole, so the load fails.
TEST_P(ReaderFailure, AReadErrorFailsTheLoad) {
  std::filesystem::remove(path(GetParam().file));
  // Reading this process's memory from address 0 fails with an I/O error.
  std::filesystem::create_symlink("/proc/self/mem", path(GetParam().file));
  const std::int32_t total_before = memory_image.loaded_total;
  EXPECT_EQ(GetParam().load(), -1);
  EXPECT_EQ(screen(), std::string(GetParam().announce) + "ошибка чтения");
  EXPECT_EQ(memory_image.loaded_total, total_before);
}

TEST_P(ReaderFailure, SilentWithoutVerbose) {
  settings.verbose = 0;
  std::filesystem::remove(path(GetParam().file));
  EXPECT_EQ(GetParam().load(), -1);
  machine_.set_memory_limit(image_size - 1);
  write_file(GetParam().file, ":0100000042BD\n");
  EXPECT_EQ(GetParam().load(), -1);
  machine_.set_memory_limit(-1);
  EXPECT_EQ(GetParam().load(), 0);
  EXPECT_EQ(screen(), "");
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderFailure, ::testing::Values(binary_reader, hex_file_reader),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace varnix::test
