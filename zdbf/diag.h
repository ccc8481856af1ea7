// zdbf/diag.h: the program's diagnostics, every one a single line on
// standard error that begins with "zdbf: ", written by the console's error
// writer: standard output is flushed first, so that both streams keep their
// order when they share a file.
#pragma once

#include <string>

namespace zdbf {

void diagnose(const std::string& message);

// What a change says when the engine refused or failed it before anything
// reached the table: "nothing changed: TABLE is as it was".
void diagnose_unchanged(const std::string& table);

// What a change says when the engine refused or failed it with `rc`:
// another program holding the table, a switch left recorded, or nothing
// changed (`unchanged`: the words for that, "nothing changed" by default).
void diagnose_failed(const std::string& table, int rc, const std::string& unchanged = "nothing changed");

// What a command says when the engine answered D4_UNFINISHED: its change of
// `table` is recorded, but not all of the new files are in place yet.
void diagnose_unfinished(const std::string& table);

}  // namespace zdbf
