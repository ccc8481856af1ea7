// tests/robust/builder_break_test.cc: a Ctrl-Break honoured at chosen safe
// points of a -trace 5 run of the zemta binary: inside the builder's walk,
// and in the clean-up of an update that failed. The run ends with one
// message and 128 + the signal, releases what the walk had gathered (the
// sanitizer build's leak check runs at the exit), and leaves a catalogue
// from which the next -create builds every data file.
//
// The break is placed exactly: standard output goes to a terminal, so each
// console write is one write call; strace holds the return from the chosen
// one while the test sends SIGINT and then lets go of the program, which
// honours the break at its next safe point, the console write after it, and
// ends untraced, so that the leak check can run.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <cstdlib>

#include "tests/robust/robust_support.h"

namespace {

using namespace robust;

// One run of zemta under strace on a terminal: what it wrote to standard
// output as strace saw each write, its standard error and its status.
struct TracedRun {
  std::vector<std::string> writes;
  std::string out, err;
  Ending ending;
};

// "\x41\x0a" as strace -xx prints a buffer, back to its bytes.
std::string from_hex_escapes(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 4 <= text.size() && text.compare(i, 2, "\\x") == 0; i += 4)
    bytes += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
  return bytes;
}

// The buffers of the write calls in an strace -xx log, in order.
std::vector<std::string> writes_in(const std::string& log) {
  std::vector<std::string> writes;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    size_t open = line.find('"'), close = line.rfind('"');
    if (line.rfind("write(", 0) != 0 || open == std::string::npos || close <= open) continue;
    writes.push_back(from_hex_escapes(line.substr(open + 1, close - open - 1)));
  }
  return writes;
}

// The pid of the process tracing `pid`, 0 for none.
pid_t tracer_of(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 10));
  return 0;
}

// Runs zemta with `program_args` (-trace 5 -parse -create SHOP unless
// given) in `dir` under strace, with standard output on a terminal. With `break_after` 0 it is the reference
// run: strace logs every write (the sanitizers' leak check cannot run under
// a tracer, so it is off there). Otherwise strace holds the return from that
// write to the terminal while the test sends SIGINT and ends strace, which
// lets the program go on untraced: the break is honoured at the next safe
// point, and the leak check runs at the exit. `expected_out` is what the
// writes up to `break_after` put out, for the test to know when that write
// is done.
TracedRun traced_run(const TempDir& dir, int break_after, const std::string& expected_out = "",
                     std::vector<std::string> program_args = {"-trace", "5", "-parse", "-create", "SHOP"}) {
  TracedRun run;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no terminal";
    return run;
  }
  std::string terminal = ::ptsname(master);
  int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);  // bytes as written: no "\r" added to line ends
  ::tcsetattr(slave, TCSANOW, &raw);

  std::string log = dir.file("strace.log");
  // -D: strace is not our child, the program is; -I1: strace ends when told.
  std::vector<std::string> args = {"strace", "-D", "-I1", "-qq", "-o", break_after > 0 ? "/dev/null" : log,
                                   "-s", "65536", "-xx", "-e", "trace=write", "-P", terminal};
  if (break_after > 0) {
    args.push_back("-e");
    args.push_back("inject=write:delay_exit=20000000:when=" + std::to_string(break_after));
  }
  args.push_back(ZEMTA_BINARY);
  args.insert(args.end(), program_args.begin(), program_args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string err_path = dir.file("err");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (break_after == 0) {
      std::string options = "detect_leaks=0";
      if (const char* given = std::getenv("ASAN_OPTIONS")) options = std::string(given) + ":" + options;
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (e < 0 || ::dup2(slave, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(dir.path().c_str()) != 0)
      ::_exit(126);
    ::execvp("strace", argv.data());
    ::_exit(127);
  }
  ::close(slave);
  // Read as it comes, or the terminal's buffer fills and the run stops.
  bool broke = false;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // every writer has gone
      run.out.append(buf, static_cast<size_t>(n));
    } else if (has_ended(pid)) {
      break;
    }
    if (break_after > 0 && !broke && run.out.size() >= expected_out.size()) {
      broke = true;
      pid_t tracer = tracer_of(pid);
      EXPECT_NE(tracer, 0) << "strace let the write go already";
      ::kill(pid, SIGINT);
      if (tracer != 0) ::kill(tracer, SIGTERM);
    }
  }
  ::close(master);
  run.ending = wait_for(pid);
  run.err = read_file(err_path);
  if (break_after == 0) run.writes = writes_in(read_file(log));
  return run;
}

std::string shop_dir_setup(const TempDir& dir) {
  std::string schema = read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH");
  write_file(dir.file("SHOP.SCH"), schema);
  return schema;
}

std::string joined(const std::vector<std::string>& writes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < writes.size(); ++i) text += writes[i];
  return text;
}

// Where to break: right after each fetch's trace line (at its first search)
// and half-way through its searches and reads, for both data files. Numbers
// count the writes to standard output from 1.
struct BreakPoint {
  std::string label;
  int after;
  int data_file;  // 1 CUSTOMER, 2 RATES
};

std::vector<BreakPoint> break_points(const std::vector<std::string>& writes) {
  std::vector<BreakPoint> points;
  int data_file = 0;  // 1 CUSTOMER, 2 RATES
  for (size_t i = 0; i < writes.size(); ++i) {
    const std::string& w = writes[i];
    if (w != "fetch_fields()\n" && w != "fetch_indexes()\n") continue;
    if (w == "fetch_fields()\n") ++data_file;
    size_t end = i + 1;  // the next step's line: the other fetch, or the create
    while (end < writes.size() && writes[end].rfind("fetch_", 0) != 0 &&
           writes[end].rfind("d4create(", 0) != 0)
      ++end;
    std::string name = w.substr(0, w.find('(')) + (data_file == 1 ? " of CUSTOMER" : " of RATES");
    int line = static_cast<int>(i) + 1;
    points.push_back({name + ", at its first search", line, data_file});
    if (end - i > 2)
      points.push_back({name + ", half-way", line + static_cast<int>(end - i) / 2, data_file});
  }
  return points;
}

