// sql/vtab.cc: module "dbase" (see vtab.h). One D4DATA serves the virtual
// table and all its cursors: a cursor keeps its own place (the tag it walks
// and its record) and goes back to it when another cursor, or a change,
// has moved the table since. SQLite checks every constraint again on the
// rows a cursor gives, so a seek only has to start at or before the first
// row that can match and stop after the last.
#include "sql/sqlite_api.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbase/internal.h"
#include "sql/columns.h"
#include "sql/index_form.h"
#include "sql/vtab.h"

namespace sql {

namespace {

// idxNum: how a cursor walks.
enum Plan {
  kScan = 0,       // every record in record order
  kRowid = 1,      // the record a rowid = names (argv[0])
  kTagEqual = 2,   // the records whose column equals argv[0], through a tag
  kTagRange = 3,   // between the bounds the flags say, through a tag
};
// Flags of a range, above the plan's bits; the tag's position in the
// table's list of usable tags above those.
constexpr int kHasLower = 4, kHasUpper = 8, kTagShift = 8;

struct UsableTag {
  TAG4* tag;
  int column;
};

struct Module {
  std::map<std::string, LentTable> lent;
};

struct Cursor;

struct Vtab {
  sqlite3_vtab base{};  // first: SQLite's handle is a pointer to it
  // A table the module opened itself: its root, its codec.
  C4CODE own_code{};
  std::unique_ptr<dbase::TextCodec> own_codec;
  std::string reports;  // the engine's reports on the own root
  D4DATA* data = nullptr;
  C4CODE* code = nullptr;
  const dbase::TextCodec* codec = nullptr;
  bool owned = false;
  bool show_deleted = false;  // deleted records shown, with a last column _DELETED
  std::vector<Column> columns;
  std::vector<UsableTag> tags;
  bool in_batch = false;
  // A failed statement's changes could not be undone alone: the whole
  // transaction's were, and it takes no more.
  bool undone = false;
  bool changed_since_savepoint = false;
  Cursor* owner = nullptr;  // the cursor the table stands for; nullptr: none
};

struct Cursor {
  sqlite3_vtab_cursor base{};
  Vtab* vt = nullptr;
  TAG4* tag = nullptr;  // walked in this tag's order; nullptr: record order
  long recno = 0;
  bool eof = true;
  int plan = kScan;
  int column = -1;  // the tag's column
  // The stop: text the key starts with (=) or that the key may not pass
  // (an upper bound, compared on its length); a number; a date YYYYMMDD.
  bool has_upper = false, equal = false;
  std::string upper_text;
  double upper_number = 0;
  std::string scratch;
};

void collect_report(void* context, const char* line) {
  auto* vt = static_cast<Vtab*>(context);
  vt->reports = line;
}

std::string engine_reason(Vtab* vt) {
  const char* text = d4error_text(vt->code);
  std::string reason = *text ? text : vt->reports;
  if (reason.starts_with("dBASE engine: ")) reason.erase(0, 14);
  // A batch works on staged copies (NAME.DBF.new~): the user knows the table.
  for (size_t at; (at = reason.find(".new~")) != std::string::npos;) reason.erase(at, 5);
  return reason.empty() ? "the engine failed" : reason;
}

int fail(sqlite3_vtab* vt, int rc, const std::string& message) {
  sqlite3_free(vt->zErrMsg);
  vt->zErrMsg = sqlite3_mprintf("%s", message.c_str());
  return rc;
}

std::string unquoted(std::string arg) {
  while (!arg.empty() && (arg.front() == ' ')) arg.erase(0, 1);
  while (!arg.empty() && (arg.back() == ' ')) arg.pop_back();
  if (arg.size() >= 2 && (arg.front() == '\'' || arg.front() == '"') && arg.back() == arg.front()) {
    const char q = arg.front();
    std::string out;
    for (size_t i = 1; i + 1 < arg.size(); ++i) {
      out += arg[i];
      if (arg[i] == q && arg[i + 1] == q) ++i;
    }
    return out;
  }
  return arg;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string without_dbf(std::string path) {
  if (path.size() > 4) {
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(c | 0x20);
    if (ext == ".dbf") path.resize(path.size() - 4);
  }
  return path;
}

int connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  auto* module = static_cast<Module*>(aux);
  auto vt = std::make_unique<Vtab>();
  if (argc == 5) {
    std::string option = unquoted(argv[4]);
    for (char& ch : option) ch = static_cast<char>(ch | 0x20);
    vt->show_deleted = option == "deleted";
  }
  if (argc < 4 || argc > 5 || (argc == 5 && !vt->show_deleted)) {
    *err = sqlite3_mprintf("dbase: the table's path, and 'deleted' to show deleted records: "
                           "USING dbase('dir/TABLE'[, deleted])");
    return SQLITE_ERROR;
  }
  const std::string arg = unquoted(argv[3]);
  if (auto it = module->lent.find(arg); it != module->lent.end()) {
    vt->data = it->second.data;
    vt->code = it->second.code;
    vt->codec = it->second.codec;
  } else {
    d4init(&vt->own_code);
    vt->own_code.open_error = 1;
    vt->own_code.unique_error = 1;  // an insert of a key a unique tag holds is refused
    code4report_sink(&vt->own_code, collect_report, vt.get());
    vt->code = &vt->own_code;
    vt->data = d4open(&vt->own_code, without_dbf(arg).c_str());
    if (vt->data == nullptr) {
      *err = sqlite3_mprintf("dbase: %s: %s", arg.c_str(), engine_reason(vt.get()).c_str());
      return SQLITE_ERROR;
    }
    vt->owned = true;
    std::string error;
    vt->own_codec = dbase::TextCodec::for_code_page(code4page_of_language(d4language(vt->data)), &error);
    if (!vt->own_codec) vt->own_codec = dbase::TextCodec::for_code_page(0, &error);
    vt->codec = vt->own_codec.get();
  }
  vt->columns = table_columns(vt->data);
  std::string schema = "CREATE TABLE x (";
  for (size_t i = 0; i < vt->columns.size(); ++i)
    schema += (i ? ", " : "") + quoted(vt->columns[i].name) + " " + sql_type(vt->columns[i], Dialect::SQLite);
  if (vt->show_deleted) schema += std::string(vt->columns.empty() ? "" : ", ") + quoted(kDeletedColumn) + " BOOLEAN";
  schema += ")";
  for (int j = 1; j <= d4num_tags(vt->data); ++j) {
    TAG4* tag = d4tag_j(vt->data, j);
    const int column = single_field(t4expr(tag), vt->columns);
    if (column < 0 || t4descending(tag)) continue;
    IndexForm form;
    std::string why;
    if (!index_form(t4expr(tag), t4filter(tag), vt->columns, Dialect::SQLite, false, &form, &why)) continue;
    const char type = vt->columns[column].type;
    if (type == 'C' || type == 'N' || type == 'F' || type == 'D') vt->tags.push_back({tag, column});
  }
  const int rc = sqlite3_declare_vtab(db, schema.c_str());
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("dbase: %s", sqlite3_errmsg(db));
    if (vt->owned) d4close_all(&vt->own_code);
    return rc;
  }
  *out = &vt.release()->base;  // SQLite holds it until xDisconnect
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* base) {
  std::unique_ptr<Vtab> vt(reinterpret_cast<Vtab*>(base));
  if (vt->in_batch) d4rollback(vt->data);
  if (vt->owned) d4close_all(&vt->own_code);
  sqlite3_free(base->zErrMsg);
  return SQLITE_OK;
}

int best_index(sqlite3_vtab* base, sqlite3_index_info* info) {
  Vtab* vt = reinterpret_cast<Vtab*>(base);
  const double records = std::max<long>(d4reccount(vt->data), 1);
  info->idxNum = kScan;
  info->estimatedCost = records;
  info->estimatedRows = static_cast<sqlite3_int64>(records);
  double best = records;
  // rowid = first, then = on a tagged column, then a range on one.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ || c.iColumn != -1) continue;
    for (int k = 0; k < info->nConstraint; ++k) info->aConstraintUsage[k] = {0, 0};
    info->aConstraintUsage[i].argvIndex = 1;
    info->idxNum = kRowid;
    info->estimatedCost = 1;
    info->estimatedRows = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    info->idxStr = sqlite3_mprintf("record number");
    info->needToFreeIdxStr = 1;
    return SQLITE_OK;
  }
  // Record order is rowid order: a walk in it gives ORDER BY rowid as asked.
  // (A tag's order is not an SQL order: blank keys stand where NULLs do
  // not, and a code page orders its letters otherwise than UTF-8 does.)
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc)
    info->orderByConsumed = 1;
  const double seek = std::log2(records) + 1;
  for (size_t t = 0; t < vt->tags.size(); ++t) {
    int eq = -1, lower = -1, upper = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable || c.iColumn != vt->tags[t].column) continue;
      // The tag orders bytes: a comparison under another collation
      // (NOCASE, RTRIM) may match keys the seek would pass by.
      const char* collation = sqlite3_vtab_collation(info, i);
      if (collation != nullptr && sqlite3_stricmp(collation, "BINARY") != 0) continue;
      if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) eq = i;
      else if (c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE) lower = i;
      else if (c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE) upper = i;
    }
    double cost;
    int plan;
    if (eq >= 0) {
      cost = seek + 4;
      plan = kTagEqual;
    } else if (lower >= 0 || upper >= 0) {
      cost = seek + records / (lower >= 0 && upper >= 0 ? 8 : 3);
      plan = kTagRange | (lower >= 0 ? kHasLower : 0) | (upper >= 0 ? kHasUpper : 0);
    } else {
      continue;
    }
    if (cost >= best) continue;
    best = cost;
    for (int k = 0; k < info->nConstraint; ++k) info->aConstraintUsage[k] = {0, 0};
    if (eq >= 0) {
      info->aConstraintUsage[eq].argvIndex = 1;
    } else {
      int n = 0;
      if (lower >= 0) info->aConstraintUsage[lower].argvIndex = ++n;
      if (upper >= 0) info->aConstraintUsage[upper].argvIndex = ++n;
    }
    info->idxNum = plan | static_cast<int>(t << kTagShift);
    info->estimatedCost = cost;
    info->estimatedRows = static_cast<sqlite3_int64>(eq >= 0 ? 4 : records / 4);
    info->idxFlags = 0;
    info->orderByConsumed = 0;
    // EXPLAIN QUERY PLAN names the tag.
    if (info->needToFreeIdxStr) sqlite3_free(info->idxStr);
    info->idxStr = sqlite3_mprintf("tag %s", t4name(vt->tags[t].tag));
    info->needToFreeIdxStr = 1;
  }
  return SQLITE_OK;
}

