// tests/robust/interrupt_test.cc: a long -parse -create run stopped at
// random moments. A break (SIGINT or SIGTERM) must be honoured once, end
// the run with its status, and leave a catalogue that closes whole: every
// table readable and every tag in step with its records, so that the next
// run opens it and goes on. A SIGKILL gives the program no chance to close
// anything: the next run must still end in order, without touching what
// the killed run left, or say which table it cannot use.
//
// The moments are drawn from a seeded generator, within the span that an
// uninterrupted run of the same schema takes for each phase here, so that
// the trials land inside the parse and inside the create on slow (sanitizer)
// builds as on fast ones.
#include <chrono>
#include <memory>
#include <random>

#include "tests/robust/robust_support.h"

namespace {

using namespace robust;
using Clock = std::chrono::steady_clock;

// Thousands of fields and data files: long enough to be hit mid-way, short
// enough for a bounded number of trials.
constexpr int kFields = 10000;
constexpr int kFiles = 1000;

const std::string& big_schema() {
  static const std::string text = generate_schema("BIG", kFields, kFiles, 10, 2, 7);
  return text;
}

// When each phase of an uninterrupted run starts and ends, from the start:
// the parse begins once the catalogue's last table exists, the create once
// the first data file does.
struct Phases {
  Clock::duration parse_start, create_start, end;
};

const Phases& phases() {
  static const Phases measured = [] {
    TempDir dir;
    write_file(dir.file("BIG.SCH"), big_schema());
    Clock::time_point start = Clock::now();
    pid_t pid = spawn_zemta(dir, {"-parse", "-create", "BIG"});
    Phases p{};
    wait_for_file(pid, dir.path() / "TMP" / "__DF.DBF");
    p.parse_start = Clock::now() - start;
    wait_for_file(pid, dir.path() / "TMP" / "D00000.DBF");
    p.create_start = Clock::now() - start;
    Ending e = wait_for(pid);
    p.end = Clock::now() - start;
    EXPECT_TRUE(e.exited && e.status == 0) << read_file(dir.file("err"));
    EXPECT_EQ(read_file(dir.file("err")), kBanner + "Create Proecess completed!\n");
    return p;
  }();
  return measured;
}

enum class Phase { Parse, Create };

// Starts the run and sends `signal` at a moment drawn from `random` within
// `phase`, shrunk by `shrink` (a run that got through before the signal is
// tried again within a shorter span, for a machine busier at calibration than
// now). Returns the pid.
pid_t interrupt(const TempDir& dir, Phase phase, int signal, std::mt19937& random, int shrink = 1) {
  const Phases& p = phases();
  pid_t pid = spawn_zemta(dir, {"-parse", "-create", "BIG"});
  Clock::duration span;
  if (phase == Phase::Parse) {
    wait_for_file(pid, dir.path() / "TMP" / "__DF.DBF");
    span = p.create_start - p.parse_start;
  } else {
    wait_for_file(pid, dir.path() / "TMP" / "D00000.DBF");
    span = (p.end - p.create_start) * 9 / 10;
  }
  auto ticks = std::max<Clock::rep>(1, span.count() / shrink);
  std::this_thread::sleep_for(Clock::duration(std::uniform_int_distribution<Clock::rep>(0, ticks - 1)(random)));
  kill(pid, signal);
  return pid;
}

std::string describe(Phase phase, int signal, int trial) {
  return std::string(phase == Phase::Parse ? "parse" : "create") + ", signal " +
         std::to_string(signal) + ", trial " + std::to_string(trial);
}

// SIGINT and SIGTERM during each phase: one message, 128 + the signal, a
// catalogue consistent with itself, and a next run that opens it and goes on
// with the schema (every name already there is a warning now, not a fault).
TEST(Interrupted, BreakLeavesACatalogueTheNextRunOpens) {
  ASSERT_GT(big_schema().size(), 0u);
  phases();
  std::mt19937 random(20261220);
  for (int signal : {SIGINT, SIGTERM})
    for (Phase phase : {Phase::Parse, Phase::Create})
      for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE(describe(phase, signal, trial));
        std::unique_ptr<TempDir> dir;
        Ending e;
        std::string err;
        for (int shrink = 1; shrink <= 8; shrink *= 2) {
          dir = std::make_unique<TempDir>();
          write_file(dir->file("BIG.SCH"), big_schema());
          pid_t pid = interrupt(*dir, phase, signal, random, shrink);
          e = wait_for(pid);
          err = read_file(dir->file("err"));
          EXPECT_FALSE(has_sanitizer_report(err)) << err;
          ASSERT_TRUE(e.exited) << "died of signal " << e.status;
          // A run that ends with 0 and no message was past its last safe point.
          if (e.status != 0 || err.find(kBreak) != std::string::npos) break;
        }
        EXPECT_EQ(e.status, 128 + signal);
        EXPECT_EQ(count_of(err, kBreak), 1u) << err;
        EXPECT_EQ(err.rfind(kBanner, 0), 0u) << err;
        EXPECT_EQ(err.find("dBASE engine"), std::string::npos) << err;
        fs::path tmp = dir->path() / "TMP";
        if (!fs::exists(tmp / "__DF.MDX")) continue;  // stopped before the catalogue

        auto before = expect_catalogue_consistent(tmp);
        RunResult again = zemta(*dir, {"-parse", "BIG"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, kBanner);
        auto after = expect_catalogue_consistent(tmp);
        EXPECT_GE(after["__FDEF"], static_cast<size_t>(kFields));
        EXPECT_GE(after["__DFILE"], static_cast<size_t>(kFiles));
        for (const auto& [table, count] : before) EXPECT_GE(after[table], count) << table;
      }
}

// The bytes of a table's records as its header counts them; empty when the
// file is too short to say.
std::string record_area(const std::string& bytes) {
  if (bytes.size() < 32) return "";
  auto u16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
  uint32_t count = 0;
  for (int i = 3; i >= 0; --i) count = count << 8 | static_cast<uint8_t>(bytes[4 + i]);
  size_t header = u16(8), length = u16(10);
  size_t end = std::min(bytes.size(), header + static_cast<size_t>(count) * length);
  return end > header ? bytes.substr(header, end - header) : "";
}

// SIGKILL at random moments: the next run of the same command ends on its
// own, with 0 or 1, and never writes over what is there: every data file
// the killed run made is left as it is, and the catalogue records already
// written stay as they are. When it cannot go on, it says so.
TEST(Interrupted, KilledRunNeitherCrashesNorOverwritesTheNext) {
  ASSERT_GT(big_schema().size(), 0u);
  phases();
  std::mt19937 random(4711);
  for (Phase phase : {Phase::Parse, Phase::Create})
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(describe(phase, SIGKILL, trial));
      TempDir dir;
      write_file(dir.file("BIG.SCH"), big_schema());
      pid_t pid = interrupt(dir, phase, SIGKILL, random);
      wait_for(pid);
      fs::path tmp = dir.path() / "TMP";
      std::map<std::string, std::string> left;
      if (fs::exists(tmp)) left = table_test::snapshot(tmp);

      RunResult next = zemta(dir, {"-parse", "-create", "BIG"});
      EXPECT_FALSE(has_sanitizer_report(next.err)) << next.err;
      EXPECT_TRUE(next.status == 0 || next.status == 1) << next.status << "\n" << next.err;
      if (next.status == 1) {
        // It names the file it could not use.
        EXPECT_NE(next.err.find("TMP"), std::string::npos) << next.err;
      }
      if (fs::exists(tmp / "__DF.MDX")) expect_catalogue_readable(tmp);
      for (const auto& [name, bytes] : left) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(tmp / name));
        std::string now = read_file((tmp / name).string());
        if (table_test::is_index_file(name)) now = table_test::without_data_stamp(now);  // as `left` holds it
        bool catalogue = name.rfind("__", 0) == 0;
        if (!catalogue) {
          EXPECT_EQ(now == bytes, true) << "a data file of the killed run was written over";
        } else if (name.size() > 4 && name.substr(name.size() - 4) == ".DBF") {
          std::string old_records = record_area(bytes);
          EXPECT_EQ(record_area(now).substr(0, old_records.size()) == old_records, true)
              << "catalogue records were written over";
        }
      }
    }
}

}  // namespace
