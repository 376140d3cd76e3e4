#pragma once
// The measurements: VARNIX writing and reading the simulated board on a
// pseudo-terminal (real clock) and in-process (virtual clock), each held
// against the protocol's minimum for the same image and line, and the HEX
// reader's throughput.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/report.h"

namespace varnix::bench {

struct Programs {
  std::filesystem::path varnix;
  std::filesystem::path board;
  std::filesystem::path hex_reader_bench;
  std::filesystem::path gang;      // empty where varnix-gang is not built
  std::filesystem::path examples;  // the sample image and the secondary loader
};

struct Plan {
  Programs programs;
  std::filesystem::path work;  // images, dumps and traces go here
  bool real_clock = true;      // the real-clock rows take about two minutes
  int baud = 57600;
  int latency_us = 1000;  // of the adapter-latency row; 0 leaves the row out
  std::string only;       // runs only the scenarios whose names contain it
  bool adapter = true;    // the rows through a USB adapter's latency timer
};

// Runs every measurement of the plan; a row whose run failed says so in its note.
std::vector<Row> run_plan(const Plan& plan);

}  // namespace varnix::bench
