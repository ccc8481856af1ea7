// parser/parser.h: the schema parser's entry point. One call is one pass over
// the schema file named by g->schema_file (".SCH" appended): pass 1
// (g->parse_cmd 1) reads only as far as the schema name; pass 2 reads the
// whole file and writes the catalogue. Nonzero: go on; 0: the pass failed and
// has written its own message.
#pragma once

#include <cstdint>

#include "driver/globals.h"

int16_t parse_schema(GLOBALS* g);
