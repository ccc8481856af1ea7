// tests/support/run.h: runs a shell command and collects its standard output,
// standard error and exit status, for tests that check real programs (the
// zemta binary, independent dBASE readers) byte for byte.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// Quotes `arg` for /bin/sh.
inline std::string shell_quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace testing_support