int open_cursor(sqlite3_vtab* base, sqlite3_vtab_cursor** out) {
  auto c = std::make_unique<Cursor>();
  c->vt = reinterpret_cast<Vtab*>(base);
  *out = &c.release()->base;  // SQLite holds it until xClose
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* base) {
  std::unique_ptr<Cursor> c(reinterpret_cast<Cursor*>(base));
  if (c->vt->owner == c.get()) c->vt->owner = nullptr;
  return SQLITE_OK;
}

// Puts the table back where the cursor stands, when something else moved it.
bool take_table(Cursor* c) {
  Vtab* vt = c->vt;
  if (vt->owner == c) return true;
  d4tag_select(vt->data, c->tag);
  if (d4go(vt->data, c->recno) != 0) return false;
  vt->owner = c;
  return true;
}

// The key text of the cursor's column on the current record, as stored.
std::string_view stored_of(Cursor* c) {
  return f4str(c->vt->columns[static_cast<size_t>(c->column)].field);
}

// Whether the record the table stands on is past the cursor's stop.
bool past_stop(Cursor* c) {
  if (c->plan == kScan || c->plan == kRowid || !c->has_upper) return false;
  const Column& col = c->vt->columns[static_cast<size_t>(c->column)];
  if (col.type == 'N' || col.type == 'F') {
    const double v = f4double(col.field);
    return c->equal ? v != c->upper_number : v > c->upper_number;
  }
  std::string_view s = stored_of(c);
  if (col.type == 'D') {
    return c->equal ? s != c->upper_text : s > std::string_view(c->upper_text) && s.find_first_not_of(' ') != std::string_view::npos;
  }
  // Text: the key's leading bytes, as long as the bound (blank-padded).
  std::string lead(s.substr(0, std::min(s.size(), c->upper_text.size())));
  lead.resize(c->upper_text.size(), ' ');
  return c->equal ? lead != c->upper_text : lead > c->upper_text;
}

