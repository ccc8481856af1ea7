// dbase/engine.cc: the C-style facade of dbase/d4.h over the data, memo and
// index files. It finds files through the DOS path layer, owns each D4DATA
// from d4open/d4create to d4close, keeps the C4CODE list of open tables,
// applies the value rules of dbase/column.h to the record buffer (a change
// reaches the file through dbase/change.cc's write-back), and turns every failed
// Status into one report line. Every entry point accepts null handles and
// answers them with a failure, never a crash.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbase/batch.h"
#include "dbase/column.h"
#include "dbase/current.h"
#include "dbase/d4.h"
#include "dbase/dbf.h"
#include "dbase/dbt.h"
#include "dbase/mdx.h"
#include "dbase/report.h"
#include "dbase/table.h"
#include "dbase/tags.h"
#include "dos/path.h"

namespace {

using dbase::Status;

// The catalogue hands on names read from blank-padded columns: "TMP\RATES   "
// names the table RATES.
std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool is_number_type(char type) { return type == 'N' || type == 'F'; }

// The base name of a DOS path, upper-cased: what a memo file header holds.
std::string table_name(const std::string& dos_path) {
  std::string host = dos::host_path(dos_path);
  std::string name = host.substr(host.find_last_of('/') + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::vector<dbase::ColumnLayout> layout_of(const std::vector<dbase::DbfField>& fields) {
  std::vector<dbase::ColumnLayout> layout;
  for (const dbase::DbfField& f : fields)
    layout.push_back(dbase::ColumnLayout{f.name, f.type, f.len, f.dec, f.offset});
  return layout;
}

// A table's production index with its compiled tags, until attached.
struct OpenIndex {
  std::unique_ptr<dbase::MdxFile> file;
  std::vector<dbase::CompiledTag> tags;
};

// Builds the table object around an open data file (and memo file, and
// production index), with a blank record buffer, and puts it at the head of
// the root's list.
D4DATA* attach_table(C4CODE* code, const std::string& name, std::unique_ptr<dbase::DbfFile> dbf,
                     std::unique_ptr<dbase::DbtFile> dbt, OpenIndex index) {
  auto table = std::make_unique<D4DATA>();
  table->code = code;
  table->name = name;
  table->record.assign(static_cast<size_t>(dbf->record_length()), ' ');
  table->fields.resize(dbf->fields().size());
  for (size_t i = 0; i < dbf->fields().size(); ++i) {
    table->fields[i].table = table.get();
    table->fields[i].field = &dbf->fields()[i];
  }
  table->dbf = std::move(dbf);
  table->dbt = std::move(dbt);
  table->index = std::move(index.file);
  table->tags.resize(index.tags.size());
  for (size_t i = 0; i < index.tags.size(); ++i) {
    table->tags[i].table = table.get();
    table->tags[i].index = i;
    table->tags[i].compiled = std::move(index.tags[i]);
  }
  table->next = code->open_tables;
  code->open_tables = table.get();
  return table.release();  // the engine's until d4close
}

// Stores `text` as a new memo of column `f` and points the column at it;
// empty text leaves the column blank, meaning no memo.
void assign_memo(F4FIELD* f, std::string_view text) {
  D4DATA* t = f->table;
  std::span<char> column = t->column(*f);
  std::fill(column.begin(), column.end(), ' ');
  if (text.empty()) return;
  if (!t->dbt) {
    dbase::report(t->dbf->path() + ": column " + f->field->name + " has no memo file");
    return;
  }
  // Checked before writing, so that a memo the column could not point at is
  // never written.
  uint32_t block = t->dbt->next_block();
  std::string probe(column.size(), ' ');
  if (!dbase::put_memo_block(probe, block)) {
    dbase::report(t->dbf->path() + ": memo block " + std::to_string(block) +
                  " does not fit column " + f->field->name + " of width " +
                  std::to_string(column.size()));
    return;
  }
  if (Status s = t->dbt->append(text, &block); !s) {
    dbase::report(s.message());
    return;
  }
  dbase::put_memo_block(column, block);
}

// Closes every file of a table; false when any of them failed to write.
bool close_files(D4DATA* t) {
  bool ok = true;
  if (t->dbf) {
    if (Status s = t->dbf->close(); !s) {
      dbase::report(s.message());
      ok = false;
    }
  }
  if (t->dbt) {
    if (Status s = t->dbt->close(); !s) {
      dbase::report(s.message());
      ok = false;
    }
  }
  if (t->index) {
    if (Status s = t->index->close(); !s) {
      dbase::report(s.message());
      ok = false;
    }
  }
  return ok;
}

void unlink_table(D4DATA* t) {
  if (t->code == nullptr) return;
  for (D4DATA** link = &t->code->open_tables; *link != nullptr; link = &(*link)->next) {
    if (*link == t) {
      *link = t->next;
      break;
    }
  }
  t->next = nullptr;
}

}  // namespace

void d4init(C4CODE* code) {
  if (code == nullptr) return;
  code->open_error = 1;
  code->go_error = 1;
  code->safety = 1;
  code->auto_open = 1;
  code->unique_error = 0;
  code->open_tables = nullptr;
  code->progress = nullptr;
  code->progress_context = nullptr;
}

D4DATA* d4open(C4CODE* code, const char* path) {
  if (code == nullptr) return nullptr;
  std::string name = trimmed(path);
  if (!dbase::recover_table(code, name)) return nullptr;
  std::optional<std::string> dbf_path = dos::find_existing(name + ".DBF");
  if (!dbf_path) {
    if (code->open_error) dbase::report(dos::host_path(name + ".DBF") + ": no such data file");
    return nullptr;
  }
  Status status;
  std::unique_ptr<dbase::DbfFile> dbf = dbase::DbfFile::open(*dbf_path, &status);
  if (!dbf) {
    dbase::report(status.message());
    return nullptr;
  }
  std::unique_ptr<dbase::DbtFile> dbt;
  if (dbf->needs_memo_file()) {
    std::optional<std::string> dbt_path = dos::find_existing(name + ".DBT");
    if (!dbt_path) {
      dbase::report(dos::host_path(name + ".DBT") + ": memo file missing (" + *dbf_path +
                    " has memo columns)");
      return nullptr;
    }
    dbt = dbase::DbtFile::open(*dbt_path, &status);
    if (!dbt) {
      dbase::report(status.message());
      return nullptr;
    }
  }
  OpenIndex index;
  if (dbf->production_index() && code->auto_open) {
    std::optional<std::string> mdx_path = dos::find_existing(name + ".MDX");
    if (!mdx_path) {
      dbase::report(dos::host_path(name + ".MDX") + ": production index missing (" + *dbf_path +
                    " says it has one)");
      return nullptr;
    }
    index.file = dbase::MdxFile::open(*mdx_path, &status);
    if (!index.file) {
      dbase::report(status.message());
      return nullptr;
    }
    if (Status s = dbase::compile_tags(*index.file, *mdx_path, layout_of(dbf->fields()),
                                       &index.tags);
        !s) {
      dbase::report(s.message());
      return nullptr;  // nothing was written: the index closes unchanged
    }
  }
  return attach_table(code, name, std::move(dbf), std::move(dbt), std::move(index));
}

D4DATA* d4create(C4CODE* code, const char* path, const F4FIELD_INFO* field_info,
                 const T4TAG_INFO* tag_info) {
  if (code == nullptr) return nullptr;
  std::string name = trimmed(path);
  std::string dbf_path = dos::path_for_create(name + ".DBF");

  std::vector<dbase::FieldRequest> requests;
  for (const F4FIELD_INFO* f = field_info; f != nullptr && f->name != nullptr; ++f)
    requests.push_back(dbase::FieldRequest{f->name, f->type, f->len, f->dec});
  std::vector<dbase::DbfField> fields;
  if (Status s = dbase::make_fields(requests, &fields); !s) {
    dbase::report(dbf_path + ": cannot create: " + s.message());
    return nullptr;
  }
  bool has_memo = std::any_of(fields.begin(), fields.end(),
                              [](const dbase::DbfField& f) { return f.type == 'M'; });

  // Tags are checked against the new columns before any file is written.
  std::vector<dbase::TagDef> tag_defs;
  OpenIndex index;
  if (Status s = dbase::prepare_tags(tag_info, layout_of(fields), &tag_defs, &index.tags); !s) {
    dbase::report(dbf_path + ": cannot create: " + s.message());
    return nullptr;
  }
  bool has_tags = !tag_defs.empty();
  // A column that is on its own the whole key of an unfiltered tag carries
  // the descriptor's index flag, as dBASE marks "indexed" columns.
  for (const dbase::TagDef& def : tag_defs)
    for (dbase::DbfField& f : fields)
      if (def.bare_field && def.filter.empty() &&
          std::equal(f.name.begin(), f.name.end(), def.expression.begin(), def.expression.end(),
                     [](char a, char b) {
                       return std::toupper(static_cast<unsigned char>(a)) ==
                              std::toupper(static_cast<unsigned char>(b));
                     }))
        f.index_flag = true;

  // Every file the create would write, whatever the case of an existing one.
  std::vector<std::string> extensions = {".DBF"};
  if (has_memo) extensions.push_back(".DBT");
  if (has_tags) extensions.push_back(".MDX");
  std::vector<std::string> existing;
  for (const std::string& ext : extensions) {
    if (std::optional<std::string> found = dos::find_existing(name + ext)) {
      if (code->safety) {
        dbase::report(*found + ": exists, and a create never replaces a file");
        return nullptr;
      }
      existing.push_back(*found);
    }
  }
  for (const std::string& old : existing) ::unlink(old.c_str());

  Status status;
  std::unique_ptr<dbase::DbfFile> dbf =
      dbase::DbfFile::create(dbf_path, std::move(fields), has_tags, &status);
  if (!dbf) {
    dbase::report(status.message());
    return nullptr;
  }
  std::unique_ptr<dbase::DbtFile> dbt;
  if (has_memo) {
    std::string dbt_path = dos::path_for_create(name + ".DBT");
    dbt = dbase::DbtFile::create(dbt_path, table_name(name), &status);
    if (!dbt) {
      dbase::report(status.message());
      dbf->close();
      ::unlink(dbf_path.c_str());
      return nullptr;
    }
  }
  if (has_tags) {
    std::string mdx_path = dos::path_for_create(name + ".MDX");
    index.file = dbase::MdxFile::create(mdx_path, table_name(name), tag_defs, &status);
    if (!index.file) {
      dbase::report(status.message());
      dbf->close();
      ::unlink(dbf_path.c_str());
      if (dbt) {
        std::string dbt_path = dbt->path();
        dbt->close();
        ::unlink(dbt_path.c_str());
      }
      return nullptr;
    }
  }
  return attach_table(code, name, std::move(dbf), std::move(dbt), std::move(index));
}

int d4close(D4DATA* table) {
  if (table == nullptr) return 0;
  std::unique_ptr<D4DATA> owner(table);
  unlink_table(table);
  // A change of the current record reaches the files it stands on; a
  // batch not committed is then dropped with it.
  bool written = dbase::write_back(table) == 0;
  bool ok = dbase::discard_batch(table, false);
  return close_files(table) && ok && written ? 0 : -1;
}

int d4close_all(C4CODE* code) {
  if (code == nullptr) return 0;
  int result = 0;
  while (code->open_tables != nullptr)
    if (d4close(code->open_tables) < 0) result = -1;
  return result;
}

F4FIELD* d4field(D4DATA* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  std::string wanted = trimmed(name);
  for (F4FIELD& f : table->fields) {
    const std::string& have = f.field->name;
    if (have.size() == wanted.size() &&
        std::equal(have.begin(), have.end(), wanted.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) ==
                 std::toupper(static_cast<unsigned char>(b));
        }))
      return &f;
  }
  return nullptr;
}

