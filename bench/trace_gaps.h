#pragma once
// The pace of a write as the wire trace shows it: the time between one data
// byte of a block and the next, which the protocol wants 500 us apart.

#include <filesystem>
#include <optional>
#include <vector>

namespace varnix::bench {

// The gaps, in microseconds, between consecutive data bytes of each
// `write_block` in a wire trace (VARNIX's --trace); nullopt when the file
// cannot be read.
std::optional<std::vector<double>> data_byte_gaps_us(const std::filesystem::path& trace);

// For each block of a write: the time, in microseconds, from its last data
// byte to the next byte sent (the next block's first command).
std::optional<std::vector<double>> block_turnarounds_us(const std::filesystem::path& trace);

// The ROM bootstrap's exchange: from the probe to the last byte of the start
// header, in microseconds; nullopt when the trace holds no whole upload.
std::optional<double> bootstrap_upload_us(const std::filesystem::path& trace);

double median(std::vector<double> values);

}  // namespace varnix::bench
