// update/layout.h: what a table is made of, its fields and its tags, as the
// schema describes it (read from a catalogue) and as a data file on disk
// holds it. Both sides are plain values, so that the planner compares them
// without the engine. Names are kept without trailing blanks, in upper case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dbase/d4.h"

namespace update {

struct Field {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
  bool operator==(const Field&) const = default;
};

struct Tag {
  std::string name;        // as the index holds it: at most 10 characters
  std::string expression;  // without trailing blanks
  std::string filter;      // "" for none
  bool unique = false;
  bool descending = false;
};

struct Layout {
  std::vector<Field> fields;
  std::vector<Tag> tags;
};

struct TableSchema {
  std::string name;  // the data file's name, at most 8 characters
  Layout layout;
};

// The data files of the catalogue that is open, in its record order, each
// with its fields and tags in priority order. nullopt when the catalogue
// cannot be read (the builder's gathering has written why).
std::optional<std::vector<TableSchema>> read_schema_tables();

// The names of the data files the open catalogue lists, in record order.
std::vector<std::string> read_catalogue_names();

// The fields and tags of an open table.
Layout layout_of(D4DATA* table);

// Index tag names hold at most 10 characters and carry no case.
std::string tag_key(const std::string& name);
// Two key or filter expressions are one when they differ only in case and
// in blanks at their ends.
bool same_expression(const std::string& a, const std::string& b);

}  // namespace update
