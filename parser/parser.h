// parser/parser.h: the schema parser's entry point. One call is one pass over
// the schema file named by g->schema_file (".SCH" appended): pass 1
// (g->parse_cmd 1) reads only as far as the schema name; pass 2 reads the
// whole file and writes the catalogue. Nonzero: go on; 0: the pass failed and
// has written its own message. An end of file before "#END SCHEMA" is
// reported ("** Unexpected EOF!"); it fails the full pass, and not the
// first, which needs only the schema name. The pass replaces g->lex with its own
// tokenizer and leaves it there for the driver's clean-up. The state
// functions reach the driver's `globals` directly, so g is &globals.
#pragma once

#include <cstdint>

#include "parser/globals.h"

int16_t parse_schema(GLOBALS* g);
