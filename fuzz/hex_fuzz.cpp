// Arbitrary bytes, cut into arbitrary chunks, through the HEX reader, and the
// same bytes as a whole file through image_load_hex. Checks that no store
// lands outside the image, that where the reads cut the text makes no
// difference, and that a file load gives what its text-mode characters give.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "varnix/image/image.h"
#include "varnix/settings/settings.h"

namespace {

using varnix::hex_reader;
using varnix::image_size;
using varnix::memory_image;

constexpr std::size_t guard_size = 4096;
constexpr std::uint8_t guard_fill = 0xA5;
constexpr const char* fuzz_file = "fuzz.hex";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "hex_fuzz: %s\n", what);
  std::abort();
}

// An image with guard zones on both sides, lent to memory_image while the
// reader runs.
class GuardedImage {
 public:
  // The image starts as FFh because check_file_load compares all of it, bytes that no record
  // stored included, with the image that the file load leaves.
  GuardedImage() : storage_(guard_size + image_size + guard_size, guard_fill) {
    std::fill_n(bytes(), image_size, 0xFF);
  }
  std::uint8_t* bytes() { return storage_.data() + guard_size; }
  bool guards_intact() const {
    auto intact = [](auto first, auto last) {
      return std::all_of(first, last, [](std::uint8_t b) { return b == guard_fill; });
    };
    return intact(storage_.begin(), storage_.begin() + guard_size) &&
           intact(storage_.end() - guard_size, storage_.end());
  }
  bool same_image(const std::uint8_t* other) {
    return std::memcmp(bytes(), other, image_size) == 0;
  }

 private:
  std::vector<std::uint8_t> storage_;
};

// Copied out of the global hex_reader, which the next run starts over. The defaulted comparison
// covers every field, so a field added here is compared across chunkings too.
struct FeedResult {
  std::int32_t data_bytes;
  std::uint32_t format_error_line;
  std::uint32_t checksum_error_line;
  bool folded;
  varnix::HexState state;
  bool operator==(const FeedResult&) const = default;
};

// Runs the reader over `text` cut at `cuts` into `image`.
FeedResult feed(GuardedImage& image, const std::string& text,
                const std::vector<std::size_t>& cuts) {
  // The reader stores through the global memory_image, so the pointer is null after this run: a
  // caller with an image of its own there must keep the pointer and put it back.
  memory_image.bytes = image.bytes();
  varnix::hex_reader_start();
  std::size_t from = 0;
  // Cuts must ascend and stay within the text, or cut - from wraps around. For 10 bytes and cuts
  // 3, 3, 8 the chunks are 3, 0, 5 and 2 bytes long.
  for (std::size_t cut : cuts) {
    varnix::hex_feed(text.data() + from, cut - from);
    from = cut;
  }
  varnix::hex_feed(text.data() + from, text.size() - from);
  varnix::hex_reader_end();
  memory_image.bytes = nullptr;
  if (!image.guards_intact()) fail("a store fell outside the image");
  return {hex_reader.data_bytes, hex_reader.format_error_line, hex_reader.checksum_error_line,
          hex_reader.folded, hex_reader.state};
}

// What a text-mode read hands the reader: no CR, nothing from the first 1Ah on.
std::string text_mode(const std::string& raw) {
  // Without a 1Ah, find() gives npos and substr() keeps the whole text. 41h 0Dh 0Ah 1Ah 42h
  // becomes 41h 0Ah.
  std::string text = raw.substr(0, raw.find('\x1a'));
  std::erase(text, '\r');
  return text;
}

// Member order matters: machine is built from dir, and binding from machine.
struct Harness {
  std::filesystem::path dir;
  varnix::platform::Machine machine;
  varnix::platform::MachineBinding binding;

  static std::filesystem::path make_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varnix-hex-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    return pattern;
  }
  Harness() : dir(make_dir()), machine({.directory = dir}), binding(machine) {}
  ~Harness() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Harness& harness() {
  static Harness instance;
  return instance;
}

void check_chunking(const std::string& text, std::vector<std::size_t> cuts) {
  GuardedImage whole, chunked;
  const FeedResult one_piece = feed(whole, text, {});
  const FeedResult pieces = feed(chunked, text, cuts);
  if (!(one_piece == pieces) || !chunked.same_image(whole.bytes()))
    fail("chunk boundaries changed the result");
}

// What a load must give for what the reader made of the text.
std::int16_t expected_result(const FeedResult& fed, bool lenient) {
  if (lenient && fed.checksum_error_line != 0) fail("a sum was checked without sum checks");
  if (fed.format_error_line != 0 || fed.checksum_error_line != 0) return -1;
  // A text without errors but with no data bytes gives -1 in strict mode and 0 in lenient mode.
  return fed.data_bytes == 0 && !lenient ? -1 : 0;
}

void check_file_load(const std::string& raw, bool verbose, bool lenient) {
  Harness& h = harness();
  std::ofstream(h.dir / fuzz_file, std::ios::binary | std::ios::trunc)
      .write(raw.data(), static_cast<std::streamsize>(raw.size()));
  varnix::common_records_reset();
  varnix::image_records_reset();
  varnix::settings.verbose = verbose ? 1 : 0;
  varnix::settings.host.hex_lenient = lenient;
  // The machine lives on from input to input, so only the reports added by this load count.
  const std::size_t reports_before = h.machine.host_reports().size();

  const std::int16_t result = varnix::image_load_hex(fuzz_file);
  // feed() below restarts the reader and nulls memory_image.bytes, so the load's image and total
  // are taken first; the pointer goes back before image_records_reset() runs.
  std::uint8_t* const loaded = memory_image.bytes;
  const std::int32_t total = memory_image.loaded_total;
  if (loaded == nullptr) fail("the load did not allocate the image");

  GuardedImage expected;
  const FeedResult reference = feed(expected, text_mode(raw), {});
  memory_image.bytes = loaded;
  if (result != expected_result(reference, lenient)) fail("load result differs from the text's");
  const std::size_t notes = h.machine.host_reports().size() - reports_before;
  if (notes != (result == 0 && reference.folded ? 1u : 0u)) fail("wrong notes for folded data");
  // This holds for failed loads too: they must leave the same bytes as the reader stores from the
  // text.
  if (!expected.same_image(loaded)) fail("file load stored other bytes than its text gives");
  if (result == 0 && total != reference.data_bytes) fail("wrong total");
  varnix::image_records_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness();
  FuzzedDataProvider input(data, size);
  // FuzzedDataProvider takes integers from the end of the data, and the text is what remains at
  // the front, so a HEX file with a few bytes appended serves as a seed.
  const bool verbose = input.ConsumeBool();
  const bool lenient = input.ConsumeBool();
  std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (auto& cut : cuts) cut = input.ConsumeIntegral<std::uint16_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();
  // The modulus is size + 1 so that a cut may fall at the very end, leaving an empty last chunk.
  // For 10 bytes, 25 becomes 25 % 11 = 3 and 21 becomes 10.
  for (auto& cut : cuts) cut = text.empty() ? 0 : cut % (text.size() + 1);
  std::sort(cuts.begin(), cuts.end());

  // check_chunking runs before check_file_load sets this, and would otherwise use the previous
  // input's mode.
  varnix::settings.host.hex_lenient = lenient;
  check_chunking(text, cuts);
  check_file_load(text, verbose, lenient);
  return 0;
}
