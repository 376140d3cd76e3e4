/*
 * Runs the loader's commands against the FLASH array. receive() collects a command byte and its
 * operands, and execute() acts once operand_count() is met. Address and length persist between
 * commands, so they must be set before a read, write or sector erase; reads and writes then move
 * the address on. An erase runs in time instead: start_erase() schedules it, and the owner calls
 * run_event() at each time next_event() gives until finish_erase() fills the cells.
 */
#include "board/secondary_loader.h"

#include <algorithm>

namespace board::detail {

namespace p = protocol;
using p::LoaderCommand;

namespace {

bool is_command(std::uint8_t byte) {
  switch (static_cast<LoaderCommand>(byte)) {
    case LoaderCommand::set_address:
    case LoaderCommand::set_length:
    case LoaderCommand::read_memory:
    case LoaderCommand::erase_sector:
    case LoaderCommand::erase_all:
    case LoaderCommand::write_block:
    case LoaderCommand::set_page:
      return true;
  }
  return false;
}

}  // namespace

void SecondaryLoader::reset() {
  address_ = 0;
  length_ = 0;
  page_ = 0;
  command_.reset();
  operands_.clear();
  erase_.reset();
}

std::size_t SecondaryLoader::operand_count(LoaderCommand command) const {
  switch (command) {
    case LoaderCommand::set_address:
      return 2;
    case LoaderCommand::set_length:
    case LoaderCommand::set_page:
      return 1;
    case LoaderCommand::write_block:
      // Uses the length set earlier. With length 0 the block is complete at its command byte and
      // answers length 0 and sum 0.
      return length_;
    default:
      return 0;
  }
}

// Bytes that arrive during an erase are lost, not queued. Outside a command, an unknown byte is
// skipped without an answer.
void SecondaryLoader::receive(std::uint8_t byte, Nanos at, Line& line) {
  // While it erases, the loader sits in the FLASH routine and reads nothing.
  if (erase_) return;
  if (!command_) {
    if (!is_command(byte)) return;
    command_ = static_cast<LoaderCommand>(byte);
    operands_.clear();
  } else {
    operands_.push_back(byte);
  }
  if (operands_.size() == operand_count(*command_)) execute(line, at);
}

void SecondaryLoader::execute(Line& line, Nanos at) {
  const LoaderCommand command = *command_;
  // Cleared before the work, so the next byte is read as a new command. The operands stay until
  // then, as the cases below read them.
  command_.reset();
  switch (command) {
    case LoaderCommand::set_address:
      address_ = static_cast<std::uint16_t>(operands_[0] << 8 | operands_[1]);
      break;
    case LoaderCommand::set_length:
      length_ = operands_[0];
      break;
    case LoaderCommand::set_page:
      page_ = operands_[0];
      line.answer(page_, at);
      break;
    case LoaderCommand::read_memory:
      read_memory(line, at);
      break;
    case LoaderCommand::write_block:
      write_block(line, at);
      break;
    case LoaderCommand::erase_sector:
      // The top two address bits pick the sector: 8000h >> 14 is 2, which covers 8000h to BFFFh.
      start_erase(address_ >> p::sector_shift, at);
      break;
    case LoaderCommand::erase_all:
      start_erase(std::nullopt, at);
      break;
  }
}

void SecondaryLoader::read_memory(Line& line, Nanos at) {
  ++reads_;
  int count = length_;
  // The fault drops the last byte of one chosen read. The address still advances by the full
  // length, so later reads stay aligned.
  if (faults_.short_read_block == reads_ && count > 0) --count;
  for (int i = 0; i < count; ++i) {
    line.answer(flash_[static_cast<std::uint16_t>(address_ + i)], at);
  }
  // The cast wraps the address at 16 bits: FFF0h plus 20h gives 0010h.
  address_ = static_cast<std::uint16_t>(address_ + length_);
}

void SecondaryLoader::write_block(Line& line, Nanos at) {
  ++write_blocks_;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < operands_.size(); ++i) {
    // Programming can only clear bits: unerased FLASH keeps its zeros.
    const auto cell = static_cast<std::uint16_t>(address_ + i);
    flash_[cell] &= operands_[i];
    // Stuck bits are set again after programming. The sum below covers the received bytes, not the
    // cells, so only a read shows this fault.
    if (faults_.stuck_bits && faults_.stuck_bits->address == cell)
      flash_[cell] |= faults_.stuck_bits->mask;
    // Kept modulo 256: F0h + 20h gives 10h.
    sum = static_cast<std::uint8_t>(sum + operands_[i]);
  }
  address_ = static_cast<std::uint16_t>(address_ + length_);
  line.answer(length_, at);
  if (faults_.wrong_sum_block == write_blocks_) {
    // The host takes the sum up to three times: "always" never lets it match.
    const int wrong = faults_.wrong_sum_always ? 3 : 1;
    for (int i = 0; i < wrong; ++i) line.answer(static_cast<std::uint8_t>(sum + 1), at);
    if (faults_.wrong_sum_always) return;
  }
  line.answer(sum, at);
}

void SecondaryLoader::start_erase(std::optional<int> sector, Nanos at) {
  const Nanos duration = sector ? p::sector_erase_time : p::chip_erase_time;
  // The first busy byte is due at once. A 40 ms sector erase sends busy at 0 and 25 ms, then its
  // result at 40 ms.
  erase_ = Erase{at, at + duration, sector};
}

std::optional<Nanos> SecondaryLoader::next_event() const {
  if (!erase_) return std::nullopt;
  if (faults_.erase_never_ends) return erase_->next_status;
  return std::min(erase_->next_status, erase_->end);
}

// Call only when next_event() has a value, since erase_ is read unchecked. When a status and the
// end fall together, as at 500 ms of a chip erase, the end wins.
void SecondaryLoader::run_event(Line& line) {
  if (!faults_.erase_never_ends && erase_->next_status >= erase_->end) {
    finish_erase(line);
    return;
  }
  line.answer(p::erase_busy, erase_->next_status);
  erase_->next_status += p::erase_status_interval;
}

void SecondaryLoader::finish_erase(Line& line) {
  const Erase erase = *erase_;
  erase_.reset();
  // A failed erase leaves the cells as they were. In a good one they change only here, at the end.
  if (faults_.erase_fails) {
    line.answer(p::erase_failed, erase.end);
    return;
  }
  const auto first = erase.sector ? flash_.begin() + *erase.sector * std::ptrdiff_t{p::sector_size}
                                  : flash_.begin();
  const auto last = erase.sector ? first + p::sector_size : flash_.end();
  std::fill(first, last, p::erased);
  line.answer(p::erase_done, erase.end);
}

}  // namespace board::detail
