// tests/fuzz/parse_fuzz.cc: libFuzzer target for a whole -parse run of the
// schema parser: the input is written as the schema file, the catalogue is
// opened in TMP as the program opens it, and the first pass and the full
// pass run over it, tokenizer, state functions and catalogue writes
// included. Any bytes must end in a message or success, within the buffers.
//
// Everything happens in a private scratch directory that the target makes
// its working directory, since the catalogue directory is relative. The
// catalogue is kept between inputs, so later inputs meet names defined
// before (the warnings' paths), and thrown away every kResetEvery inputs so
// that it does not grow without bound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "dbase/util/report.h"
#include "olib/olex.h"
#include "parser/globals.h"
#include "parser/parser.h"
#include "tests/fuzz/program_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr int kResetEvery = 256;
int inputs = 0;

void reset_globals() {
  delete globals.lex;
  std::memset(&globals, 0, sizeof globals);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::enter_program_scratch("parse_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (inputs++ % kResetEvery == 0) {
    std::error_code ignored;
    fs::remove_all("TMP", ignored);
  }
  FILE* schema = std::fopen("FUZZ.SCH", "wb");
  if (schema == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, schema) != size) std::abort();
  std::fclose(schema);

  reset_globals();
  std::snprintf(globals.schema_file, sizeof globals.schema_file, "FUZZ");
  init_dbase();
  globals.parse_cmd = 1;
  if (parse_schema(&globals) != 0 && open_dbase("TMP") == 1) {
    init_dbf_fields();
    globals.parse_cmd = 2;
    parse_schema(&globals);
  }
  close_dbase();
  reset_globals();
  return 0;
}