// From where the table stands: on to the first record shown (not deleted,
// before the stop), or the end.
int settle(Cursor* c, int rc) {
  Vtab* vt = c->vt;
  for (; rc == 0; rc = d4skip(vt->data, 1)) {
    if (past_stop(c)) break;
    if (vt->show_deleted || !d4deleted(vt->data)) {
      c->recno = d4recno(vt->data);
      c->eof = false;
      return SQLITE_OK;
    }
    if (c->plan == kRowid) break;
  }
  c->eof = true;
  if (rc == D4_ERROR) return fail(&vt->base, SQLITE_IOERR, "dbase: " + engine_reason(vt));
  return SQLITE_OK;
}

// The value an SQL value stands for in a tag of `type`: a number, a
// YYYYMMDD date, text in the table's code page. False when no key of the
// column can equal it.
bool key_text(Cursor* c, char type, sqlite3_value* v, std::string* text, double* number) {
  const int vt = sqlite3_value_type(v);
  if (vt == SQLITE_NULL) return false;
  if (type == 'N' || type == 'F') {
    // Text that reads as a number compares as one with a numeric column
    // (its affinity); other text equals no number.
    const int numeric = sqlite3_value_numeric_type(v);
    if (numeric != SQLITE_INTEGER && numeric != SQLITE_FLOAT) return false;
    *number = sqlite3_value_double(v);
    return true;
  }
  const std::string s(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<size_t>(sqlite3_value_bytes(v)));
  if (type == 'D') {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    *text = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
    return true;
  }
  dbase::TextRefusal why;
  if (!c->vt->codec->from_utf8(s, text, &why)) return false;
  return true;
}

