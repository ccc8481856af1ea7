// update/sources.cc: reads layouts from the open catalogue (through the
// builder's own gathering, so that the update makes exactly what -create
// would) and from open tables.
#include <memory>

#include "catalogue/catalogue.h"
#include "update/layout.h"
#include "update/text.h"

namespace update {

namespace {

// The builder's block, its lists released on every way out.
struct BlockRelease {
  // The lists hang from the block, so they are released before the block itself.
  void operator()(DBASE_BLOCK* block) const {
    free_dbp_items(block);
    delete block;
  }
};

}  // namespace

std::vector<std::string> read_catalogue_names() {
  std::vector<std::string> names;
  char name[kDnameSize];
  // Records are numbered from 1, and the first result other than 1 ends the list.
  for (int32_t recno = 1; read_dfile_dbf(recno, name, nullptr, nullptr) == 1; ++recno)
    names.push_back(upper(cut_blanks(name)));
  return names;
}

std::optional<std::vector<TableSchema>> read_schema_tables() {
  std::vector<TableSchema> tables;
  std::unique_ptr<DBASE_BLOCK, BlockRelease> block(new DBASE_BLOCK{});
  for (int32_t recno = 1; read_dfile_dbf(recno, block->dfname, nullptr, nullptr) == 1; ++recno) {
    // One failed fetch discards the tables gathered so far, because update_in takes the result as
    // the whole schema; the deleter still releases the block.
    if (fetch_fields(block.get()) == 0 || fetch_indexes(block.get()) == 0) return std::nullopt;
    TableSchema table;
    table.name = upper(cut_blanks(block->dfname));
    // Both lists end at an entry whose name is null; there is no count to go by.
    for (const F4FIELD_INFO* f = block->field_info; f->name != nullptr; ++f)
      table.layout.fields.push_back(
          Field{upper(cut_blanks(f->name)),
                static_cast<char>(std::toupper(static_cast<unsigned char>(f->type))), f->len,
                f->dec});
    for (const T4TAG_INFO* t = block->tag_info; t->name != nullptr; ++t)
      table.layout.tags.push_back(Tag{tag_key(t->name), cut_blanks(t->expression),
                                      t->filter != nullptr ? cut_blanks(t->filter) : "",
                                      t->unique != 0, t->descending != 0});
    // The block is reused for the next record, so its lists go first; `table` holds its own string
    // copies. The deleter calls this again on the same block at the end, so a repeated call has to
    // be harmless.
    free_dbp_items(block.get());
    tables.push_back(std::move(table));
  }
  return tables;
}

// Names and tags must come out in the same form as in read_schema_tables, or plan_table would
// report differences that are not there. Engine fields and tags count from 1, while the vectors
// count from 0.
Layout layout_of(D4DATA* table) {
  Layout layout;
  for (int j = 1; j <= d4num_fields(table); ++j) {
    F4FIELD* f = d4field_j(table, j);
    layout.fields.push_back(Field{upper(cut_blanks(f4name(f))), f4type(f), f4len(f), f4decimals(f)});
  }
  for (int j = 1; j <= d4num_tags(table); ++j) {
    TAG4* t = d4tag_j(table, j);
    layout.tags.push_back(Tag{tag_key(t4name(t)), cut_blanks(t4expr(t)), cut_blanks(t4filter(t)),
                              t4unique(t) != 0, t4descending(t) != 0});
  }
  return layout;
}

}  // namespace update
