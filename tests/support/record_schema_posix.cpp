/*
 * Validates records by writing them, one per line, and a small Python script into a fresh
 * temporary directory, then running the script through the shell. The script's output is the
 * result, and the directory is removed before returning.
 */
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "tests/support/record_schema.h"
#include "tests/support/temp_directory.h"

namespace varnix::testing {
namespace {

// Debian's interpreter, whose jsonschema is the one scripts/setup installs.
constexpr const char* python = "/usr/bin/python3";

// Problems are only printed and leave the exit status 0; a nonzero status means that the script
// itself failed, for example on a missing module or an invalid schema. A problem at a record's top
// level has an empty path: "record 2: : ...".
constexpr const char* validator = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1], encoding='utf-8'))
jsonschema.Draft7Validator.check_schema(schema)
check = jsonschema.Draft7Validator(schema)
for number, line in enumerate(open(sys.argv[2], encoding='utf-8'), 1):
    try:
        record = json.loads(line)
    except ValueError as error:
        print(f'record {number}: no JSON: {error}')
        continue
    for error in check.iter_errors(record):
        where = '/'.join(str(part) for part in error.absolute_path)
        print(f'record {number}: {where}: {error.message}')
)";

}  // namespace

std::string schema_problems(const std::vector<std::string>& records) {
  const std::filesystem::path dir = make_temp_directory("varnix-schema");
  {
    // The line number serves as the record number, so a record must not contain a line break. Both
    // streams are temporaries, closed at the end of their statements, before Python opens the
    // files.
    std::ofstream(dir / "records.jsonl", std::ios::binary) << [&] {
      std::string text;
      for (const std::string& record : records) text += record + "\n";
      return text;
    }();
    std::ofstream(dir / "check.py") << validator;
  }
  const std::string schema = std::string(VARNIX_SOURCE_DIR) + "/share/record.schema.json";
  // stderr is merged in so that a Python traceback reaches the caller as text.
  const std::string command = std::string(python) + " '" + (dir / "check.py").string() + "' '" +
                              schema + "' '" + (dir / "records.jsonl").string() + "' 2>&1";
  std::string said;
  // Stays -1 when popen() fails, which then counts as a failed run below.
  int status = -1;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) said.append(buffer, n);
    status = pclose(out);
  }
  std::filesystem::remove_all(dir);
  // A failed run must not return "", which callers read as all records valid.
  if (status != 0 && said.empty()) said = "the validator did not run (" + command + ")";
  if (status != 0 && !said.ends_with('\n')) said += '\n';
  return said;
}

}  // namespace varnix::testing
