// zdbf/main.cc: zdbf, the table tool: looks into, checks, repairs, imports
// into, exports from and changes dBASE IV tables with their production
// indexes. See cmdline.cc for the commands.
#include <csignal>

#include "zdbf/cmdline.h"

int main(int argc, char** argv) {
  // A write past the file-size limit must fail with EFBIG, which the engine
  // reports and the command ends on with status 1 and the table as it was;
  // the signal's default would kill zdbf silently with its staged files left.
  std::signal(SIGXFSZ, SIG_IGN);
  return zdbf::run_command_line(argc, argv);
}
