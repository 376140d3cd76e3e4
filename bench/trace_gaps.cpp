#include "bench/trace_gaps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "varnix/target/loader_commands.h"

namespace varnix::bench {

namespace {

// Follows the bytes sent through the loader's command sequences, so that
// every data byte is known for one whatever its value.
class SentBytes {
 public:
  // True when `byte` is a data byte of a block after the block's first one.
  bool follows_data_byte(std::uint8_t byte) {
    if (operands_ > 0) {
      --operands_;
      if (length_next_) length_ = byte;
      length_next_ = false;
      return false;
    }
    if (data_left_ > 0) {
      const bool after_first = data_left_ < length_;
      --data_left_;
      return after_first;
    }
    command(byte);
    return false;
  }

 private:
  void command(std::uint8_t byte) {
    switch (static_cast<LoaderCommand>(byte)) {
      case LoaderCommand::set_address:
        operands_ = 2;
        break;
      case LoaderCommand::set_length:
        operands_ = 1;
        length_next_ = true;
        break;
      case LoaderCommand::set_page:
        operands_ = 1;
        break;
      case LoaderCommand::write_block:
        data_left_ = length_;
        break;
      default:
        break;  // commands without operands
    }
  }

  int operands_ = 0;
  bool length_next_ = false;
  int length_ = 0;
  int data_left_ = 0;
};

}  // namespace

// Lines of the trace: "<time in us> TX <hex byte>", "... RX ...", "... LINE ...".
std::optional<std::vector<double>> data_byte_gaps_us(const std::filesystem::path& trace) {
  std::ifstream in(trace);
  if (!in) return std::nullopt;
  std::vector<double> gaps;
  SentBytes sent;
  double previous = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double time = 0;
    std::string event;
    std::string value;
    if (!(fields >> time >> event >> value) || event != "TX") continue;
    const auto byte = static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 16));
    if (sent.follows_data_byte(byte)) gaps.push_back(time - previous);
    previous = time;
  }
  return gaps;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace varnix::bench
