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
#include "dbase/report.h"
#include "parser/globals.h"
#include "console/console.h"
#include "olib/olex.h"
#include "parser/parser.h"

namespace {

namespace fs = std::filesystem;

constexpr int kResetEvery = 256;
int inputs = 0;

void quiet_engine(const std::string&) {}

void reset_globals() {
  delete globals.lex;
  std::memset(&globals, 0, sizeof globals);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The scratch directory lives under TMPDIR and outlives the run (libFuzzer
  // ends without exit handlers). Corpus directories and artifact paths given
  // relative to the caller's directory would no longer be found from here:
  // give them absolute.
  std::string scratch = (fs::temp_directory_path() / "parse_fuzz-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr || ::chdir(scratch.c_str()) != 0) std::abort();
  // The program's own lines are of no interest here. libFuzzer and the
  // sanitizers keep writing to descriptor 2 (libFuzzer took its stream at
  // start), so only the program's streams are pointed elsewhere.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  FILE* null_err = std::fopen("/dev/null", "w");
  if (null_err == nullptr) std::abort();
  stderr = null_err;
  dbase::set_report_sink(quiet_engine);
  trace = 0;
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
