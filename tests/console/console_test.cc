// tests/console/console_test.cc: the console's contract. Every writer is a
// Ctrl-Break safe point: with a break pending it runs the handler before a
// byte goes out, whatever the trace level; a library's report line is not
// one. Standard output is flushed before standard error, so that lines keep
// their order when both streams go to one file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "console/console.h"
#include "dos/brk.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// Standard output and standard error both sent to one file while it lives.
class OneFile {
 public:
  OneFile() : path_(dir_.file("both")) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~OneFile() { restore(); }
  // What went to the file; the streams are back where they were.
  std::string take() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  TempDir dir_;
  std::string path_;
  int saved_out_ = -1, saved_err_ = -1;
};

struct BreakHonoured {};

class Console : public testing::Test {
 protected:
  void SetUp() override { trace = 0; }
  void TearDown() override {
    trace = 0;
    dos::install_break_handler([] {});
    dos::break_point();  // nothing pending for the next test
    dos::install_break_handler(nullptr);
  }
};

TEST_F(Console, EveryWriterHonoursAPendingBreakBeforeWriting) {
  struct Case {
    const char* label;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"trace line at its level", [] { trace_line(0, "trace\n"); }},
      {"trace line above the level", [] { trace_line(5, "trace\n"); }},
      {"standard output", [] { out_line("out\n"); }},
      {"standard error", [] { err_line("err\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dos::install_break_handler([] { throw BreakHonoured{}; });
    std::raise(SIGINT);
    OneFile both;
    EXPECT_THROW(c.write(), BreakHonoured);
    EXPECT_EQ(both.take(), "");
    EXPECT_EQ(dos::break_signal(), SIGINT);
  }
}

// A report comes from inside a library's operation: a break there would cut
// the operation short, so it waits for the next writer.
TEST_F(Console, AReportLineIsNoSafePoint) {
  dos::install_break_handler([] { throw BreakHonoured{}; });
  std::raise(SIGINT);
  OneFile both;
  EXPECT_NO_THROW(report_line("dBASE engine: a report"));
  EXPECT_THROW(out_line("next\n"), BreakHonoured);
  EXPECT_EQ(both.take(), "dBASE engine: a report\n");
}

TEST_F(Console, LinesKeepTheirOrderInOneFile) {
  trace = 3;
  OneFile both;
  out_line("1 out\n");
  trace_line(3, "2 trace\n");
  trace_line(4, "hidden: above the level\n");
  err_line("3 err\n");
  out_line("4 out\n");
  report_line("5 report");
  out_line("6 %s %d\n", "formatted", 7);
  EXPECT_EQ(both.take(), "1 out\n2 trace\n3 err\n4 out\n5 report\n6 formatted 7\n");
}

}  // namespace
