/*
 * Loads the spool into a list of lines and replaces it as a whole from such a list. Nothing is
 * appended in place, so the caller passes every line that is to remain.
 */
#include "programs/varnix-gang/record_spool.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/host/output_file.h"

namespace gang {

std::filesystem::path spool_path(const std::filesystem::path& report) {
  // Appends to the file name itself: "records.json" becomes "records.json.spool" in the same
  // directory.
  std::filesystem::path spool = report;
  spool += ".spool";
  return spool;
}

bool RecordSpool::load(std::vector<std::string>& lines, std::string& error) const {
  std::error_code missing;
  if (!std::filesystem::exists(file_, missing)) return true;
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    error = "the spool " + file_.string() + " cannot be read: " + std::strerror(errno);
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  if (in.bad()) {
    error = "the spool " + file_.string() + " cannot be read: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool RecordSpool::store(const std::vector<std::string>& lines, std::string& error) const {
  // Removing a file that does not exist sets no error code, so storing an empty list twice
  // succeeds.
  if (lines.empty()) {
    std::error_code failure;
    std::filesystem::remove(file_, failure);
    if (!failure) return true;
    error = "the spool " + file_.string() + " cannot be removed: " + failure.message();
    return false;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  varnix::platform::OutputWriter out({file_, false}, "the spool " + file_.string());
  if (out.open(error) && out.write(text.data(), text.size()) && out.commit(error)) return true;
  // write() is not given the error text, so its reason is fetched from the writer.
  if (error.empty()) error = out.failure();
  return false;
}

}  // namespace gang