bool strace_can_trace() {
  return run_command("strace -qq -o /dev/null -e trace=write true").status == 0;
}

TEST(BuilderBreak, ABreakInsideEitherFetchEndsTheRunAndLeaksNothing) {
  if (!strace_can_trace()) GTEST_SKIP() << "strace is missing or may not trace here";
  TempDir reference_dir;
  shop_dir_setup(reference_dir);
  TracedRun reference = traced_run(reference_dir, 0);
  ASSERT_TRUE(reference.ending.exited && reference.ending.status == 0) << reference.err;
  ASSERT_EQ(joined(reference.writes, reference.writes.size()), reference.out);
  std::vector<BreakPoint> points = break_points(reference.writes);
  // Two points in each fetch, but one in RATES's tag fetch: it has no tags, so one search.
  ASSERT_EQ(points.size(), 7u);

  for (const BreakPoint& point : points) {
    SCOPED_TRACE(point.label);
    TempDir dir;
    shop_dir_setup(dir);
    std::string before_break = joined(reference.writes, static_cast<size_t>(point.after));
    TracedRun run = traced_run(dir, point.after, before_break);
    EXPECT_FALSE(has_sanitizer_report(run.err)) << run.err;
    ASSERT_TRUE(run.ending.exited) << "died of signal " << run.ending.status;
    EXPECT_EQ(run.ending.status, 128 + SIGINT);
    EXPECT_EQ(run.err, kBanner + kBreak);
    // Honoured at the very next safe point: nothing of the walk after the
    // chosen write went out, then the clean-up's lines.
    EXPECT_EQ(run.out, before_break + "do_clean_up()\nclose_dbase()\n");

    // What was created before the break stays; nothing of the broken one.
    fs::path tmp = dir.path() / "TMP";
    EXPECT_EQ(fs::exists(tmp / "CUSTOMER.DBF"), point.data_file == 2);
    EXPECT_FALSE(fs::exists(tmp / "RATES.DBF"));
    expect_catalogue_consistent(tmp);
    for (const char* file : {"CUSTOMER.DBF", "CUSTOMER.DBT", "CUSTOMER.MDX"}) fs::remove(tmp / file);
    RunResult next = zemta(dir, {"-create", "SHOP"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, kBanner + "Create Proecess completed!\n");
    for (const char* file : {"CUSTOMER.DBF", "CUSTOMER.DBT", "CUSTOMER.MDX", "RATES.DBF"})
      EXPECT_TRUE(fs::exists(tmp / file)) << file;
  }
}

// An update that fails (here on an error in the schema) closes its scratch
// catalogue and opens the run's again; a break during that clean-up, whose
// lines are safe points, ends the run like any other break (it once came
// from a destructor, which ended the program with an abort instead).
TEST(BuilderBreak, ABreakInTheCleanUpOfAFailedUpdateEndsTheRun) {
  if (!strace_can_trace()) GTEST_SKIP() << "strace is missing or may not trace here";
  auto setup = [](const TempDir& dir) {
    std::string schema = shop_dir_setup(dir);
    RunResult made = zemta(dir, {"-parse", "-create", "SHOP"});
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string from = "NAME      C 30";
    ASSERT_NE(schema.find(from), std::string::npos);
    schema.replace(schema.find(from), from.size(), "NAME      X 30");
    write_file(dir.file("SHOP.SCH"), schema);
  };
  const std::vector<std::string> args = {"-trace", "5", "-update", "SHOP"};
  TempDir reference_dir;
  setup(reference_dir);
  TracedRun reference = traced_run(reference_dir, 0, "", args);
  ASSERT_TRUE(reference.ending.exited && reference.ending.status == 1) << reference.err;
  // The clean-up: the scratch catalogue closed, the run's opened again.
  size_t close = 0;
  while (close + 1 < reference.writes.size() &&
         !(reference.writes[close] == "close_dbase()\n" && reference.writes[close + 1] == "open_dbase(path=TMP)\n"))
    ++close;
  ASSERT_LT(close + 1, reference.writes.size()) << "no clean-up in:\n" << reference.out;

  TempDir dir;
  setup(dir);
  const int after = static_cast<int>(close) + 1;  // the scratch's close_dbase() line, counted from 1
  std::string before_break = joined(reference.writes, static_cast<size_t>(after));
  TracedRun run = traced_run(dir, after, before_break, args);
  EXPECT_FALSE(has_sanitizer_report(run.err)) << run.err;
  ASSERT_TRUE(run.ending.exited) << "died of signal " << run.ending.status;
  EXPECT_EQ(run.ending.status, 128 + SIGINT);
  EXPECT_EQ(run.err, reference.err + kBreak);  // the schema's error, then the break
  EXPECT_EQ(run.out, before_break + "do_clean_up()\nclose_dbase()\n");
  // Nothing of the failed update is left behind, and the catalogue still
  // serves: the schema as it was builds its tables again.
  fs::path tmp = dir.path() / "TMP";
  expect_catalogue_consistent(tmp);
  EXPECT_FALSE(fs::exists(tmp / "UPDATE.DIR"));
}

}  // namespace
