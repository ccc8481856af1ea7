// zdbf/diag.h: the program's diagnostics, every one a single line on
// standard error that begins with "zdbf: ", written by the console's error
// writer: standard output is flushed first, so that both streams keep their
// order when they share a file.
//
// The engine's own reports ("dBASE engine: ...") are held rather than
// printed: a failure zdbf explains in its own line needs no second one, and
// the engine's lines name the files it works on, staged copies among them.
// What is held is told as zdbf's own line, with the staged names turned
// into the user's files, when it is all there is to say: a notice of a
// command that succeeded (a table another program changed, repaired at
// open) or the reason of a failure zdbf did not explain. --verbose prints
// every report of the engine as it comes, as well.
#pragma once

#include <string>

namespace zdbf {

void diagnose(const std::string& message);

// The engine's last report as zdbf tells it ("" when there is none, or
// when --verbose has printed it already).
std::string engine_reason();

// `message` after the engine's reason for the failure, when it gave one
// ("REASON; nothing created: T").
void diagnose_after_engine(const std::string& message);

// What a change says when the engine refused or failed it with `rc`:
// another program holding the table, a switch left recorded, or nothing
// changed (`unchanged`: the words for that, "nothing changed" by default).
void diagnose_failed(const std::string& table, int rc, const std::string& unchanged = "nothing changed");

// What a failed open of `table` says when the engine tells why
// (d4open_result): the repair an open makes could not be written, or waited
// too long for another program. False, saying nothing, for other failures,
// which the engine's own line explains.
bool diagnose_open_failed(const std::string& table, int open_result);

// From here on the engine's reports come to zdbf (the process-wide sink).
void hold_engine_reports(bool verbose);
// Tells what the engine reported and zdbf has not said in its own words,
// as notices (after a table opened, and at the end of a command that
// succeeded) or as the reason of a failure (`failed`).
void tell_engine_reports(bool failed);
// The end of a command with its exit status: whatever is left to tell.
int finish_command(int status);

}  // namespace zdbf
