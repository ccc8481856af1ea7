// beautify/document.h: a schema as the formatter holds it: the items the
// parser reads, one output line each, with the comments that stood beside
// them. read_document follows the parser's own grammar (parser/grammar.h)
// word by word (its keywords, its words given back, its comment ends), so an
// item here is exactly what a pass writes to the catalogue; render_document
// lays the items out the one canonical way.
//
// Comments. The parser drops a comment's words; the formatter keeps them as
// a Note. Words the parser skips outside comments (before "#SCHEMA", after
// the schema name, between data files, after "#END SCHEMA") become notes
// too. A note that begins on the line of the item before it stays after
// that item, on its line; any other note stands on lines of its own before
// the next item. Every note is written as one line that its last word ends,
// a word that is not ";": the parser then ends the comment exactly there,
// wherever the layout puts it, and it swallows no word of the next line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "beautify/words.h"

namespace beautify {

struct Note {
  std::vector<std::string> words;  // as read, ";" first when it began as a comment
  std::vector<bool> glued;         // each word followed the one before without a blank
  int32_t last_phys = 0;           // the line of its last word, while it is read
};

enum class Kind {
  schema,          // #SCHEMA name
  definition,      // #DEFINITION
  field,           // name type width [decimals]
  end_definition,  // #END DEFINITION
  datafile,        // #DATAFILE name
  fields,          // #FIELDS
  field_ref,       // name
  indexes,         // #INDEXES
  index,           // tag unique key
  end_datafile,    // #END DATAFILE
  end_schema,      // #END SCHEMA
};

struct Item {
  Kind kind = Kind::schema;
  std::string name;  // schema, field, data-file, field-reference or tag name
  char type = 0;     // field: C D L M N F
  int16_t width = 0;
  int16_t decimals = 0;
  bool unique = false;  // index entry
  std::string key;
  std::vector<Note> before;  // notes on lines of their own, in order
  int32_t after = -1;        // the note on the item's own line: its place in Document::after; -1 for none
};

struct Document {
  std::vector<Item> items;
  std::vector<Note> after;  // the notes on items' lines, which few items have
  std::vector<Note> tail;  // lines after "#END SCHEMA"
};

// The document of `words`; nullopt when they do not read as a whole schema
// up to "#END SCHEMA". REQUIRES: a parser pass over the same words met no
// error (names and keys are taken as that pass accepted them).
std::optional<Document> read_document(const std::vector<Word>& words);

// The canonical text, every line ended by `line_end`.
std::string render_document(const Document& doc, std::string_view line_end);

}  // namespace beautify
