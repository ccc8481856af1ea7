// zdbf/cmdline.h: the command line, zdbf COMMAND TABLE [ARGS]: the usage
// text, --help, and which command runs.
#pragma once

namespace zdbf {

// Runs the command the arguments name and returns the exit status.
int run_command_line(int argc, char** argv);

}  // namespace zdbf
