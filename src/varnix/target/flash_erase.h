#pragma once
// FLASH erase through the secondary loader: the whole FLASH, or one 16 KiB
// sector, each followed by polling the loader's status answers.

#include <cstdint>
#include <string>

namespace varnix {

constexpr int erase_poll_limit = 60;

// "Стирание сектора N ..." with the sector digit of `address`; 22 characters.
std::string erase_sector_text(std::uint16_t address);
constexpr int erase_sector_text_width = 22;

// 1 when the loader reported the end, -1 on 00h, after 60 other answers, or
// when the operator pressed ESC.
std::int16_t flash_erase_all();
// Same results; the sector text shows at (column, row) while it runs.
std::int16_t flash_erase_sector(std::int16_t column, std::int16_t row, std::uint16_t address);

}  // namespace varnix
