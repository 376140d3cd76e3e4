/*
 * Puts a WireTap between the virtual machine's UART and the simulated board and wraps it all in a
 * SimPc. A host byte enters at transmit, which queues its echo and hands it to the board. The
 * board's answers come back through the Collector during service, pass the rewrite and join the
 * same queue, from which service delivers whatever is due, in time order. The records of the code
 * under test are global, so SimPc resets them both when it is built and when it goes.
 */
#include "tests/support/sim_pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/temp_directory.h"
#include "varnix/image/image.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/timing/timing.h"

namespace varnix::testing {

// ------------------------------------------------------------------ WireTap

class WireTap::Collector final : public platform::LineReceiver {
 public:
  explicit Collector(WireTap& tap) : tap_(tap) {}
  void receive(std::uint8_t byte, Nanos arrival) override { tap_.take_answer(byte, arrival); }

 private:
  WireTap& tap_;
};

WireTap::WireTap(std::unique_ptr<platform::LineBackend> inner, bool one_wire)
    : inner_(std::move(inner)), one_wire_(one_wire) {}

void WireTap::clear_record() {
  // Host bytes are numbered by the size of sent_, so lose_echo and the responder count from 0
  // again after this; answer_index_ runs on.
  sent_.clear();
  answers_.clear();
}

void WireTap::configure(const platform::LineSettings& settings, Nanos now) {
  line_ = settings;
  inner_->configure(settings, now);
}

void WireTap::set_modem_lines(bool dtr, bool rts, Nanos now) {
  inner_->set_modem_lines(dtr, rts, now);
}

void WireTap::transmit(std::uint8_t byte, Nanos start, Nanos end) {
  const std::size_t index = sent_.size();
  sent_.push_back({start, byte});
  in_reply_ = 0;
  // An empty lost_echo_ differs from every index, so then no echo is lost. The echo is queued
  // ahead of any answer with the same time, so the host sees it first.
  if (one_wire_ && lost_echo_ != index) enqueue({end, byte, true});
  inner_->transmit(byte, start, end);
  if (responder_)
    for (std::uint8_t out : responder_(index, byte)) schedule_answer(end, out);
}

// With the last answer at 900, a character time of 200 and earliest at 1000, the byte is due at
// 1100.
void WireTap::schedule_answer(Nanos earliest, std::uint8_t byte) {
  // Answers follow each other as a UART sends them, one character apart.
  const Nanos at = std::max(earliest, last_answer_time_ + line_.character_time());
  last_answer_time_ = at;
  enqueue({at, byte, false});
}

void WireTap::take_answer(std::uint8_t byte, Nanos arrival) {
  std::vector<std::uint8_t> given{byte};
  // The rewrite gets the counts before they go up, hence 0-based. They rise for dropped answers
  // too, so they number what the board sent, not what the host got.
  if (rewrite_) given = rewrite_(Answer{answer_index_, sent_.size(), in_reply_, byte});
  ++answer_index_;
  ++in_reply_;
  if (device_lost_) return;
  for (std::uint8_t out : given) schedule_answer(arrival, out);
}

void WireTap::enqueue(Pending pending) {
  // upper_bound finds the place behind entries of equal time, which keeps them in the order they
  // were queued.
  auto later = std::upper_bound(pending_.begin(), pending_.end(), pending.time,
                                [](Nanos time, const Pending& p) { return time < p.time; });
  pending_.insert(later, pending);
}

void WireTap::service(Nanos now, platform::LineReceiver& rx) {
  // The hook may call the serial driver, which can lead back here; the flag stops it from running
  // inside itself.
  if (hook_ && !in_hook_) {
    in_hook_ = true;
    hook_(now);
    in_hook_ = false;
  }
  Collector collector(*this);
  // The board is served first, so an answer already due is delivered in this same call.
  inner_->service(now, collector);
  while (!pending_.empty() && pending_.front().time <= now) {
    const Pending p = pending_.front();
    pending_.pop_front();
    if (!p.echo) answers_.push_back({p.time, p.byte});
    rx.receive(p.byte, p.time);
  }
}

std::optional<Nanos> WireTap::next_event() const {
  // A hook wants every yield point: something is always due.
  if (hook_) return Nanos{0};
  std::optional<Nanos> next = inner_->next_event();
  if (!pending_.empty() && (!next || pending_.front().time < *next)) next = pending_.front().time;
  return next;
}

// -------------------------------------------------------------------- SimPc

namespace {

std::filesystem::path make_directory() { return make_temp_directory("simpc"); }

void reset_records() {
  common_records_reset();
  image_records_reset();
  timing_records_reset();
  serial_records_reset();
}

}  // namespace

SimPc::SimPc(SimPcOptions options) : dir_(make_directory()) {
  platform::MachineConfig config;
  config.clock = platform::ClockKind::Virtual;
  config.screen_columns = options.screen_columns;
  config.screen_rows = options.screen_rows;
  config.directory = dir_;
  machine_ = std::make_unique<platform::Machine>(config);
  binding_ = std::make_unique<platform::MachineBinding>(*machine_);

  options.board.wires = board::LineWires::TwoWire;
  auto board = std::make_unique<board::SimBoard>(options.board);
  // Plain pointers are taken before each move: the tap owns the board and the machine owns the
  // tap, so board_ and tap_ are valid only while machine_ lives.
  board_ = board.get();
  auto tap = std::make_unique<WireTap>(std::move(board), options.one_wire);
  tap_ = tap.get();
  machine_->attach_serial(1, std::move(tap));
  reset_records();
  // Set after the reset, so that the reset can't undo it.
  settings.one_wire = options.one_wire ? 1 : 0;
}

SimPc::~SimPc() {
  // Everything that points into this machine goes before the machine does.
  tap_->clear_scripts();
  // The scripts have to be gone by now: closing the link may service the line, and a hook could
  // refer to test locals already destroyed.
  if (link_opened_) link_close();
  if (timer_installed_) timer_hook_remove();
  reset_records();
  binding_.reset();
  machine_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void SimPc::install_timer() {
  timer_hook_install();
  timer_installed_ = true;
}

bool SimPc::open_link() {
  if (!timer_installed_) install_timer();
  link_opened_ = true;  // link_close is harmless after a failed open
  const std::int16_t port =
      link_open(settings.port_index, -1, settings.baud, settings.no_bootstrap);
  if (port < 0) return false;
  settings.port_index = port;
  return true;
}

void SimPc::load_image(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  if (memory_image.needs_allocation != 0 && image_allocate() < 0)
    throw std::runtime_error("image_allocate failed");
  std::uint16_t at = address;
  for (std::uint8_t byte : bytes) {
    // The address wraps from FFFFh to 0000h. Bytes at or past image_size are left out but still
    // count in loaded_total, which adds up over calls.
    if (at < image_size) memory_image.bytes[at] = byte;
    ++at;
  }
  memory_image.loaded_total += static_cast<std::int32_t>(bytes.size());
}

std::string SimPc::screen() const { return machine_->screen_text(); }
std::string SimPc::row(int row) const { return machine_->screen_row(row); }

// Rows are searched one by one, so a text that runs on into the next row is not found.
int SimPc::find_row(std::string_view text) const {
  for (int r = 1; r <= machine_->screen_rows(); ++r)
    if (machine_->screen_row(r).find(text) != std::string::npos) return r;
  return 0;
}

std::vector<std::uint8_t> SimPc::sent_bytes() const {
  std::vector<std::uint8_t> bytes;
  for (const WireByte& b : tap_->sent()) bytes.push_back(b.byte);
  return bytes;
}

std::vector<std::uint8_t> SimPc::answer_bytes() const {
  std::vector<std::uint8_t> bytes;
  for (const WireByte& b : tap_->answers()) bytes.push_back(b.byte);
  return bytes;
}

Nanos SimPc::now() const { return machine_->now(); }

void SimPc::write_file(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(dir_ / std::string(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> SimPc::read_file(std::string_view name) const {
  // A missing file reads as empty; file_exists tells the two apart.
  std::ifstream in(dir_ / std::string(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SimPc::file_exists(std::string_view name) const {
  return std::filesystem::exists(dir_ / std::string(name));
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Room for the longest cell, " F4", and its closing null.
  char cell[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += cell;
  }
  return text;
}

}  // namespace varnix::testing
