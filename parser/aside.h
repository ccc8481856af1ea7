// parser/aside.h: the full pass over the schema file without touching the
// run's catalogue. The catalogue in TMP holds every earlier run's names (a
// second definition only warns) and is what -create builds from, so a task
// that needs the schema file's own verdict, or its records alone, runs the
// pass into an empty scratch catalogue (catalogue/scratch.h) instead. The
// catalogue's tables are globals: the run's are closed for the time and
// opened again after; a pass or a break that fails leaves them closed,
// which the driver's clean-up expects.
#pragma once

#include <cstdint>
#include <functional>

#include "parser/globals.h"

// Runs the full pass over g->schema_file into a scratch catalogue, with the
// pass's own lines; when it passes, calls `with_records` (if given) while
// the scratch catalogue is still open, then opens the catalogue in
// `catalogue_dir` again. 1 when all of that succeeded; 0 with the message
// written.
int16_t parse_aside(GLOBALS* g, const char* catalogue_dir, const std::function<int16_t()>& with_records = {});
