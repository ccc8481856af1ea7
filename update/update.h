// update/update.h: the update task. It brings the database in the
// catalogue directory in line with the schema file: reads the schema afresh
// into a catalogue of its own, plans each data file against what is on
// disk, refuses the whole update before anything is written when a value
// cannot be carried, then switches each changed table in, and last the new
// catalogue. 1: the database says what the schema says; 0: refused or
// failed (the message is written).
#pragma once

#include <cstdint>

#include "parser/globals.h"

namespace update {

// `dir` is the catalogue directory (a DOS path); its catalogue must be open
// (open_dbase) and is open again on return. The schema is the one g names.
int16_t update_database(GLOBALS* g, const char* dir);

// Finishes an update that a killed run left half switched in `dir`, before
// anything else opens the tables there. 1 done or none; 0 it cannot be
// finished (the message is written).
int16_t finish_interrupted_update(const char* dir);

}  // namespace update
