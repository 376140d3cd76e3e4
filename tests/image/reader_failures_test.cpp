// What both readers do when the file, the image or the read buffer cannot be had.

#include <gmock/gmock.h>

#include <cctype>
#include <functional>

#include "image_fixture.h"
#include "platform/platform.h"
#include "tests/support/test_host.h"

using ::testing::ElementsAre;

namespace varnix::test {
namespace {

struct Reader {
  const char* what;
  const char* file;
  std::function<std::int16_t()> load;
  const char* announce;
};
void PrintTo(const Reader& c, std::ostream* os) { *os << c.what; }

const Reader binary_reader{"binary", "prog.bin",
                           [] { return image_load_binary("PROG.BIN", 0x8000); },
                           "Подготовка бинарного файла PROG.BIN (8000) ... "};
const Reader hex_file_reader{"hex", "prog.hex", [] { return image_load_hex("PROG.HEX"); },
                             "Подготовка файла PROG.HEX ... "};

std::string upper(std::string name) {
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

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

TEST_P(ReaderFailure, AFileThatCannotBeOpenedSaysWhyOnTheHostsSide) {
  std::filesystem::remove(path(GetParam().file));
  EXPECT_EQ(GetParam().load(), -1);
  EXPECT_THAT(machine_.host_reports(),
              ElementsAre(std::string("cannot open ") + upper(GetParam().file) +
                          ": No such file or directory"));
}

// Only a regular file has an end: a FIFO would hold the run in open() and a
// device would be read for ever. Each fails at once, before the image is made.
TEST_P(ReaderFailure, OnlyARegularFileIsRead) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"FIFO", [](const auto& p) { ASSERT_TRUE(varnix::testing::make_fifo(p)); },
       "a FIFO, not a regular file"},
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); },
       "a directory, not a file"},
      {"endless device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path(GetParam().file));
    c.make(path(GetParam().file));
    platform::console_goto(1, 1);
    EXPECT_EQ(GetParam().load(), -1);
    EXPECT_EQ(machine_.screen_row(1), std::string(GetParam().announce) + "Ошибка открытия");
    ASSERT_FALSE(machine_.host_reports().empty());
    EXPECT_EQ(machine_.host_reports().back(),
              std::string("cannot open ") + upper(GetParam().file) + ": " + c.reason);
    EXPECT_EQ(memory_image.needs_allocation, 1);
  }
}

// A 2 GiB file that holds nothing (sparse): without the length test it would
// be read whole and counted modulo 64 KiB.
TEST_P(ReaderFailure, AFileLongerThanTheAddressSpaceCanTakeFailsBeforeItIsRead) {
  std::filesystem::resize_file(path(GetParam().file), std::uintmax_t{1} << 31);
  EXPECT_EQ(GetParam().load(), -1);
  EXPECT_EQ(screen(), std::string(GetParam().announce) + "слишком большой файл");
  EXPECT_EQ(memory_image.needs_allocation, 1);
  ASSERT_EQ(machine_.host_reports().size(), 1u);
  EXPECT_THAT(machine_.host_reports()[0],
              ::testing::StartsWith(upper(GetParam().file) + " is 2147483648 bytes long"));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderFailure, ::testing::Values(binary_reader, hex_file_reader),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace varnix::test
