// zdbf/diag.cc: the diagnostic writer.
#include "zdbf/diag.h"

#include <cstdio>

namespace zdbf {

void diagnose(const std::string& message) {
  std::fflush(stdout);
  std::string line = "zdbf: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zdbf
