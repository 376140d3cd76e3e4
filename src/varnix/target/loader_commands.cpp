#include "varnix/target/loader_commands.h"

#include "platform/platform.h"
#include "varnix/serial/serial.h"
#include "varnix/target/target.h"

namespace varnix {

namespace {

// The results of command and operand sends are not examined: a byte that did
// not go out shows up as a missing or wrong answer.
void send_command(LoaderCommand command) { serial_put(static_cast<std::uint8_t>(command)); }

void send_address(std::uint16_t address) {
  send_command(LoaderCommand::set_address);
  serial_put(static_cast<std::uint8_t>(address >> 8));
  serial_put(static_cast<std::uint8_t>(address & 0xFF));
}

}  // namespace

void loader_request_erase_all() {
  serial_flush_rx();
  send_command(LoaderCommand::erase_all);
}

void loader_request_erase_sector(std::uint16_t address) {
  serial_flush_rx();
  send_address(address);
  platform::delay_ms(command_pause_ms);
  send_command(LoaderCommand::erase_sector);
}

void loader_write_set_address(std::uint16_t address) {
  send_address(address);
  platform::delay_ms(write_command_pause_ms);
}

void loader_write_set_length(std::uint8_t length) {
  send_command(LoaderCommand::set_length);
  serial_put(length);
  platform::delay_ms(write_command_pause_ms);
}

void loader_write_start() {
  send_command(LoaderCommand::write_block);
  platform::delay_ms(write_command_pause_ms);
}

void loader_request_block_read(std::uint16_t address) {
  loader_request_read(address, read_block_length);
}

void loader_request_read(std::uint16_t address, std::uint8_t length) {
  send_command(LoaderCommand::set_length);
  serial_put(length);
  platform::delay_ms(command_pause_ms);
  send_address(address);
  platform::delay_ms(command_pause_ms);
  send_command(LoaderCommand::read_memory);
}

std::int16_t page_select_send(std::int16_t page) {
  platform::delay_ms(command_pause_ms);
  send_command(LoaderCommand::set_page);
  serial_put(static_cast<std::uint8_t>(page & 0xFF));
  platform::delay_ms(command_pause_ms);
  const std::int16_t answer = serial_get();
  // Shown whatever -m says: the operator needs to see which page the loader took.
  platform::console_print("Установка страницы %d (%02x)\n", page, answer);
  return 1;
}

}  // namespace varnix