int filter(sqlite3_vtab_cursor* base, int idx, const char*, int argc, sqlite3_value** argv) {
  Cursor* c = reinterpret_cast<Cursor*>(base);
  Vtab* vt = c->vt;
  c->plan = idx & 3;
  c->tag = nullptr;
  c->has_upper = c->equal = false;
  c->eof = true;
  vt->owner = c;
  if (c->plan == kScan) {
    d4tag_select(vt->data, nullptr);
    return settle(c, d4top(vt->data));
  }
  if (c->plan == kRowid) {
    d4tag_select(vt->data, nullptr);
    if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_INTEGER) return SQLITE_OK;
    const sqlite3_int64 r = sqlite3_value_int64(argv[0]);
    if (r < 1 || r > d4reccount(vt->data)) return SQLITE_OK;
    return settle(c, d4go(vt->data, static_cast<long>(r)));
  }
  const UsableTag& use = vt->tags[static_cast<size_t>(idx >> kTagShift)];
  c->tag = use.tag;
  c->column = use.column;
  const Column& col = vt->columns[static_cast<size_t>(use.column)];
  const char type = col.type;
  d4tag_select(vt->data, use.tag);
  std::string text;
  double number = 0;
  if (c->plan == kTagEqual) {
    if (!key_text(c, type, argv[0], &text, &number)) return SQLITE_OK;
    c->has_upper = c->equal = true;
    if (type == 'N' || type == 'F') {
      c->upper_number = number;
      const int rc = d4seek_double(vt->data, number);
      return settle(c, rc == D4_AFTER ? 0 : rc);
    }
    if (type == 'C') {
      // Text is kept without its trailing blanks; an empty value is NULL.
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (text.empty() || text.size() > static_cast<size_t>(col.len) || text.find('\0') != std::string::npos)
        return SQLITE_OK;
    }
    c->upper_text = text;
    const int rc = d4seek(vt->data, text.c_str());
    return settle(c, rc == D4_AFTER ? 0 : rc);
  }
  int at = 0, rc = D4_ERROR;
  bool started = false;
  if (idx & kHasLower) {
    sqlite3_value* lower = argv[at++];
    if (key_text(c, type, lower, &text, &number) && (type != 'C' || (is_ascii(text) && text.find('\0') == std::string::npos))) {
      rc = type == 'C' || type == 'D' ? d4seek(vt->data, text.c_str()) : d4seek_double(vt->data, number);
      if (rc == D4_AFTER) rc = 0;
      started = true;
    } else if (sqlite3_value_type(lower) == SQLITE_NULL) {
      return SQLITE_OK;  // nothing is greater than NULL
    }
  }
  if (idx & kHasUpper) {
    sqlite3_value* upper = argv[at++];
    if (key_text(c, type, upper, &text, &number) && (type != 'C' || (is_ascii(text) && text.find('\0') == std::string::npos))) {
      c->has_upper = true;
      c->upper_text = text;
      c->upper_number = number;
    } else if (sqlite3_value_type(upper) == SQLITE_NULL) {
      return SQLITE_OK;
    }
  }
  if (!started) rc = d4top(vt->data);
  return settle(c, rc);
}

