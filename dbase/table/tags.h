// dbase/table/tags.h: a table's tags as the engine works with them. Turns a
// caller's tag list into index definitions, checked and compiled against the
// table's columns before any file is written; compiles the tags an existing
// index holds; makes each record's key for each tag; and names the table
// in the index header. The index file itself is MdxFile's (dbase/index/mdx.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dbase/format/dbf.h"
#include "dbase/expr/expr.h"
#include "dbase/index/mdx.h"
#include "dbase/util/status.h"

namespace dbase {

constexpr size_t kMaxExpressionText = 220;  // a 221-byte area in the tag header

// One tag's compiled key and filter, with the scratch space its keys are made
// in, so that making a key allocates nothing once the first is made.
struct CompiledTag {
  std::unique_ptr<Expression> key;
  std::unique_ptr<Expression> filter;  // nullptr: every record belongs
  Value value;
  std::vector<uint8_t> bytes;          // the key last made, key_len bytes
  std::vector<uint8_t> seek_bytes;     // the key last sought, up to key_len bytes
};

// Checks `tags` (ended by an entry whose name is nullptr) and compiles them:
// names lose trailing blanks, are upper-cased and cut to 10 characters, and
// must stay distinct; keys must be character (1 to 100 bytes), numeric or
// date; filters must be logical. Says which tag failed and why.
Status prepare_tags(const T4TAG_INFO* tags, std::span<const ColumnLayout> columns,
                    std::vector<TagDef>* defs, std::vector<CompiledTag>* compiled);

// The name an index header gives its table, written alike by a create, a
// reindex and a pack: the data file's name without its extension, upper
// case, cut to the header's 16 bytes. A create's memo header takes it too
// and keeps the first 8 (DbtFile::create).
std::string header_table_name(const std::string& dbf_path);

// A data file's columns as expressions see them.
std::vector<ColumnLayout> layout_of(const std::vector<DbfField>& fields);

// Compiles one tag already checked (by prepare_tags or compile_tags) again,
// for a thread of its own: keys are made to def.key_len bytes.
Status compile_tag(const TagDef& def, std::span<const ColumnLayout> columns, CompiledTag* out);

// Compiles the tags of an open index against the table's columns; an index
// whose expressions do not fit the table is refused.
Status compile_tags(const MdxFile& index, const std::string& index_path,
                    std::span<const ColumnLayout> columns, std::vector<CompiledTag>* compiled);

// Makes the record's key for the tag in tag.bytes; false when the tag's
// filter leaves the record out.
bool make_key(CompiledTag& tag, const TagDef& def, const RecordView& record);

// The record's key in tag.bytes whatever the filter says.
void fill_key(CompiledTag& tag, const TagDef& def, const RecordView& record);

// The key bytes a seek text stands for in a tag: a character text as it is
// (its own length); a numeric text as the number it reads as; a date text
// (YYYYMMDD) as its day number. False when the text can never match: a
// character text longer than the key.
bool seek_key(const TagDef& def, std::string_view text, std::vector<uint8_t>* out);

}  // namespace dbase
