/*
 * Hands out serial numbers from a state file and notes in a log beside it what became of them.
 * Reading the count, taking numbers and settling them go the same way: take the lock, read the
 * state afresh, work on the copy in memory, and write back what changed. The store keeps no state
 * between calls, so a change made by another process is seen at the next one. The lock lives in a
 * local of each operation and is let go on return, after the writes. Settling expects the grants
 * that an earlier take gave.
 */
#include "programs/common/serial_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/host/native_file.h"
#include "platform/host/output_file.h"
#include "programs/common/record_stamps.h"

namespace varnix {
namespace {

namespace nf = platform::native_file;
using Json = nlohmann::ordered_json;

// The lock of one change: held from before the state is read until after
// the log is written.
class StateLock {
 public:
  explicit StateLock(const std::filesystem::path& path) : file_(nf::open_locked(path)) {}
  // A lock that was not got holds nf::none, which is no file to close.
  ~StateLock() {
    if (file_ != nf::none) nf::close(file_);
  }
  // A copy would close the same file a second time, and the first close would end the lock while
  // the other object still counted on it.
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool held() const { return file_ != nf::none; }

 private:
  nf::File file_;
};

struct State {
  std::uint64_t next = 0;
  std::vector<std::uint64_t> returned;  // given back, lowest first
};

// The caller owns the optional, so the lock lasts to the end of the caller's scope and covers its
// writes too. It is built in place because a StateLock cannot be copied.
bool lock(const SerialStore& store, std::optional<StateLock>& held, std::string& error) {
  held.emplace(store.lock_path());
  if (held->held()) return true;
  error = "cannot lock the serial number state " + store.lock_path().string() + ": " +
          std::strerror(errno);
  return false;
}

// The lower bound is tested first, since the unsigned difference would wrap for a number below
// start. With start 100, end 110 and step 5, 105 passes and 107 does not, as 7 % 5 is 2.
bool in_range(const SerialSpec& spec, std::uint64_t number) {
  return number >= spec.start && number <= spec.end && (number - spec.start) % spec.step == 0;
}

// A missing file is the range's start; a file that cannot be read or says
// something else than a state is no state to guess from.
bool read_state(const SerialStore& store, State& state, std::string& error) {
  const SerialSpec& spec = store.spec();
  const std::filesystem::path& path = store.state_path();
  state = State{spec.start, {}};
  std::error_code exists_error;
  // Only a definite "not there" starts a fresh range. When the question itself fails, the code
  // goes on to the read instead of handing out the range from its start again.
  if (!std::filesystem::exists(path, exists_error) && !exists_error) return true;
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, and is_object() below refuses that value.
  const Json json = Json::parse(text, nullptr, false);
  const auto bad = [&](const std::string& why) {
    error = "the serial number state " + path.string() + " " + why;
    return false;
  };
  if (!in && !in.eof()) return bad("cannot be read");
  if (!json.is_object() || !json.contains("next") || !json["next"].is_number_unsigned())
    return bad("holds no \"next\" number; it is left as it is");
  // A start raised above the stored number moves next up to it; a lowered start leaves next where
  // it was, so numbers already used are not reached again.
  state.next = std::max(json["next"].get<std::uint64_t>(), spec.start);
  if (json.contains("returned") && json["returned"].is_array()) {
    // A returned number that lies outside the present range or off its step is dropped without an
    // error; the range may differ from the one it was stored under.
    for (const Json& number : json["returned"]) {
      if (number.is_number_unsigned() && in_range(spec, number.get<std::uint64_t>()))
        state.returned.push_back(number.get<std::uint64_t>());
    }
  }
  // take() hands out the front, which must be the lowest whatever order the file had.
  std::sort(state.returned.begin(), state.returned.end());
  return true;
}

// open and commit put their reason in `error`; write has no such argument, so after its failure
// the reason is asked of the writer.
bool commit(platform::OutputWriter& out, const std::string& text, std::string& error) {
  if (out.open(error) && out.write(text.data(), text.size()) && out.commit(error)) return true;
  if (error.empty()) error = out.failure();
  return false;
}

bool write_state(const SerialStore& store, const State& state, std::string& error) {
  Json json = Json::object();
  json["next"] = state.next;
  json["returned"] = state.returned;
  platform::OutputWriter out({store.state_path(), false},
                             "the serial number state " + store.state_path().string());
  return commit(out, json.dump() + "\n", error);
}

std::string log_line(const SerialStore& store, const SerialGrant& grant, std::string_view result,
                     const std::string& time) {
  Json line = Json::object();
  line["time"] = time;
  line["number"] = grant.number;
  line["serial"] = serial_text(store.spec(), grant.number);
  line["socket"] = grant.claim.socket;
  line["unit"] = grant.claim.unit ? Json(*grant.claim.unit) : Json(nullptr);
  line["result"] = result;
  // -1 keeps the object on one line, as the log needs. `replace` substitutes invalid UTF-8 in a
  // socket or unit, where the default handler would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool write_log(const SerialStore& store, const std::string& lines, std::string& error) {
  platform::OutputWriter out({store.log_path(), true},
                             "the serial number log " + store.log_path().string());
  return commit(out, lines, error);
}

std::uint64_t count_left(const SerialSpec& spec, const State& state) {
  return state.returned.size() + serial_left(spec, state.next);
}

// settle() compares this word with "returned" to decide whether a number goes back into the state,
// so the word steers more than the log.
std::string_view result_word(const SerialSpec& spec, SerialEnd end) {
  switch (end) {
    case SerialEnd::Programmed:
      return "programmed";
    case SerialEnd::FailedAfterWrite:
      return "scrapped";
    case SerialEnd::FailedBeforeErase:
      break;
  }
  return spec.on_fail == SerialOnFail::Reuse ? "returned" : "unused";
}

}  // namespace

std::string serial_log_time() { return iso8601_time(std::chrono::system_clock::now()); }

SerialStore::SerialStore(SerialSpec spec, std::filesystem::path state,
                         std::function<std::string()> now)
    : spec_(std::move(spec)), state_(std::move(state)), now_(std::move(now)) {
  // now_ can be called without a check from here on.
  if (!now_) now_ = serial_log_time;
}

// The suffix goes after the whole name, so serial.json gives serial.json.log and keeps its own
// extension.
std::filesystem::path SerialStore::log_path() const {
  return std::filesystem::path(state_.native() + std::filesystem::path(".log").native());
}

std::filesystem::path SerialStore::lock_path() const {
  return std::filesystem::path(state_.native() + std::filesystem::path(".lock").native());
}

std::optional<std::uint64_t> SerialStore::left(std::string& error) const {
  std::optional<StateLock> held;
  State state;
  if (!lock(*this, held, error) || !read_state(*this, state, error)) return std::nullopt;
  return count_left(spec_, state);
}

SerialTake SerialStore::take(const std::vector<SerialClaim>& claims,
                             std::vector<SerialGrant>& grants, std::string& error) const {
  grants.clear();
  std::optional<StateLock> held;
  State state;
  if (!lock(*this, held, error) || !read_state(*this, state, error)) return SerialTake::Failed;
  // Tested before anything is changed: Exhausted leaves the state and the log as they were and
  // sets no `error`.
  if (count_left(spec_, state) < claims.size()) return SerialTake::Exhausted;
  std::string lines;
  const std::string time = now_();
  for (const SerialClaim& claim : claims) {
    // Numbers given back go first, lowest first. With returned {3, 5} and next 7, three claims get
    // 3, 5 and 7, and next moves on only for the last.
    std::uint64_t number = state.next;
    if (!state.returned.empty()) {
      number = state.returned.front();
      state.returned.erase(state.returned.begin());
    } else {
      // Past the end, next stays one step beyond it: nothing is left.
      state.next = serial_after(spec_, number).value_or(spec_.end + spec_.step);
    }
    grants.push_back({number, claim});
    lines += log_line(*this, grants.back(), "allocated", time);
  }
  // The state first: a crash before the log loses numbers that no board got.
  if (write_state(*this, state, error) && write_log(*this, lines, error)) return SerialTake::Given;
  // When the state was written and the log was not, the numbers stay used up although the caller
  // gets none of them.
  grants.clear();
  return SerialTake::Failed;
}

bool SerialStore::settle(const std::vector<SerialSettlement>& ends, std::string& error) const {
  if (ends.empty()) return true;
  std::optional<StateLock> held;
  State state;
  if (!lock(*this, held, error) || !read_state(*this, state, error)) return false;
  std::string lines;
  bool returned = false;
  const std::string time = now_();
  for (const SerialSettlement& end : ends) {
    const std::string_view result = result_word(spec_, end.end);
    lines += log_line(*this, end.grant, result, time);
    if (result != "returned") continue;
    state.returned.push_back(end.grant.number);
    returned = true;
  }
  std::sort(state.returned.begin(), state.returned.end());
  // A number settled twice or already in the list must stand there once, or two boards would get
  // it.
  state.returned.erase(std::unique(state.returned.begin(), state.returned.end()),
                       state.returned.end());
  // The state is rewritten only when a number came back; otherwise settling touches the log alone.
  if (returned && !write_state(*this, state, error)) return false;
  return write_log(*this, lines, error);
}

}  // namespace varnix
