// generate/schema.h: a schema as the generator sees it, read afresh from the
// schema file with every check of the parser's full pass: its name and, in
// file order, each data file with its fields (joined with their definitions)
// and its tags. Plain values: the model owns all its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parser/globals.h"

namespace generate {

struct FieldDef {
  std::string name;  // as written in the schema
  char type = 'C';   // C, D, L, M, N or F
  int width = 0;
  int decimals = 0;
};

struct TagDef {
  std::string name;  // as written; at most 12 characters, one period allowed
  std::string key;   // the dBASE key expression
  bool unique = false;
};

struct DataFile {
  std::string name;
  std::vector<FieldDef> fields;  // in the data file's order
  std::vector<TagDef> tags;      // in the data file's order
};

struct Schema {
  std::string name;  // the name after #SCHEMA
  std::vector<DataFile> files;
};

// Reads g->schema_file with the parser's full pass into a scratch catalogue
// outside `catalogue_dir`, and from it into *out; the catalogue in
// `catalogue_dir` is closed for the time and opened again afterwards,
// untouched. Only the pass's errors are shown: its pass line, its
// warnings and its trace lines are not. 1 on success; 0 with the message
// written.
int16_t read_schema(GLOBALS* g, const char* catalogue_dir, Schema* out);

}  // namespace generate
