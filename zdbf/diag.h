// zdbf/diag.h: the program's diagnostics, every one a single line on
// standard error that begins with "zdbf: ", written by the console's error
// writer: standard output is flushed first, so that both streams keep their
// order when they share a file.
#pragma once

#include <string>

namespace zdbf {

void diagnose(const std::string& message);

// What a change says when the engine refused or failed it with `rc`:
// another program holding the table, a switch left recorded, or nothing
// changed (`unchanged`: the words for that, "nothing changed" by default).
void diagnose_failed(const std::string& table, int rc, const std::string& unchanged = "nothing changed");

// What a failed open of `table` says when the engine tells why
// (d4open_result): the repair an open makes could not be written, or waited
// too long for another program. False, saying nothing, for other failures,
// which the engine's own line explains.
bool diagnose_open_failed(const std::string& table, int open_result);


}  // namespace zdbf
