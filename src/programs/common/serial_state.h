#pragma once
// The station's serial numbers on disk: the state file holds the next number
// (and the numbers given back for another board), a log beside it holds a
// JSON line for every number handed out and for what became of it. Every
// change is made under an exclusive lock of a file beside the state
// (STATE.lock), so that two gangs on one PC or on one network share never
// take the same number; the state is written beside, synced and renamed
// over, and written before the log, so that a crash at any point loses no
// number that a board got and gives none out twice.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "programs/common/serial_number.h"

namespace varnix {

// The board a number is for: its socket (the gang's label; "" for a single
// run) and its unit id, when one is known.
struct SerialClaim {
  std::string socket;
  std::optional<std::string> unit;
};

struct SerialGrant {
  std::uint64_t number = 0;
  SerialClaim claim;
};

// How a board's run ended, for its number.
enum class SerialEnd {
  Programmed,
  FailedAfterWrite,   // its write began: the board may hold the number
  FailedBeforeErase,  // nothing of the board was erased
};

struct SerialSettlement {
  SerialGrant grant;
  SerialEnd end = SerialEnd::FailedAfterWrite;
};

enum class SerialTake { Given, Exhausted, Failed };

// The words of the console when the range has no number left.
inline constexpr const char* serial_exhausted_words = "серийные номера исчерпаны";

class SerialStore {
 public:
  // `now` gives the log's time stamps (serial_log_time unless a test's own).
  SerialStore(SerialSpec spec, std::filesystem::path state, std::function<std::string()> now = {});

  const SerialSpec& spec() const { return spec_; }
  const std::filesystem::path& state_path() const { return state_; }
  std::filesystem::path log_path() const;
  std::filesystem::path lock_path() const;

  // How many numbers are left; nullopt with the reason in `error`.
  std::optional<std::uint64_t> left(std::string& error) const;
  // One number for each claim, in order, or none at all: Exhausted when
  // fewer are left. Each is in the log ("allocated") before it is returned.
  SerialTake take(const std::vector<SerialClaim>& claims, std::vector<SerialGrant>& grants,
                  std::string& error) const;
  // What became of each number, in the log: "programmed", "scrapped" (its
  // write began), "returned" (given back for the next board: on_fail reuse,
  // and nothing was erased) or "unused" (kept out of use all the same).
  bool settle(const std::vector<SerialSettlement>& ends, std::string& error) const;

 private:
  SerialSpec spec_;
  std::filesystem::path state_;
  std::function<std::string()> now_;
};

// The time as the log writes it, as the records do: 2027-01-03T19:30:00.123+00:00.
std::string serial_log_time();

}  // namespace varnix
