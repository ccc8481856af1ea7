// dbase/util/switch.h: switching rewritten files into place as one step. Whatever
// rewrites a table that holds data writes the new files aside (staged_path),
// flushes them, and hands them to commit_switch, which records the intent
// before it renames anything; a run killed after that point is finished by
// recover_switch at the next open. The intent file's layout is in FORMAT.md
// ("Switching files in place").
//
// Every name a switch touches (targets, staged files, backups and the intent
// itself) lives in one directory: the intent names files by their names in
// that directory, so a recorded switch still finishes after the directory has
// been moved or is reached by another path.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "dbase/util/status.h"

namespace dbase {

// A file to put in place: `staged` (written and flushed, same directory)
// becomes `target`; the old `target`, if there is one, becomes `backup`
// (replacing an older file of that name), or is removed when `backup` is "".
struct Replacement {
  std::string target, staged, backup;
};

// A host path to stage a new version of `target` under, in the same
// directory, under a name no table uses and that recovery recognises:
// `target` with ".new~" added (two dots: never a DOS name).
std::string staged_path(const std::string& target);

// `host_path` without the extension of its last component ("TMP/T.DBF" gives
// "TMP/T"; a name without one is returned as it is).
std::string without_extension(const std::string& host_path);

// The intent file of the table whose files start with `base` (a host path
// without extension, as "TMP/CUSTOMER"): base + ".switch~".
std::string intent_path(const std::string& base);

// Switches every replacement in as one step: records the intent in the
// file `intent` (flushed, with its directory), renames, flushes the
// directory, removes the intent. Ok: every file is in place and flushed.
// A failure leaves one of two states, which switch_recorded tells apart:
// nothing changed (no record; the staged files are the caller's to remove),
// or the switch recorded with the staged files it still needs, which nobody
// may remove: recover_switch finishes it. Killed after the record: likewise.
Status commit_switch(const std::string& intent, std::span<const Replacement> items);

// Whether any staged file of the intent's table (the names recover_switch
// removes) is there.
bool has_staged_files(const std::string& intent);

// Whether a switch is recorded at `intent`: after a failed commit_switch,
// the switch is under way and only recover_switch may touch its files.
bool switch_recorded(const std::string& intent);

// Finishes a switch a killed run left recorded at `intent`, and removes
// staged files that no record names; *found tells whether there was one.
// The staged files removed are those of the intent's table: in its
// directory, "<stem>.DBF.new~", "<stem>.DBT.new~", "<stem>.MDX.new~" and the
// record's own "<stem>.switch~.new~", where <stem> is the intent's name up to
// its first dot, all without regard to ASCII case.
// REQUIRES: no writer in this or another process is staging files for that
// table at the time (a table is recovered when it is opened).
Status recover_switch(const std::string& intent, bool* found);

// Staged files, removed when the guard goes unless the switch's intent is
// recorded by then: whatever a failure or an exception left half-written
// goes, and once the intent is recorded they are the switch's, for the next
// open to finish.
struct StagedFiles {
  std::string intent;
  std::vector<std::string> paths;
  ~StagedFiles();
};

// Flushes the directory that holds `path` (after a create, rename or unlink
// in it), so that the change survives a crash.
Status sync_directory_of(const std::string& path);

}  // namespace dbase
