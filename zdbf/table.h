// zdbf/table.h: a table as the commands use it. Owns the engine root and the
// open table from open() to close() or destruction (which closes without
// committing: a batch left open is rolled back). Names a table the way the
// user gave it, with or without ".DBF", found whatever its case. Knows the
// code page of the table's text (its language driver, or --encoding), which
// every command that takes or shows text converts from and to UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/d4.h"
#include "dbase/internal.h"

namespace zdbf {

// The engine's name for a table: the path without ".DBF" in any case, the
// stem its journal and switch record are named after. A backup keeps its
// ".DBK": the engine opens it as a table of its own.
std::string base_of(const std::string& name);

class Table {
 public:
  // What the command needs of the production index.
  enum class Index {
    Required,  // refuse a table whose index is missing or damaged
    Optional,  // open the data file alone when the index cannot be opened
  };

  // nullptr after a diagnostic (the engine's, and zdbf's own when the index
  // is what failed). `unique_error` makes an append of a key a unique tag
  // already holds a refusal.
  static std::unique_ptr<Table> open(const std::string& name, Index index,
                                     bool unique_error = false);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  D4DATA* data() const { return data_; }
  C4CODE* code() { return &code_; }
  // The table as the user named it, for messages.
  const std::string& name() const { return name_; }
  // False when the index could not be opened (Index::Optional only).
  bool has_index() const { return index_ok_; }
  // The index's state when it could not be opened: "missing" or "damaged".
  const std::string& index_problem() const { return index_problem_; }
  // The host name of the production index, for messages: CUSTOMER.MDX.
  std::string index_file() const;
  // The engine's name of the table: the path without ".DBF".
  const std::string& base() const { return base_; }
  // What a user can do about an index that could not be opened, after
  // "production index CUSTOMER.MDX is missing": a missing one is rebuilt by
  // reindex when the catalogue beside the table gives its tags, and can only
  // be put back otherwise.
  std::string index_advice() const;
  // Whether an index file lies beside a table that has none: a file nobody
  // keeps, left by another program or an older table of the name.
  bool stray_index() const;

  // Closes the table; false after a diagnostic when writing failed.
  bool close();

  // How the table's text converts to and from UTF-8: by --encoding when it
  // was given, else by the code page the table's language driver names
  // (text as stored when it names none, or one not known). nullptr after a
  // diagnostic when the C library cannot convert that code page.
  const dbase::TextCodec* text();
  // What `info` says of it: "0x1B (code page 437)" and the like.
  std::string code_page_text();

 private:
  Table() = default;
  C4CODE code_{};
  D4DATA* data_ = nullptr;
  std::string name_, base_;
  bool index_ok_ = true;
  std::string index_problem_;
  std::unique_ptr<dbase::TextCodec> text_;
};

// How long a change waits for a table another program is changing
// (milliseconds; the engine's default until set).
void set_lock_wait(long milliseconds);

// --encoding NAME: the code page every table's text is taken to be in,
// whatever its language driver says. False, with *error, for a name that
// names none (dbase::TextCodec::named).
bool set_encoding(const std::string& name, std::string* error);

// The column named `name` without regard to case, or nullptr.
F4FIELD* find_field(D4DATA* data, std::string_view name);

// Puts the value a user wrote (UTF-8) into column `field` of the buffer,
// text in the table's code page (`codec`): 0, or the engine's refusal code
// or kNotInCodePage with *why saying which character (the column
// unchanged), or D4_ERROR when a memo could not be stored (reported).
int put_value(F4FIELD* field, const std::string& value, const dbase::TextCodec& codec,
              dbase::TextRefusal* why);
// The same for a column whose type (f4type) the caller holds: an import
// puts every value of every row, and asks the engine nothing it knows.
int put_value(F4FIELD* field, char type, const std::string& value, const dbase::TextCodec& codec,
              dbase::TextRefusal* why);

// Puts text already in the table's code page (`stored`) into character or
// memo column `field`: 0, or the engine's refusal code.
int put_stored_text(F4FIELD* field, const std::string& stored);

// Why put_value refused a value with `code`, as the end of a message that
// has named the value: "longer than 6 bytes", "character "Ł" (U+0141) is
// not in code page 437".
std::string refusal_of(int code, F4FIELD* field, const dbase::TextRefusal& why,
                       const dbase::TextCodec& codec);

// Why text did not go into the code page of `codec`: "not UTF-8 (...)",
// "character "Ł" (U+0141) is not in code page 437".
std::string text_refusal(const dbase::TextRefusal& why, const dbase::TextCodec& codec);

// The buffer's values under each unique tag whose key is one column
// (character, number or date): taken before a change is tried, since a refused change of a stored
// record loads the buffer again.
struct UniqueKey {
  TAG4* tag;
  F4FIELD* field;
  std::string stored;
};
std::vector<UniqueKey> unique_keys(D4DATA* data);

// The end of a message for a change that a unique tag refused: the field and
// value of the one-column unique key that another record holds, or else the
// unique tags by name. Moves the table: the batch is rolled back after.
// The value is shown in UTF-8 by `codec` when one is given.
std::string unique_refusal(D4DATA* data, const std::vector<UniqueKey>& keys,
                           const dbase::TextCodec* codec = nullptr);

}  // namespace zdbf
