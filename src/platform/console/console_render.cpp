// The renderers of the text screen, the same on every host.

#include "platform/console/console_render.h"

#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/plain_log.h"

namespace varnix::platform {
namespace {

class BufferedOutput {
 public:
  explicit BufferedOutput(HostWrite write) : write_(std::move(write)) {}
  void put(std::string_view text) { pending_ += text; }
  void flush() {
    if (pending_.empty()) return;
    if (!write_(pending_)) closed_ = true;
    pending_.clear();
  }
  bool closed() const { return closed_; }

 private:
  HostWrite write_;
  bool closed_ = false;
  std::string pending_;
};

class NoRenderer final : public ConsoleRenderer {
 public:
  void cell(CellPos, std::uint8_t) override {}
  void tab(CellPos, int) override {}
  void new_line(int, bool, bool) override {}
  void cursor(CellPos) override {}
  void bell() override {}
  void flush() override {}
};

// Keeps the terminal's cursor in step with the screen's by relative moves,
// so that the screen needs no fixed place on the terminal.
class TerminalRenderer final : public ConsoleRenderer {
 public:
  TerminalRenderer(HostWrite write, CellPos start) : out_(std::move(write)), at_(start) {}

  void cell(CellPos at, std::uint8_t code) override {
    move_to(at);
    out_.put(cp866_glyph(code));
    ++at_.column;
  }
  // Blanks, as the screen has them: a terminal's own tab would leave the
  // cells under it as they were.
  void tab(CellPos at, int end_column) override {
    move_to(at);
    out_.put(std::string(static_cast<std::size_t>(end_column - at.column), ' '));
    at_.column = end_column;
  }
  // CR LF at once, also after the last column: the terminal then leaves its
  // deferred-wrap state and scrolls exactly when the screen does.
  void new_line(int from, bool, bool scrolled) override {
    move_to({at_.column, from});
    out_.put("\r\n");
    at_ = {0, scrolled ? from : from + 1};
  }
  void cursor(CellPos at) override { move_to(at); }
  void bell() override { out_.put("\a"); }
  void flush() override { out_.flush(); }
  bool output_closed() const override { return out_.closed(); }
  void restart_at(CellPos at) override { at_ = at; }

 private:
  void move(int count, char up, char down) {
    if (count == 0) return;
    out_.put("\x1b[" + std::to_string(count < 0 ? -count : count) + (count < 0 ? up : down));
  }
  void move_to(CellPos to) {
    move(to.row - at_.row, 'A', 'B');
    move(to.column - at_.column, 'D', 'C');
    at_ = to;
  }

  BufferedOutput out_;
  CellPos at_;
};

class PlainRenderer final : public ConsoleRenderer {
 public:
  PlainRenderer(HostWrite write, CellPos start, ScreenSize size)
      : out_(std::move(write)),
        log_(size, start, [this](std::string_view text) { out_.put(text); }) {}
  ~PlainRenderer() override {
    log_.finish();
    out_.flush();
  }
  PlainRenderer(const PlainRenderer&) = delete;
  PlainRenderer& operator=(const PlainRenderer&) = delete;

  void cell(CellPos at, std::uint8_t code) override { log_.cell(at, code); }
  void tab(CellPos at, int end_column) override { log_.tab(at, end_column); }
  void new_line(int from, bool wrapped, bool scrolled) override {
    log_.new_line(from, wrapped, scrolled);
  }
  void cursor(CellPos at) override { log_.cursor(at); }
  void bell() override {}
  void flush() override { out_.flush(); }
  void before_wait() override { log_.show_row(); }
  bool output_closed() const override { return out_.closed(); }

 private:
  BufferedOutput out_;
  PlainLog log_;
};

}  // namespace

std::unique_ptr<ConsoleRenderer> make_renderer(HostOutput kind, HostWrite write, CellPos start,
                                               ScreenSize size) {
  switch (kind) {
    case HostOutput::Terminal:
      return std::make_unique<TerminalRenderer>(std::move(write), start);
    case HostOutput::Plain:
      return std::make_unique<PlainRenderer>(std::move(write), start, size);
    case HostOutput::None:
      break;
  }
  return std::make_unique<NoRenderer>();
}

}  // namespace varnix::platform
