// tests/fuzz/beautify_fuzz.cc: libFuzzer target for the formatter's two
// promises on arbitrary schema bytes. Each input is parsed (both passes)
// into a fresh catalogue; when it passes, it is beautified, the .BEA is
// parsed as a schema into another fresh catalogue and beautified again. The
// .BEA must pass, give the same records (LINE aside) and beautify to
// itself byte for byte; anything else stops the run with the input kept.
//
// Everything happens in a private scratch directory that the target makes
// its working directory, since the catalogue directories are relative.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "console/console.h"
#include "dbase/report.h"
#include "tests/beautify/round_trip.h"

namespace {

namespace fs = std::filesystem;

void quiet_engine(const std::string&) {}

// Says which promise broke on the fuzzer's own descriptor, then stops.
[[noreturn]] void broken(const char* what, const beautify_test::RoundTrip& rt) {
  std::string text = std::string("beautify_fuzz: ") + what + "\n--- .BEA\n" + rt.bea + "\n--- again\n" + rt.bea_again +
                     "\n--- catalogue\n" + rt.catalogue + "--- again\n" + rt.catalogue_again;
  if (::write(2, text.data(), text.size()) < 0) std::abort();
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Corpus directories and artifact paths given relative to the caller's
  // directory would no longer be found from the scratch directory: give
  // them absolute.
  std::string scratch = (fs::temp_directory_path() / "beautify_fuzz-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr || ::chdir(scratch.c_str()) != 0) std::abort();
  // The program's own lines are of no interest; libFuzzer keeps descriptor 2.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  FILE* null_err = std::fopen("/dev/null", "w");
  if (null_err == nullptr) std::abort();
  stderr = null_err;
  dbase::set_report_sink(quiet_engine);
  trace = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  beautify_test::RoundTrip rt =
      beautify_test::round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!rt.beautified) return 0;
  if (!rt.again_passed) broken("the .BEA does not pass", rt);
  if (rt.catalogue_again != rt.catalogue) broken("the .BEA gives another catalogue", rt);
  if (rt.bea_again != rt.bea) broken("the .BEA beautifies to another text", rt);
  return 0;
}
