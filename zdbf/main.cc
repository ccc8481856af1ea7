// zdbf/main.cc: zdbf, the table tool: looks into, checks, repairs, imports
// into, exports from and changes dBASE IV tables with their production
// indexes. See cmdline.cc for the commands.
#include "zdbf/cmdline.h"

int main(int argc, char** argv) { return zdbf::run_command_line(argc, argv); }
