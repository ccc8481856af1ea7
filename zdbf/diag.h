// zdbf/diag.h: the program's diagnostics, every one a single line on
// standard error that begins with "zdbf: ", written by the console's error
// writer: standard output is flushed first, so that both streams keep their
// order when they share a file.
#pragma once

#include <string>

namespace zdbf {

void diagnose(const std::string& message);

}  // namespace zdbf