int next(sqlite3_vtab_cursor* base) {
  Cursor* c = reinterpret_cast<Cursor*>(base);
  if (c->eof) return SQLITE_OK;
  if (c->plan == kRowid) {
    c->eof = true;
    return SQLITE_OK;
  }
  if (!take_table(c)) {
    c->eof = true;
    return fail(&c->vt->base, SQLITE_IOERR, "dbase: " + engine_reason(c->vt));
  }
  return settle(c, d4skip(c->vt->data, 1));
}

int eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<Cursor*>(base)->eof ? 1 : 0; }

int column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int i) {
  Cursor* c = reinterpret_cast<Cursor*>(base);
  if (!take_table(c)) return SQLITE_IOERR;
  if (static_cast<size_t>(i) == c->vt->columns.size()) {  // _DELETED
    sqlite3_result_int(ctx, d4deleted(c->vt->data) ? 1 : 0);
    return SQLITE_OK;
  }
  const Column& col = c->vt->columns[static_cast<size_t>(i)];
  Value v;
  std::string why;
  if (!read_value(col, *c->vt->codec, &v, &why)) {
    // A value no SQL type holds (a foreign writer's) shows as stored.
    std::string_view s = f4str(col.field);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return SQLITE_OK;
  }
  if (v.null) sqlite3_result_null(ctx);
  else if (col.kind == Kind::Integer || col.kind == Kind::Boolean) sqlite3_result_int64(ctx, v.integer);
  else if (col.kind == Kind::Real) sqlite3_result_double(ctx, v.real);
  else sqlite3_result_text(ctx, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = reinterpret_cast<Cursor*>(base)->recno;
  return SQLITE_OK;
}

// Why the engine refused a value with `rc`.
std::string refusal(int rc, const Column& c) {
  switch (rc) {
    case D4_TOO_LONG: return "longer than " + std::to_string(c.len) + " bytes";
    case D4_NOT_NUMBER: return "not a number";
    case D4_NO_FIT:
      return "does not fit " + std::string(1, c.type) + "(" + std::to_string(c.len) + "," + std::to_string(c.dec) + ")";
    case D4_BAD_DATE: return "not a date (YYYY-MM-DD)";
    case D4_BAD_LOGICAL: return "not a logical (T, F, Y, N, ?)";
    default: return "not taken";
  }
}

// Puts the SQL value into the buffer's column; false with *why.
bool assign(Vtab* vt, const Column& c, sqlite3_value* v, std::string* why) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    f4assign_blank(c.field);
    return true;
  }
  int rc = 0;
  std::string text(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<size_t>(sqlite3_value_bytes(v)));
  if (c.type == 'C' || c.type == 'M') {
    std::string stored;
    dbase::TextRefusal refused;
    if (!vt->codec->from_utf8(text, &stored, &refused)) {
      *why = refused.not_utf8 ? "not UTF-8" : "character \"" + refused.character + "\" is not in the table's code page";
      return false;
    }
    if (c.type == 'M') {
      rc = m4assign_n(c.field, stored.data(), stored.size());
    } else {
      if (stored.find('\0') != std::string::npos) {
        *why = "holds a NUL byte";
        return false;
      }
      rc = f4assign_value(c.field, stored.c_str());
    }
  } else if (c.type == 'N' || c.type == 'F') {
    if (type == SQLITE_FLOAT) rc = f4assign_double(c.field, sqlite3_value_double(v));
    else rc = f4assign_value(c.field, text.c_str());
  } else if (c.type == 'D') {
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') text = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    else text = "?";  // only the ISO form is a date here
    rc = f4assign_value(c.field, text.c_str());
  } else if (c.type == 'L') {
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) rc = f4assign_logical(c.field, sqlite3_value_double(v) != 0);
    else rc = f4assign_value(c.field, text.c_str());
  }
  if (rc == 0) return true;
  *why = rc == D4_ERROR ? engine_reason(vt) : refusal(rc, c);
  return false;
}

