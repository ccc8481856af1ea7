// zdbf/diag.cc: the diagnostic writer, through the console's error lines
// (standard output flushed first; a pending break is honoured first).
#include "zdbf/diag.h"

#include "console/console.h"

namespace zdbf {

void diagnose(const std::string& message) { err_line("zdbf: %s\n", message.c_str()); }

}  // namespace zdbf
