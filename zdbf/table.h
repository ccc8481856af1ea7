// zdbf/table.h: a table as the commands use it. Owns the engine root and the
// open table from open() to close() or destruction (which closes without
// committing: a batch left open is rolled back). Names a table the way the
// user gave it, with or without ".DBF", found whatever its case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/d4.h"

namespace zdbf {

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

 private:
  Table() = default;
  C4CODE code_{};
  D4DATA* data_ = nullptr;
  std::string name_, base_;
  bool index_ok_ = true;
  std::string index_problem_;
};

// How long a change waits for a table another program is changing
// (milliseconds; the engine's default until set).
void set_lock_wait(long milliseconds);

// The column named `name` without regard to case, or nullptr.
F4FIELD* find_field(D4DATA* data, std::string_view name);

// Puts the value a user wrote into column `field` of the buffer: 0, or the
// engine's refusal code (the column unchanged), or D4_ERROR when a memo
// could not be stored (reported). Memos take every byte.
int put_value(F4FIELD* field, const std::string& value);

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
std::string unique_refusal(D4DATA* data, const std::vector<UniqueKey>& keys);

}  // namespace zdbf