int begin(sqlite3_vtab* base) {
  Vtab* vt = reinterpret_cast<Vtab*>(base);
  if (vt->in_batch) return SQLITE_OK;
  vt->owner = nullptr;
  const int rc = d4begin(vt->data);
  if (rc != 0)
    return fail(base, rc == D4_BUSY ? SQLITE_BUSY : SQLITE_ERROR, "dbase: " + engine_reason(vt));
  vt->in_batch = true;
  vt->undone = false;
  return SQLITE_OK;
}

int update(sqlite3_vtab* base, int argc, sqlite3_value** argv, sqlite3_int64* new_rowid) {
  Vtab* vt = reinterpret_cast<Vtab*>(base);
  if (vt->undone)
    return fail(base, SQLITE_ABORT,
                "dbase: a failed statement's changes were undone with the whole transaction's; roll it back");
  if (!vt->in_batch && begin(base) != SQLITE_OK) return SQLITE_ERROR;
  vt->owner = nullptr;
  vt->changed_since_savepoint = true;
  D4DATA* d = vt->data;
  d4tag_select(d, nullptr);
  const bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
  if (argc == 1 || !insert) {
    const sqlite3_int64 r = sqlite3_value_int64(argv[0]);
    if (r < 1 || r > d4reccount(d) || d4go(d, static_cast<long>(r)) != 0 ||
        (d4deleted(d) && !vt->show_deleted))
      return fail(base, SQLITE_ERROR, "dbase: no record " + std::to_string(r));
    if (argc == 1) {
      if (d4deleted(d)) return SQLITE_OK;
      if (d4delete(d) != 0 || d4flush(d) != 0) return fail(base, SQLITE_ERROR, "dbase: " + engine_reason(vt));
      return SQLITE_OK;
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(argv[1]) != r)
      return fail(base, SQLITE_CONSTRAINT, "dbase: rowid is the record number, which does not change");
  } else {
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL &&
        (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(argv[1]) != d4reccount(d) + 1))
      return fail(base, SQLITE_CONSTRAINT, "dbase: rowid is the record number: a new record takes the next one");
    // After the last record the buffer is blank and on no record.
    const int rc = d4bottom(d);
    if (rc == 0) d4skip(d, 1);
    else if (rc != D4_EOF) return fail(base, SQLITE_ERROR, "dbase: " + engine_reason(vt));
  }
  for (size_t i = 0; i < vt->columns.size(); ++i) {
    std::string why;
    if (!assign(vt, vt->columns[i], argv[i + 2], &why)) {
      // The half-made change goes with the statement: SQLite rolls the
      // transaction back (or to its savepoint, which undoes the batch).
      return fail(base, SQLITE_MISMATCH, "dbase: " + vt->columns[i].name + ": " + why);
    }
  }
  // _DELETED, when shown, says whether the record is marked.
  bool marked = false;
  if (vt->show_deleted) {
    sqlite3_value* flag = argv[vt->columns.size() + 2];
    marked = sqlite3_value_type(flag) != SQLITE_NULL && sqlite3_value_double(flag) != 0;
    if (!insert && marked != (d4deleted(d) != 0) && (marked ? d4delete(d) : d4recall(d)) != 0)
      return fail(base, SQLITE_ERROR, "dbase: " + engine_reason(vt));
  }
  const int rc = insert ? (marked ? d4append_deleted(d) : d4append(d)) : d4flush(d);
  if (rc == D4_UNIQUE) return fail(base, SQLITE_CONSTRAINT, "dbase: " + engine_reason(vt));
  if (rc != 0) return fail(base, SQLITE_ERROR, "dbase: " + engine_reason(vt));
  if (insert) *new_rowid = d4reccount(d);
  return SQLITE_OK;
}

