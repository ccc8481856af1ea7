// generate/generate.h: the generate task. From a schema that passes, writes
// NAME.H and NAME.C beside NAME.SCH (NAME being the schema-file argument):
// C99 code for programs that use the engine on the schema's tables. Each
// file's first line says that zemta generated it; an existing file without
// that line is never replaced. Both files are written aside and renamed in,
// so that a target is either its old version or its whole new one.
#pragma once

#include <cstdint>

#include "parser/globals.h"

namespace generate {

// `catalogue_dir`: the catalogue in use, which is left as it is (the schema
// is read afresh with the full pass's checks, generate/schema.h). 1 done; 0
// with the message written.
int16_t generate_code_files(GLOBALS* g, const char* catalogue_dir);

}  // namespace generate
