// tests/fuzz/beautify_fuzz.cc: libFuzzer target for the formatter's two
// promises on arbitrary schema bytes. Each input is parsed (both passes)
// into a fresh catalogue; when it passes, it is beautified, the .BEA is
// parsed as a schema into another fresh catalogue and beautified again. The
// .BEA must pass, give the same records (LINE aside) and beautify to
// itself byte for byte; anything else stops the run with the input kept.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "beautify/words.h"
#include "tests/beautify/round_trip.h"
#include "tests/fuzz/program_scratch.h"

namespace {

namespace fs = std::filesystem;

// Says which promise broke on the fuzzer's own descriptor, then stops.
[[noreturn]] void broken(const char* what, const beautify_test::RoundTrip& rt) {
  std::string text = std::string("beautify_fuzz: ") + what + "\n--- .BEA\n" + rt.bea + "\n--- again\n" + rt.bea_again +
                     "\n--- catalogue\n" + rt.catalogue + "--- again\n" + rt.catalogue_again;
  if (::write(2, text.data(), text.size()) < 0) std::abort();
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::enter_program_scratch("beautify_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  beautify_test::RoundTrip rt = beautify_test::round_trip(bytes);
  // Whatever the bytes, the formatter reads the words the tokenizer reads.
  if (!beautify::tokenizer_agrees("ORIG.SCH", beautify::scan_words(bytes)))
    broken("the formatter reads other words than the tokenizer", rt);
  if (!rt.beautified) return 0;
  if (!rt.again_passed) broken("the .BEA does not pass", rt);
  if (rt.catalogue_again != rt.catalogue) broken("the .BEA gives another catalogue", rt);
  if (rt.bea_again != rt.bea) broken("the .BEA beautifies to another text", rt);
  return 0;
}