TAG4* d4tag(D4DATA* table, const char* name) {
  if (table == nullptr || name == nullptr || !table->index) return nullptr;
  int slot = table->index->find_tag(trimmed(name));
  return slot < 0 ? nullptr : &table->tags[static_cast<size_t>(slot)];
}

void f4assign(F4FIELD* field, const char* text) {
  if (field == nullptr) return;
  std::string_view value = text != nullptr ? text : "";
  std::span<char> column = field->table->column(*field);
  switch (field->field->type) {
    case 'N':
    case 'F':
      dbase::put_number(column, field->field->dec, value);
      break;
    case 'L':
      dbase::put_text(column, value.substr(0, 1));
      break;
    case 'M':
      assign_memo(field, value);
      break;
    default:  // C and D: the text as it stands
      dbase::put_text(column, value);
      break;
  }
}

// The byte as the column's first byte, blanks after it; in a memo column, a
// memo of that one byte.
void f4assign_char(F4FIELD* field, int c) {
  if (field == nullptr) return;
  char byte = static_cast<char>(c);
  if (field->field->type == 'M') {
    assign_memo(field, std::string_view(&byte, 1));
    return;
  }
  dbase::put_text(field->table->column(*field), std::string_view(&byte, 1));
}

// Numbers by the number rule; in any other column, the decimal text as
// f4assign would store it.
void f4assign_long(F4FIELD* field, long value) {
  if (field == nullptr) return;
  if (is_number_type(field->field->type)) {
    dbase::put_integer(field->table->column(*field), field->field->dec, value);
    return;
  }
  f4assign(field, std::to_string(value).c_str());
}

