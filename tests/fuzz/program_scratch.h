// tests/fuzz/program_scratch.h: the setting of the fuzz targets that run the
// program's own passes in process: a private scratch directory as the
// working directory (the catalogue directories are relative), and the
// program's console and the engine's reports silenced.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "dbase/util/report.h"

namespace fuzz_support {

// The scratch directory lives under TMPDIR and outlives the run (libFuzzer
// ends without exit handlers). Corpus directories and artifact paths given
// relative to the caller's directory would no longer be found from there:
// give them absolute. libFuzzer and the sanitizers keep writing to
// descriptor 2 (libFuzzer took its stream at start), so only the program's
// streams are pointed elsewhere.
inline void enter_program_scratch(const char* target) {
  std::string scratch = (std::filesystem::temp_directory_path() / (std::string(target) + "-XXXXXX")).string();
  if (::mkdtemp(scratch.data()) == nullptr || ::chdir(scratch.c_str()) != 0) std::abort();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  FILE* null_err = std::fopen("/dev/null", "w");
  if (null_err == nullptr) std::abort();
  stderr = null_err;
  dbase::set_report_sink([](const std::string&) {});
  trace = 0;
}

}  // namespace fuzz_support
