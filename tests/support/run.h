// tests/support/run.h: runs a shell command and collects its standard output,
// standard error and exit status, for tests that check real programs (the
// zemta binary, independent dBASE readers) byte for byte.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// Runs `command` with /bin/sh; its standard error is gathered in a temporary
// file so that both streams come back whole.
inline RunResult run_command(const std::string& command) {
  TempDir scratch;
  std::string err_path = scratch.file("stderr");
  RunResult result;
  FILE* pipe = ::popen((command + " 2>'" + err_path + "'").c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.err = read_file(err_path);
  return result;
}

// The start of a shell command that runs a program under strace: "strace -f
// -qq " and `options`. LeakSanitizer cannot run under a tracer; in the
// sanitizer build it would fail every traced run at its exit, which would
// pass for a kill, so the traced program runs without it.
inline std::string under_strace(const std::string& options) {
  return "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq " + options + " ";
}

// Quotes `arg` for /bin/sh.
inline std::string shell_quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Starts `program` with `args` in directory `dir`, its standard output and
// standard error in the files out and err there, and returns its pid without
// waiting: for tests that signal a run while it works.
inline pid_t spawn_in(const std::string& program, const TempDir& dir,
                      const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = dir.file("out"), err = dir.file("err");
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(dir.path().c_str()) != 0)
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace testing_support
