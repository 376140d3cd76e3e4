/*
 * Finds the ROM loader with a one-byte probe, sends it the secondary loader file in checked frames
 * and starts that program. bootstrap_find drives the sequence: the probe, then loader_upload,
 * which sends a load header, the blocks and last a start header. Each exchange flushes both serial
 * directions, sends, then reads one answer, so it must finish before the next begins. A negative
 * result for the load header or a block stops the upload before the start header.
 */
#include "varnix/target/bootstrap.h"

#include "platform/platform.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/settings/verbose_print.h"
#include "varnix/target/target.h"

namespace varnix {

namespace {

std::uint8_t high_byte(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
std::uint8_t low_byte(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Drops stray bytes and a stale echo mark, so that the answer read after the
// frame belongs to it.
void discard_line() {
  serial_flush_rx();
  serial_flush_tx();
}

std::int16_t send_load_header() {
  const std::uint16_t start = settings.loader_start;
  return bootstrap_send_header(static_cast<std::uint8_t>(HeaderMode::Load), high_byte(start),
                               low_byte(start), 0x00, 0x00, loader_frame_length);
}

void send_start_header() {
  const std::uint16_t start = settings.loader_start;
  // The ROM loader jumps to the loader whatever it answers.
  bootstrap_send_header(static_cast<std::uint8_t>(HeaderMode::Start), high_byte(start),
                        low_byte(start), 0x00, 0x00, 0x00);
}

std::int16_t upload_failed() {
  verbose_print("ERROR!\n ");
  return -1;
}

}  // namespace

// A failed receive is negative and matches no case, so a silent line and an unexpected byte both
// become frame_no_answer. Every result but frame_ok is negative, which lets callers test for < 0.
std::int16_t bootstrap_answer_result(std::int16_t answer) {
  switch (answer) {
    case frame_accepted:
      return frame_ok;
    case frame_refused_fe:
      return frame_answer_fe;
    case frame_refused_ff:
      return frame_answer_ff;
    default:
      return frame_no_answer;
  }
}

std::int16_t bootstrap_send_header(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2,
                                   std::uint8_t p3, std::uint8_t p4, std::uint8_t p5) {
  discard_line();
  const std::uint8_t payload[] = {p0, p1, p2, p3, p4, p5};
  // The check covers the payload and not the type byte, which as 00h would not change the XOR.
  // Loading at F400h sends 00 F4 00 00 00 48, so the check is F4h ^ 48h = BCh.
  std::uint8_t check = 0;
  serial_put(static_cast<std::uint8_t>(FrameType::Header));
  for (std::uint8_t byte : payload) {
    serial_put(byte);
    check ^= byte;
  }
  serial_put(check);
  return bootstrap_answer_result(serial_get());
}

std::int16_t bootstrap_send_block(std::uint8_t type, std::int16_t count,
                                  const std::uint8_t* payload) {
  discard_line();
  // Here the type byte counts in the check, so Data and Remainder frames with equal payloads end
  // differently.
  std::uint8_t check = type;
  serial_put(type);
  for (std::int16_t i = 0; i < count; ++i) {
    serial_put(payload[i]);
    check ^= payload[i];
  }
  serial_put(check);
  return bootstrap_answer_result(serial_get());
}

std::int16_t loader_upload(const char* name, std::uint16_t offset) {
  verbose_print("Загрузка программы %s (+%04xh) ... ", name, offset);
  // Only reads follow: a loader on a write-protected medium must still go up.
  platform::File file(
      platform::file_open(name, platform::FileAccess::ReadOnly, platform::FileMode::Binary));
  if (!file.is_open()) {
    verbose_print("Ошибка открытия файла\n");
    platform::file_report_failure();
    return -1;
  }
  platform::file_seek(file.handle(), offset);
  if (send_load_header() < 0) return upload_failed();

  UploadBuffer buffer;
  std::int16_t total = 0;
  std::int16_t last_read = 0;
  for (;;) {
    const std::int32_t got = platform::file_read(file.handle(), buffer.data(), loader_block_size);
    if (got < 0) return upload_failed();  // a half-read loader must never be started
    total = static_cast<std::int16_t>(total + got);
    last_read = static_cast<std::int16_t>(got);
    if (got == loader_block_size) {
      if (bootstrap_send_block(static_cast<std::uint8_t>(FrameType::Data), loader_block_size,
                               buffer.data()) < 0)
        return upload_failed();
      continue;
    }
    // With 150 bytes after the offset, two Data frames carry 140 and this one carries 00h, the
    // last 10 and 59 bytes the buffer still holds. A short read is at most 69 bytes, so the lead
    // byte pushes none of them out of the frame. A size that divides by 70 ends with a read of 0
    // and needs no remainder.
    if (got > 0) {
      *buffer.lead() = 0x00;
      if (bootstrap_send_block(static_cast<std::uint8_t>(FrameType::Remainder), loader_block_size,
                               buffer.lead()) < 0)
        return upload_failed();
    }
    break;
  }
  verbose_print("закончена (%d б.)\n", total);
  file.close();
  verbose_print("Старт программы загрузки (%04xh)...\n", settings.loader_start);
  send_start_header();
  return last_read;
}

std::int16_t bootstrap_find() {
  platform::progress_mark(platform::ProgressStep::Probe, 0, 0);
  verbose_print("Поиск bootstrap loader ... ");
  platform::delay_ms(probe_settle_ms);
  discard_line();
  serial_put(rom_probe);
  if (serial_get() != rom_probe_answer) {
    verbose_print("неудачно\n");
    return 0;
  }
  verbose_print("завершен\n");
  platform::delay_ms(upload_gap_ms);
  platform::progress_mark(platform::ProgressStep::Upload, 0, 0);
  const std::int16_t uploaded = loader_upload(settings.loader_file.c_str(), settings.loader_offset);
  platform::delay_ms(upload_gap_ms);
  // 0 from loader_upload is a success whose file ended on a block boundary, so only negatives
  // count as failure.
  return uploaded >= 0 ? 1 : 0;
}

}  // namespace varnix
