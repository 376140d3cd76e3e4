// The Intel HEX reader's throughput: hex_feed over records held in memory,
// and image_load_hex on a file through the DOS file layer of the virtual PC.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/images.h"
#include "platform/machine/machine.h"
#include "varnix/image/image.h"

namespace {

namespace fs = std::filesystem;
using varnix::platform::Machine;
using varnix::platform::MachineBinding;
using varnix::platform::MachineConfig;

// 32 passes over a full image: about 5 MB of records.
constexpr int hex_copies = 32;

// Built once, at the first call. Both benchmarks fetch it before their timed loop, so making the
// text is not measured.
const std::string& large_hex_text() {
  static const std::string text = varnix::bench::hex_text(varnix::bench::full_image(), hex_copies);
  return text;
}

void hex_feed_in_memory(benchmark::State& state) {
  Machine machine;
  MachineBinding binding(machine);
  // Done once outside the loop, so that only the parsing is timed.
  varnix::image_records_reset();
  varnix::image_allocate();
  const std::string& text = large_hex_text();
  for (auto _ : state) {
    // The text closes with an end record, so each pass has to start the reader afresh.
    varnix::hex_reader_start();
    varnix::hex_feed(text.data(), text.size());
    // Keeps the compiler from treating the loaded bytes as unused.
    benchmark::DoNotOptimize(varnix::memory_image.bytes[0]);
  }
  if (varnix::hex_reader.format_error_line != 0) state.SkipWithError("the records did not parse");
  // Counts characters of HEX text, not image bytes: a full record of 32 data bytes is 77
  // characters with its line end.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  varnix::image_records_reset();
}
BENCHMARK(hex_feed_in_memory)->Name("BM_hex_feed")->Unit(benchmark::kMillisecond);

void hex_file_load(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "varnix-bench-hex";
  fs::create_directories(folder);
  const std::string& text = large_hex_text();
  // Written in lower case and loaded as BIG.HEX, so the load also depends on the file layer
  // matching names across case.
  varnix::bench::write_file(folder / "big.hex", text);
  MachineConfig config;
  config.directory = folder;
  Machine machine(config);
  MachineBinding binding(machine);
  for (auto _ : state) {
    // Each load starts without the records of the last one; this reset is part of the measured
    // time.
    varnix::image_records_reset();
    if (varnix::image_load_hex("BIG.HEX") != 0) state.SkipWithError("the file did not load");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  varnix::image_records_reset();
  fs::remove_all(folder);
}
BENCHMARK(hex_file_load)->Name("BM_image_load_hex")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
