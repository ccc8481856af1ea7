// sql/vtab_tags.h: the tags a virtual table (sql/vtab.h) seeks and walks in,
// and each record's key in them. A tag keyed on a field alone (ascending,
// without a filter, or with .NOT.DELETED() while deleted records are
// hidden) serves that field's column; every other ascending tag is a
// hidden column of its own, named after the tag, whose value is the
// record's key in the tag as SQL text, number or date (NULL when the tag's
// filter leaves the record out, or the key is blank).
//
// Whether a walk in a tag gives SQL's ORDER BY is checked once, when a
// query first asks for it, and kept: numbers and dates order alike in both;
// a character tag orders the stored bytes blank-padded, SQLite the UTF-8
// text without its trailing blanks, which agree when no key holds a byte
// below the blank and the code page's characters of the bytes the keys use
// stand in the order of their bytes (ASCII always; windows-1252's letters
// from 0xC0 on; not the accented letters of 437 or 850). A unique tag may
// hold only one of the records of a key (a foreign writer's table): its
// entries are counted against the records it should hold.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dbase/internal.h"
#include "sql/columns.h"

namespace sql {

// One record's key in a tag.
struct TagKey {
  bool in_tag = true;  // the tag's filter lets the record in
  bool blank = false;  // SQL's NULL: an empty field, a blank key
  std::string text;    // C: the key's bytes, blank-padded to the key's length
  double number = 0;   // N
  long date = 0;       // D: the Julian day, 0 for the blank date
};

struct WalkTag {
  TAG4* tag = nullptr;
  char type = 'C';   // the key's: C, N or D
  int field = -1;    // the column it is keyed on alone; -1: an expression
  int column = -1;   // the SQL column it serves: the field's, or its hidden one
  std::string name;  // the hidden column's name
  int key_length = 0;
  bool unique = false;
  bool filtered = false;  // its filter leaves out records the table shows
  std::unique_ptr<dbase::Expression> key, filter;
  int order = 0;                 // a walk gives SQL's order: 0 not known yet, 1 yes, -1 no
  std::array<bool, 256> used{};  // C: the bytes its keys were found to use
};

class TableTags {
 public:
  // The usable tags of `data`; hidden columns are numbered from
  // `first_hidden`, named apart from `taken` (the table's column names).
  TableTags(D4DATA* data, const std::vector<Column>& columns, bool show_deleted, int first_hidden,
            const std::vector<std::string>& taken);

  std::vector<WalkTag>& tags() { return tags_; }
  // The hidden columns, in column order.
  std::vector<WalkTag*> hidden();

  // The current record's key in `t`.
  void key_of(const WalkTag& t, TagKey* key);

  // Whether a walk in `t` gives SQL's order of its column, checked the
  // first time (a walk through the tag, and through the records for a
  // unique tag with a filter: the table is left on no record it had).
  bool order_agrees(WalkTag& t, const dbase::TextCodec& codec);
  // The record in the buffer is about to be written (`append`: as a new
  // one, `unique_refused`: which a unique tag refuses when it holds the
  // key): what was found to agree is kept while its keys still do.
  void before_write(bool append, bool unique_refused);

 private:
  void record_view();
  bool bytes_in_order(const std::array<bool, 256>& used) const;

  D4DATA* data_;
  const std::vector<Column>& columns_;
  std::vector<dbase::ColumnLayout> layout_;
  std::string record_;  // the current record as the expressions read it
  std::vector<WalkTag> tags_;
  dbase::Value value_;
  const dbase::TextCodec* codec_ = nullptr;  // the one the checks were made for
};

// Whether a number column's stored text is SQL's NULL (blanks, or asterisks
// alone, as some programs write an empty number).
bool blank_number(std::string_view stored);

}  // namespace sql
