/*
 * Sends an erase command and polls the loader until it reports the end, a failure or too many
 * other answers. Both public functions share erase_poll and differ in what the console shows. They
 * flush the receive side last, so that status bytes already received aren't taken for answers to
 * the next command.
 */
#include "varnix/target/flash_erase.h"

#include <vector>

#include "platform/platform.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/settings/verbose_print.h"
#include "varnix/target/answer_words.h"
#include "varnix/target/loader_commands.h"

namespace varnix {

namespace {

enum class EraseOutput { Dots, Silent };

// Takes status answers until the loader ends the erase, fails it, or has
// sent 60 others. ESC ends the erase as a failure without " Error! ": the
// operator asked for it, and nothing may be written to a half-erased FLASH.
std::int16_t erase_poll(EraseOutput output, const std::string& target) {
  const bool dots = output == EraseOutput::Dots;
  std::vector<std::int16_t> answers;
  // A failed receive counts as a poll too, since its negative value is stored like any other
  // answer; a silent line therefore can't keep the loop going forever.
  for (int polls = 0; polls < erase_poll_limit;) {
    const std::int16_t answer = serial_get();
    if (answer == erase_done) return 1;
    if (answer == erase_failed) {
      if (dots) verbose_print(" Clear");
      verbose_print(" Error! ");
      report_erase_failed(target);
      return -1;
    }
    answers.push_back(answer);
    if (dots) verbose_print(".");
    ++polls;
    // The key is read only when one is waiting, so polling doesn't stop for the keyboard. Keys
    // other than ESC are consumed and ignored.
    if (key_waiting() != 0 && platform::key_read() == platform::key_escape) return -1;
  }
  verbose_print(" Error! ");
  report_erase_unended(target, answers);
  return -1;
}

}  // namespace

std::string erase_sector_text(std::uint16_t address) {
  std::string text = "Стирание сектора ";
  // The sector must fit one character, as erase_sector_text_width relies on it: 8000h gives '2'.
  text += static_cast<char>('0' + sector_of(address));
  text += " ...";
  return text;
}

std::int16_t flash_erase_all() {
  platform::progress_mark(platform::ProgressStep::Erase, 0, 0);
  verbose_print("Стирание FLASH .");
  loader_request_erase_all();
  const std::int16_t result = erase_poll(EraseOutput::Dots, erase_target_words(true, 0));
  verbose_print(" закончено\n");
  serial_flush_rx();
  return result;
}

std::int16_t flash_erase_sector(std::int16_t column, std::int16_t row, std::uint16_t address) {
  const bool verbose = settings.verbose != 0;
  platform::progress_mark(platform::ProgressStep::Erase, 0, 0);
  if (verbose) {
    platform::console_goto(column, row);
    platform::console_put_line(erase_sector_text(address));
  }
  loader_request_erase_sector(address);
  const std::int16_t result = erase_poll(EraseOutput::Silent, erase_target_words(false, address));
  if (verbose) {
    // Spaces of the same width wipe the text on success and failure alike.
    platform::console_goto(column, row);
    platform::console_put_line(std::string(erase_sector_text_width, ' '));
  }
  serial_flush_rx();
  return result;
}

}  // namespace varnix
