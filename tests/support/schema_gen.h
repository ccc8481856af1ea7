// tests/support/schema_gen.h: writes a schema of a chosen size, the same text
// for the same shape and seed. The tests of the generated code, the crash
// walks, the whole-program benchmark and gen_schema use it; the schemas it
// writes parse without a message and create without a failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace schema_gen {

struct Shape {
  long fields = 0;           // F: field definitions
  long datafiles = 0;        // D: data files
  long refs_per_file = 0;    // R: field references in each data file
  long indexes_per_file = 0; // I: index entries in each data file
};

// Catalogue records a first -parse stores: one per field definition, data
// file, field reference and index entry.
long records_of(const Shape& shape);

// Empty when `shape` can be written as a valid schema, otherwise why not.
std::string check_shape(const Shape& shape);

// Writes the schema named `schema_name` (an identifier of 1 to 8
// characters) to `out`. The shape must pass check_shape. Returns false when a
// write fails.
bool write_schema(std::FILE* out, const Shape& shape, std::uint64_t seed,
                  const std::string& schema_name = "GEN");

}  // namespace schema_gen
