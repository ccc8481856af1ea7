// bench/gen_schema.cc: writes a generated schema to standard output.
//
// Usage: gen_schema F D R I SEED [NAME]
//   F field definitions, D data files, R field references and I index
//   entries in each data file; SEED picks the names, types, widths, keys and
//   comments, and the same arguments always give the same text. NAME is the
//   schema name (default GEN).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/schema_gen.h"

namespace {

bool read_number(const char* text, long long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

int usage() {
  std::fputs("Usage: gen_schema F D R I SEED [NAME] > NAME.SCH\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return usage();
  long long value[5];
  for (int i = 0; i < 5; ++i)
    if (!read_number(argv[i + 1], &value[i])) return usage();
  schema_gen::Shape shape;
  shape.fields = static_cast<long>(value[0]);
  shape.datafiles = static_cast<long>(value[1]);
  shape.refs_per_file = static_cast<long>(value[2]);
  shape.indexes_per_file = static_cast<long>(value[3]);
  std::string problem = schema_gen::check_shape(shape);
  if (!problem.empty()) {
    std::fprintf(stderr, "gen_schema: %s\n", problem.c_str());
    return 2;
  }
  std::string name = argc == 7 ? argv[6] : "GEN";
  if (name.empty() || name.size() > 8 || name.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
    std::fputs("gen_schema: NAME must be 1 to 8 letters, digits or underscores\n", stderr);
    return 2;
  }
  bool written = schema_gen::write_schema(stdout, shape, static_cast<std::uint64_t>(value[4]), name);
  if (!written || std::fflush(stdout) != 0) {
    std::fputs("gen_schema: cannot write the schema\n", stderr);
    return 1;
  }
  return 0;
}
