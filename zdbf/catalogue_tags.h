// zdbf/catalogue_tags.h: the tags zemta's catalogue beside a table gives it,
// read from the catalogue's own tables through the engine, so that a table
// whose index is gone can have it written again as zemta -create made it.
#pragma once

#include <string>
#include <vector>

#include "dbase/d4.h"

namespace zdbf {

// One tag as the catalogue holds it: its texts as stored, unique as the
// builder hands it to d4create (20 or 0).
struct CatalogueTag {
  std::string name, expression;
  int16_t unique = 0;
};

struct CatalogueTags {
  bool described = false;  // the catalogue beside the table lists it
  std::vector<CatalogueTag> tags;  // in the order -create gave them
  std::string trouble;     // why the catalogue could not be read, "" when it could

  // The list as d4create and d4reindex_tags take it, ended by a NULL name;
  // it points into `tags`.
  std::vector<T4TAG_INFO> info() const;
};

// What the catalogue in the directory of `table` (a path without ".DBF")
// says of it. Reads the catalogue's tables; writes nothing of its own.
CatalogueTags catalogue_tags(const std::string& table);

}  // namespace zdbf