int sync(sqlite3_vtab*) { return SQLITE_OK; }

int commit(sqlite3_vtab* base) {
  Vtab* vt = reinterpret_cast<Vtab*>(base);
  if (!vt->in_batch) return SQLITE_OK;
  vt->in_batch = false;
  vt->owner = nullptr;
  if (d4commit(vt->data) != 0) return fail(base, SQLITE_IOERR, "dbase: " + engine_reason(vt));
  return SQLITE_OK;
}

int rollback(sqlite3_vtab* base) {
  Vtab* vt = reinterpret_cast<Vtab*>(base);
  if (!vt->in_batch) return SQLITE_OK;
  vt->in_batch = false;
  vt->owner = nullptr;
  d4rollback(vt->data);
  return SQLITE_OK;
}

// Savepoints, which SQLite uses to undo one failed statement inside a
// longer transaction: the engine's batch has no nesting, so undoing any
// change undoes the transaction's, and the rest of it is refused.
int savepoint(sqlite3_vtab* base, int) {
  reinterpret_cast<Vtab*>(base)->changed_since_savepoint = false;
  return SQLITE_OK;
}
int release(sqlite3_vtab*, int) { return SQLITE_OK; }
int rollback_to(sqlite3_vtab* base, int) {
  Vtab* vt = reinterpret_cast<Vtab*>(base);
  if (!vt->in_batch || !vt->changed_since_savepoint) return SQLITE_OK;
  d4rollback(vt->data);
  vt->owner = nullptr;
  vt->undone = true;
  const int rc = d4begin(vt->data);
  vt->in_batch = rc == 0;
  return SQLITE_OK;
}

const sqlite3_module kModule = {
    2,            // iVersion: savepoints
    connect,      // xCreate: the files are there already
    connect,      // xConnect
    best_index,   disconnect,
    disconnect,   // xDestroy: dropping the virtual table leaves the files
    open_cursor,  close_cursor, filter,  next,     eof,         column, rowid, update,
    begin,        sync,         commit,  rollback,
    nullptr,      // xFindFunction
    nullptr,      // xRename
    savepoint,    release,      rollback_to,
    nullptr,      // xShadowName
};

}  // namespace

int register_dbase_module(sqlite3* db, std::map<std::string, LentTable> lent) {
  auto module = std::make_unique<Module>(Module{std::move(lent)});
  // SQLite holds the module's data until the database closes, and calls
  // the destructor given also when the registration fails.
  return sqlite3_create_module_v2(db, "dbase", &kModule, module.release(),
                                  [](void* p) { std::unique_ptr<Module> owned(static_cast<Module*>(p)); });
}

}  // namespace sql
