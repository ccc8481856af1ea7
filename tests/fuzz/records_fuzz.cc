// tests/fuzz/records_fuzz.cc: libFuzzer target for changing tables. The
// input bytes are the choices of the model run of tests/dbase/model.h:
// which step comes next (append, change, delete, recall, pack, reindex,
// seek, reopen) and with what values. After every step each tag must
// agree with the in-memory model, and d4check must pass at the end; any
// disagreement aborts, so that the fuzzer keeps the input that shows it.
//
// Every step would sync its files to the disk, at tens of milliseconds an
// input; a crash of this process loses nothing worth keeping, so the target
// is linked with fsync and sync_file_range wrapped (-Wl,--wrap, see
// CMakeLists.txt) by the two functions below, which do nothing, and works
// in a memory file system when the host has one. The engine's own code is
// the same as in every program: its syncs are those the fault walks of
// tests/dbase and tests/zdbf check.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbase/util/report.h"
#include "tests/dbase/model.h"

namespace {

std::string g_dir;  // private to this process

void remove_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

}  // namespace

extern "C" int __wrap_fsync(int) { return 0; }
extern "C" int __wrap_sync_file_range(int, off_t, off_t, unsigned) { return 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // /dev/shm where there is one (creating and removing files there costs
  // no disk work either), else the temporary directory.
  std::string base = "/dev/shm/records_fuzz.XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) {
    base = std::filesystem::temp_directory_path().string() + "/records_fuzz.XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) std::abort();
  }
  g_dir = base;
  std::atexit(remove_dir);
  dbase::set_report_sink([](const std::string&) {});  // refusals are expected
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const auto& entry : std::filesystem::directory_iterator(g_dir)) std::filesystem::remove(entry.path());
  size_t at = 0;
  // Each choice takes the next two bytes; an input that runs out ends the run.
  model_test::Choose choose = [&](uint32_t n) -> uint32_t {
    if (n == 0) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 2 && at < size; ++i) v = v << 8 | data[at++];
    return v % n;
  };
  C4CODE code;
  d4init(&code);
  {
    model_test::ModelRun run(&code, g_dir + "/MODEL");
    if (!run.start().empty()) std::abort();
    for (int step = 0; step < 64 && at < size; ++step) {
      std::string fault = run.step(choose);
      if (!fault.empty()) {
        std::fprintf(stderr, "step %d: %s\n", step, fault.c_str());
        std::abort();
      }
    }
    std::string fault = run.finish();
    if (!fault.empty()) {
      std::fprintf(stderr, "at the end: %s\n", fault.c_str());
      std::abort();
    }
  }
  d4close_all(&code);
  return 0;
}
