// driver/cmdline.cc: the command line. Option words are matched whole and
// without regard to ASCII case (dos/ascii.h); the first argument that is no
// option is the schema file, and nothing after it is read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "dos/ascii.h"
#include "driver/driver.h"

namespace {

int arg_count = 0;
char** arg_vector = nullptr;

// The parser forms "<schema_file>.SCH" in an 80-byte buffer: 75 characters,
// ".SCH" and the terminating zero.
constexpr std::size_t kMaxSchemaFileLen = 75;
static_assert(kMaxSchemaFileLen < sizeof GLOBALS{}.schema_file);

struct Option {
  const char* word;
  uint8_t bit;
};
// Tried in this order.
constexpr Option kOptions[] = {
    {"-PARSE", CMD_PARSE},       {"-CREATE", CMD_CREATE},     {"-UPDATE", CMD_UPDATE},
    {"-BEAUTIFY", CMD_BEAUTIFY}, {"-GENERATE", CMD_GENERATE},
};

// atoi's reading (blanks, a sign, digits up to the first other character, 0
// without digits), but a value beyond 16 bits saturates instead of wrapping:
// -trace 65536 must not turn the trace off.
int16_t trace_value(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

}  // namespace

void record_cmd_line(int argc, char** argv) {
  arg_count = argc;
  arg_vector = argv;
}

int16_t parse_cmd_line(GLOBALS* g) {
  if (arg_count < 2) return display_usage();
  for (int i = 1; i < arg_count; ++i) {
    const char* arg = arg_vector[i];
    if (dos::ascii_iequal(arg, "-TRACE")) {
      if (i + 1 >= arg_count) return display_usage();  // no value after it
      trace = trace_value(arg_vector[++i]);
      continue;
    }
    bool matched = false;
    for (const Option& option : kOptions) {
      if (dos::ascii_iequal(arg, option.word)) {
        g->cmd |= option.bit;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (arg[0] == '-' || arg[0] == '/') {
      err_line("Unkown argument %s\n", arg);
      return display_usage();
    }
    std::size_t len = std::strlen(arg);
    if (len > kMaxSchemaFileLen) {
      err_line("Schema file name too long: %s\n", arg);
      return display_usage();
    }
    std::memcpy(g->schema_file, arg, len + 1);
    return 1;
  }
  return 1;
}

int16_t display_usage() {
  err_line(
      "Usage:  zemta [commands] schema-file\ncommands are ...\n  -trace trace-value, from 0 to 9\n"
      "  -parse, parses the given schema file\n  -create, crates the database in TMP\n");
  err_line(
      "  -update, updates the database\n  -beautify, beautify schema file - generate .BEA "
      "file.\n  -generate, generate C code(s)\n\n* NOTE: for some detail information, look at "
      "ZEMTA.DOC.\n");
  return 0;
}
