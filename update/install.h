// update/install.h: puts what the update built aside in place, one table
// (or the catalogue) at a time, through the engine's file switch: the new
// files are moved next to their targets under staged names, then switched
// in as one step behind the table's record of intent (dbase/util/switch.h), so
// that a run killed at any moment leaves each table wholly old or wholly
// new, and the next run finishes what was recorded.
#pragma once

#include <string>
#include <vector>

namespace update {

// Finishes every switch that a killed run recorded in `dir` (the
// catalogue's first), saying so on standard output. false when one cannot
// be finished (the message is written).
bool finish_interrupted(const std::string& dir);

// Switches the files of table `name` built in `scratch` in for those in
// `dir` (DOS paths). The old data and memo files become NAME.DBK and
// NAME.TBK; an old index is dropped, since the new one is built from the
// records. false when nothing changed (the message is written).
bool install_table(const std::string& dir, const std::string& scratch, const std::string& name);

// Switches every file left in `scratch` (the catalogue tables) in for the
// files of the same names in `dir`, without backups.
bool install_catalogue(const std::string& dir, const std::string& scratch);

// Whether the catalogue's switch in `dir` stays recorded after a step of it
// kept failing: its tables are then half switched, and nothing may open
// them before a later run finishes the switch.
bool catalogue_switch_pending(const std::string& dir);

}  // namespace update
