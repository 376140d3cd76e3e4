#pragma once
// A station profile: one TOML file per product that holds a production
// line's whole job (the files with their hashes, the sockets, the options,
// the retry policy, the report), read by varnix-gang and varnix with
// --profile=FILE. Every key is checked before anything is touched; relative
// paths are taken in the profile's own folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programs/common/serial_number.h"

namespace varnix {

// Where a value stands, for the messages: "line.toml:12: sha256".
struct ProfilePlace {
  std::string file;
  int line = 0;
  std::string key;

  std::string text() const;
};

struct ProfileFile {
  std::string path;  // as the runs are given it: relative names joined to the profile's folder
  std::optional<std::uint16_t> address;  // an input file's ",addr"; the loader's ",offs"
  std::string sha256;
  ProfilePlace place;         // of the file's key
  ProfilePlace sha256_place;  // of its hash
};

struct ProfileSocket {
  std::string label;
  // Exactly one of them: a device (or sim:FILE), a pattern that names one
  // device, or a USB identity (VID:PID[:SERIAL-PREFIX]) that one port has.
  std::string port;
  std::string glob;
  std::string usb;
  // The gang's sockets of their own: the switch this socket starts on
  // (cts, dsr, dcd, ri, each also with '!', or key), over the station's.
  std::optional<std::string> start_line;
  ProfilePlace place;
};

struct RetryPolicy {
  int attempts = 0;
  std::optional<std::vector<std::string>> on;  // the failure kinds; none: the default set
};

// [serial]: each board's own number, and where the station keeps the next.
struct ProfileSerial {
  SerialSpec spec;
  std::string state;  // the state file, as the runs are given it
};

struct StationProfile {
  std::filesystem::path file;
  std::optional<std::string> product;
  std::optional<std::string> work_order;
  std::optional<std::string> station;
  std::optional<std::string> operator_name;  // "ask": asked for once at the start
  std::optional<std::string> report;         // the records file, appended to
  std::vector<ProfileFile> inputs;
  std::optional<ProfileFile> loader;
  std::optional<std::uint16_t> loader_start;
  std::vector<ProfileSocket> sockets;
  // [options]
  std::optional<bool> verify;
  std::optional<std::string> reset;
  std::optional<std::string> after;
  std::optional<bool> strict;
  std::optional<bool> skip_same;
  // The gang's: sockets of their own ("set" or "own"), the switch every
  // socket starts on, and how long it must hold.
  std::optional<std::string> socket_mode;
  std::optional<std::string> start_line;
  std::optional<int> debounce_ms;
  std::optional<RetryPolicy> retry;
  std::optional<int> stop_after;
  std::optional<ProfileSerial> serial;
  // [publish], the gang's: the broker that its records go to.
  struct Publish {
    std::string url;  // mqtt://HOST[:PORT]/PREFIX
    std::optional<bool> progress;
    std::optional<std::string> user;
    std::optional<std::string> password_file;  // a path of the profile's; the password never is
    std::optional<std::string> cafile;
  };
  std::optional<Publish> publish;
  // [serve], the gang's: where the station page listens.
  std::optional<std::string> serve;
};

// false with "FILE:LINE: key: what is wrong" in `error`: a file that cannot
// be read or is no TOML, an unknown key, a value of the wrong type or out of
// its range, a missing key that is needed, or a named file that is missing.
bool read_station_profile(const std::filesystem::path& file, StationProfile& profile,
                          std::string& error);

// What a profile sets, as the options of the program that reads it, in the
// order that a later option on the command line overrides: the input files
// and the loader (each hash is held apart, in `hashes`), then the options.
// The gang's own options (sockets, retries, the report as +FILE) only for a
// gang.
struct ProfileHash {
  std::string name;  // as in the arguments
  bool loader = false;
  std::string sha256;
  std::string origin;  // "FILE:LINE: sha256"
};
std::vector<std::string> profile_arguments(const StationProfile& profile, bool gang,
                                           std::vector<ProfileHash>& hashes);

// Locked mode: what a command line given with a profile may not change
// without --unlock (an input file, an address, the loader, the check, the
// reset); the reason for the first such argument, or nothing.
std::optional<std::string> locked_mode_refusal(const std::vector<std::string>& arguments);

// The arguments after the program's name with --profile=FILE and --unlock
// taken out, into `profile_file` and `unlock`. false with the reason for a
// --profile given twice or without a file, or --unlock with a value.
bool take_profile_options(std::vector<std::string>& arguments,
                          std::optional<std::filesystem::path>& profile_file, bool& unlock,
                          std::string& error);

// The program's arguments (argv[0] first) with a profile's (--profile=FILE)
// in front of those given, --profile and --unlock taken out; the profile's
// hashes in `hashes`, the profile itself in `profile`. false with the reason:
// a profile that cannot be read or checked, --unlock without one, or (without
// --unlock) an argument that locked mode refuses.
bool profile_command_line(const std::vector<std::string>& given, bool gang,
                          std::vector<std::string>& arguments, std::vector<ProfileHash>& hashes,
                          std::optional<StationProfile>& profile, std::string& error);

}  // namespace varnix
