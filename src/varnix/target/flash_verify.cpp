#include "varnix/target/flash_verify.h"

#include <algorithm>
#include <array>

#include "platform/platform.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/target/flash_program.h"
#include "varnix/target/loader_commands.h"
#include "varnix/target/memory_read.h"
#include "varnix/target/progress_bar.h"
#include "varnix/timing/timing.h"

namespace varnix {

VerifyResult verify_result;

namespace {

enum class VerifyEnd { Same, Different, Aborted, ReceiveFailure };

// Bytes the write sent: every block it formed from the image.
std::int32_t written_total(const std::uint8_t* image) {
  std::int32_t total = 0;
  std::uint32_t from = 0;
  while (auto block = image_next_block(image, from)) {
    total += static_cast<std::int32_t>(block->length());
    if (block->end >= address_space_end) break;
    from = block->end;
  }
  return total;
}

// How the end of a check is told: a difference as a failure, or, for the
// compare ahead of a write of the sectors that differ, as a finding.
enum class CheckTelling { DifferenceFails, DifferenceFound };

// What one read command asks for at most: a block's bytes (the check after
// a write, as it has always read), or a stretch's (a compare, which joins
// the blocks that touch: fewer commands for the same bytes).
enum class ReadCut { ByBlock, ByStretch };

class ImageVerifier {
 public:
  ImageVerifier(const std::uint8_t* image, CheckTelling telling, ReadCut cut)
      : image_(image), verbose_(settings.verbose != 0), telling_(telling), cut_(cut) {}

  VerifyEnd run() {
    if (verbose_) {
      bar_.start("Проверка ... [", 63, written_total(image_), platform::ProgressStep::Verify);
      stopwatch_toggle();
    }
    publish(false);
    const VerifyEnd end = verify_all();
    publish(end == VerifyEnd::Same || end == VerifyEnd::Different);
    report(end);
    return end;
  }

  const std::array<bool, sector_count>& sectors_differing() const { return differs_; }

 private:
  // What the check has compared so far, there for a run that is stopped in
  // the middle of it.
  void publish(bool completed) const {
    verify_result = {true,           completed,      checked_,   mismatches_,
                     first_address_, first_written_, first_read_};
  }

  VerifyEnd verify_all() {
    std::uint32_t from = 0;
    while (auto block = next(from)) {
      for (std::uint32_t at = block->start; at < block->end; at += verify_chunk_bytes) {
        const auto length =
            static_cast<std::uint8_t>(std::min(verify_chunk_bytes, block->end - at));
        if (!read_chunk(at, length)) return VerifyEnd::ReceiveFailure;
        const bool went_on = compare(at, length);
        publish(false);
        if (!went_on) return VerifyEnd::Aborted;
      }
      if (block->end >= address_space_end) break;
      from = block->end;
    }
    return mismatches_ == 0 ? VerifyEnd::Same : VerifyEnd::Different;
  }

  std::optional<ImageBlock> next(std::uint32_t from) const {
    return cut_ == ReadCut::ByStretch ? image_next_stretch(image_, from)
                                      : image_next_block(image_, from);
  }

  // The chunk into chunk_, asked for again, as a read-back block is, when it
  // comes late or with bytes it did not ask for.
  bool read_chunk(std::uint32_t address, std::uint8_t length) {
    for (int attempt = 0; attempt < read_slips_max; ++attempt) {
      read_discard_line();
      loader_request_read(static_cast<std::uint16_t>(address), length);
      if (!read_bytes_arrived(length)) continue;
      for (std::uint32_t i = 0; i < length; ++i)
        chunk_[i] = static_cast<std::uint8_t>(serial_get() & 0xFF);
      platform::delay_ms(read_block_pause_ms);
      if (serial_rx_available() == 0) return true;
    }
    failed_at_ = static_cast<std::uint16_t>(address);
    return false;
  }

  // false when ESC was pressed at a mark.
  bool compare(std::uint32_t address, std::uint8_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::uint8_t wanted = image_[address + i];
      ++checked_;
      if (chunk_[i] != wanted) differs_[sector_of(static_cast<std::uint16_t>(address + i))] = true;
      if (chunk_[i] != wanted && mismatches_++ == 0) {
        first_address_ = static_cast<std::uint16_t>(address + i);
        first_written_ = wanted;
        first_read_ = chunk_[i];
      }
      if (verbose_ && bar_.advance() && escape_pressed() != 0) return false;
    }
    return true;
  }

  void report(VerifyEnd end) const {
    if (!verbose_) return;
    if (end == VerifyEnd::Different && telling_ == CheckTelling::DifferenceFound)
      end = VerifyEnd::Same;  // its stretches were all read: the count tells the rest
    switch (end) {
      case VerifyEnd::Same: {
        bar_.finish();
        below_bar();
        const float seconds = stopwatch_toggle();
        platform::console_print("Проверено: %u байт; время проверки: %.2f sec.\n",
                                static_cast<std::uint16_t>(bar_.count), seconds);
        break;
      }
      case VerifyEnd::Different:
        bar_.finish();
        below_bar();
        platform::console_print(
            "ОШИБКА проверки! Addr:%04X записано %02X считано %02X, расхождений: %u\n",
            first_address_, first_written_, first_read_, mismatches_);
        break;
      case VerifyEnd::Aborted:
        below_bar();
        platform::console_print("Проверка прервана.\n");
        break;
      case VerifyEnd::ReceiveFailure: {
        below_bar();
        const std::int16_t further = serial_get();
        platform::console_print("ERROR! Addr:%04X. (%d,%02x)\n", failed_at_, std::int16_t{0},
                                further);
        break;
      }
    }
  }

  void below_bar() const { platform::console_goto(1, bar_.row + 1); }

  const std::uint8_t* image_;
  const bool verbose_;
  const CheckTelling telling_;
  const ReadCut cut_;
  ReadProgressBar bar_;
  std::array<bool, sector_count> differs_{};
  std::uint8_t chunk_[verify_chunk_bytes] = {};
  std::uint32_t checked_ = 0;
  std::uint16_t mismatches_ = 0;
  std::uint16_t first_address_ = 0;
  std::uint8_t first_written_ = 0;
  std::uint8_t first_read_ = 0;
  std::uint16_t failed_at_ = 0;
};

}  // namespace

std::int16_t flash_verify_image(const std::uint8_t* image) {
  return ImageVerifier(image, CheckTelling::DifferenceFails, ReadCut::ByBlock).run() ==
                 VerifyEnd::Same
             ? 0
             : -1;
}

std::int16_t flash_compare_image(const std::uint8_t* image) {
  return ImageVerifier(image, CheckTelling::DifferenceFails, ReadCut::ByStretch).run() ==
                 VerifyEnd::Same
             ? 0
             : -1;
}

SectorComparison flash_compare_sectors(const std::uint8_t* image) {
  ImageVerifier verifier(image, CheckTelling::DifferenceFound, ReadCut::ByStretch);
  const VerifyEnd end = verifier.run();
  const bool read_all = end == VerifyEnd::Same || end == VerifyEnd::Different;
  return {read_all, verifier.sectors_differing()};
}

}  // namespace varnix
