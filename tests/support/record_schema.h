#pragma once
// Records checked against the record's JSON Schema (share/record.schema.json)
// by an independent validator: Debian's python3-jsonschema.

#include <string>
#include <vector>

namespace varnix::testing {

// What the validator finds wrong in each of `records` (one JSON text each),
// one line per problem with the record's number; "" when every one is valid.
std::string schema_problems(const std::vector<std::string>& records);

}  // namespace varnix::testing