void f4assign_int(F4FIELD* field, int value) { f4assign_long(field, value); }

const char* f4str(F4FIELD* field) {
  if (field == nullptr) return "";
  std::span<char> column = field->table->column(*field);
  field->text.assign(column.begin(), column.end());
  return field->text.c_str();
}

int f4char(F4FIELD* field) {
  if (field == nullptr) return 0;
  return static_cast<unsigned char>(field->table->column(*field)[0]);
}

long f4long(F4FIELD* field) {
  if (field == nullptr) return 0;
  return dbase::read_integer(field->table->column(*field));
}

int f4int(F4FIELD* field) {
  long value = f4long(field);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// A column that is not a memo column has no memo: "".
const char* m4str(F4FIELD* field) {
  if (field == nullptr) return "";
  field->memo.clear();
  D4DATA* t = field->table;
  if (field->field->type != 'M' || !t->dbt) return "";
  std::span<char> column = t->column(*field);
  uint32_t block = 0;
  if (!dbase::read_memo_block(column, &block)) {
    dbase::report(t->dbf->path() + ": record " + std::to_string(t->recno) + ", column " +
                  field->field->name + ": memo pointer \"" +
                  dbase::shown(std::string_view(column.data(), column.size())) +
                  "\" is not a block number");
    return "";
  }
  if (block == 0) return "";
  if (Status s = t->dbt->read(block, &field->memo); !s) {
    dbase::report(s.message());
    field->memo.clear();
    return "";
  }
  return field->memo.c_str();
}

void m4assign_n(F4FIELD* field, const char* text, size_t len) {
  if (field == nullptr) return;
  std::string_view value = text != nullptr ? std::string_view(text, len) : std::string_view();
  if (field->field->type != 'M') {
    dbase::put_text(field->table->column(*field), value);
    return;
  }
  assign_memo(field, value);
}

void m4assign(F4FIELD* field, const char* text) {
  m4assign_n(field, text, text != nullptr ? std::strlen(text) : 0);
}
