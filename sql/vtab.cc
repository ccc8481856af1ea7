// sql/vtab.cc: module "dbase" (see vtab.h). One D4DATA serves the virtual
// table and all its cursors: a cursor keeps its own place (the tag it walks
// and its record) and goes back to it when another cursor, or a change,
// has moved the table since. SQLite checks every constraint again on the
// rows a cursor gives, so a seek only has to start at or before the first
// row that can match and stop after the last.
#include "sql/sqlite_api.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbase/internal.h"
#include "sql/columns.h"
#include "sql/index_form.h"
#include "sql/vtab.h"
#include "sql/vtab_tags.h"

namespace sql {

namespace {

// idxNum: how a cursor walks.
enum Plan {
  kScan = 0,       // every record in record order
  kRowid = 1,      // the record a rowid = names (argv[0])
  kTagEqual = 2,   // the records whose column equals argv[0], through a tag
  kTagRange = 3,   // between the bounds the flags say (none: all), through a tag
};
// Flags above the plan's bits; the tag's position in the table's list of
// usable tags above those. kOrdered: the walk gives SQL's ORDER BY of the
// column (a numeric field's blanks, keyed as 0, come where NULLs do);
// kBackward: from the last key to the first, for ORDER BY ... DESC.
constexpr int kHasLower = 4, kHasUpper = 8, kOrdered = 16, kBackward = 32, kTagShift = 8;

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
  std::unique_ptr<TableTags> tags;
  int first_hidden = 0;  // the number of the first hidden column (a tag's key)
  bool in_batch = false;
  // A failed statement's changes could not be undone alone: the whole
  // transaction's were, and it takes no more.
  bool undone = false;
  bool changed_since_savepoint = false;
  Cursor* owner = nullptr;  // the cursor the table stands for; nullptr: none
};

// The parts of a walk in a tag.
enum class Part {
  kMain,           // the keys in order, between the bounds, blanks aside
  kBlanksAtZero,   // a numeric field's blanks, among the keys 0
  kBlanksAtTop,    // the blank dates before every day
  kBlanksAtBottom  // the blank dates after every day
};

// A bound of a walk in a tag, in the key's terms.
struct Bound {
  bool set = false;
  std::string text;  // C: blank-padded or cut to the key's length
  double number = 0;
  long date = 0;
};

struct Cursor {
  sqlite3_vtab_cursor base{};
  Vtab* vt = nullptr;
  WalkTag* use = nullptr;  // walked in this tag's order; nullptr: record order
  long recno = 0;
  bool eof = true;
  int plan = kScan;
  bool backward = false;
  // An ordered walk of a whole tag gives the blanks (SQL's NULLs, first
  // ascending, last descending) in parts of their own, and leaves them out
  // of the rest: a numeric field's tag keys a blank as 0, among the zeros;
  // a date tag keys it as 0 (this engine) or past every day (others), so at
  // either end.
  std::array<Part, 3> parts{};
  int part_count = 1, part = 0;  // parts[part] is walked
  bool blanks_apart = false;
  bool main_backward = false;  // the direction of the main part
  Bound lower, upper;      // the walk stops past them
  TagKey key;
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
  std::vector<std::string> names;
  for (size_t i = 0; i < vt->columns.size(); ++i) {
    schema += (i ? ", " : "") + quoted(vt->columns[i].name) + " " + sql_type(vt->columns[i], Dialect::SQLite);
    names.push_back(vt->columns[i].name);
  }
  if (vt->show_deleted) {
    schema += std::string(vt->columns.empty() ? "" : ", ") + quoted(kDeletedColumn) + " BOOLEAN";
    names.push_back(kDeletedColumn);
  }
  vt->first_hidden = static_cast<int>(names.size());
  vt->tags = std::make_unique<TableTags>(vt->data, vt->columns, vt->show_deleted, vt->first_hidden, names);
  // Each tag keyed on more than a field alone: a hidden column, its key.
  for (const WalkTag* t : vt->tags->hidden())
    schema += ", " + quoted(t->name) + (t->type == 'C' ? " TEXT" : t->type == 'N' ? " REAL" : " DATE") + " HIDDEN";
  schema += ")";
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

// What SQLite would spend sorting `rows` rows, to weigh a walk that gives
// the order against a seek that does not.
double sort_cost(double rows) { return rows * std::log2(std::max(rows, 2.0)) / 2; }

int best_index(sqlite3_vtab* base, sqlite3_index_info* info) {
  Vtab* vt = reinterpret_cast<Vtab*>(base);
  const double records = std::max<long>(d4reccount(vt->data), 1);
  info->idxNum = kScan;
  info->estimatedCost = records;
  info->estimatedRows = static_cast<sqlite3_int64>(records);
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
  // One column in ORDER BY: a walk in its tag may give it.
  const int order_column = info->nOrderBy == 1 ? info->aOrderBy[0].iColumn : -2;
  const bool descending = info->nOrderBy == 1 && info->aOrderBy[0].desc;
  // Record order is rowid order: a walk in it gives ORDER BY rowid as asked.
  const bool rowid_order = order_column == -1 && !descending;
  if (rowid_order) info->orderByConsumed = 1;
  double best = records + (info->nOrderBy > 0 && !rowid_order ? sort_cost(records) : 0);
  const double seek = std::log2(records) + 1;
  auto& tags = vt->tags->tags();
  for (size_t t = 0; t < tags.size(); ++t) {
    WalkTag& tag = tags[t];
    int eq = -1, lower = -1, upper = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable || c.iColumn != tag.column) continue;
      // The tag orders bytes: a comparison under another collation
      // (NOCASE, RTRIM) may match keys the seek would pass by.
      const char* collation = sqlite3_vtab_collation(info, i);
      if (collation != nullptr && sqlite3_stricmp(collation, "BINARY") != 0) continue;
      if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) eq = i;
      else if (c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE) lower = i;
      else if (c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE) upper = i;
    }
    const bool bounded = eq >= 0 || lower >= 0 || upper >= 0;
    // A filtered tag holds no NULL of its column, so it gives the order
    // only of rows a bound keeps; equal keys are one value in SQL too.
    bool ordered = order_column == tag.column && (bounded || !tag.filtered);
    if (ordered && eq < 0) {
      vt->owner = nullptr;  // the check may move the table
      ordered = vt->tags->order_agrees(tag, *vt->codec);
    }
    if (!bounded && !ordered) continue;
    double cost, rows;
    int plan;
    if (eq >= 0) {
      cost = seek + 4;
      rows = 4;
      plan = kTagEqual;
    } else if (bounded) {
      rows = records / (lower >= 0 && upper >= 0 ? 8 : 3);
      cost = seek + rows;
      plan = kTagRange | (lower >= 0 ? kHasLower : 0) | (upper >= 0 ? kHasUpper : 0);
    } else {
      rows = records;
      cost = records * 1.2;  // a walk reads the records out of their order
      plan = kTagRange;
    }
    const bool backward = ordered && descending && eq < 0;
    if (ordered) plan |= kOrdered | (backward ? kBackward : 0);
    const double weighed = cost + (info->nOrderBy > 0 && !ordered ? sort_cost(rows) : 0);
    if (weighed >= best) continue;
    best = weighed;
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
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    info->idxFlags = 0;
    info->orderByConsumed = ordered ? 1 : 0;
    // EXPLAIN QUERY PLAN names the tag.
    if (info->needToFreeIdxStr) sqlite3_free(info->idxStr);
    info->idxStr = sqlite3_mprintf("tag %s%s", t4name(tag.tag), backward ? " backwards" : "");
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
  d4tag_select(vt->data, c->use ? c->use->tag : nullptr);
  if (d4go(vt->data, c->recno) != 0) return false;
  vt->owner = c;
  return true;
}

// The current record's key against a bound: below (<0), at (0), above (>0).
int compare(const WalkTag& t, const TagKey& key, const Bound& b) {
  if (t.type == 'N') return key.number < b.number ? -1 : key.number > b.number ? 1 : 0;
  if (t.type == 'D') return key.date < b.date ? -1 : key.date > b.date ? 1 : 0;
  return key.text.compare(b.text);  // as unsigned bytes, as the tag orders them
}

Part part_of(const Cursor* c) { return c->parts[static_cast<size_t>(c->part)]; }

// Whether the walk has gone past its end on the record the table stands on.
bool past_stop(Cursor* c) {
  if (c->use == nullptr) return false;
  const Part part = part_of(c);
  if (part == Part::kMain && !(c->backward ? c->lower.set : c->upper.set)) return false;
  c->vt->tags->key_of(*c->use, &c->key);
  switch (part) {
    case Part::kMain:
      // Another engine keys a blank date after every day: no stop there.
      if (c->use->type == 'D' && c->key.blank) return false;
      return c->backward ? compare(*c->use, c->key, c->lower) < 0 : compare(*c->use, c->key, c->upper) > 0;
    case Part::kBlanksAtZero: return c->key.number != 0;
    default: return !c->key.blank;
  }
}

// Whether the record the table stands on is one the walk gives.
bool shown(Cursor* c) {
  Vtab* vt = c->vt;
  if (!vt->show_deleted && d4deleted(vt->data)) return false;
  if (!c->blanks_apart) return true;
  vt->tags->key_of(*c->use, &c->key);
  return c->key.blank == (part_of(c) != Part::kMain);
}

// Where a part other than the first begins; it says its direction.
int start_part(Cursor* c, Part part, const Part* before) {
  D4DATA* d = c->vt->data;
  switch (part) {
    case Part::kBlanksAtZero: {
      c->backward = false;
      const int rc = d4seek_double(d, 0);
      return rc == D4_AFTER ? 0 : rc;
    }
    case Part::kBlanksAtTop:
      c->backward = false;
      return d4top(d);
    case Part::kBlanksAtBottom:
      // After the blanks at the top went to the end, every key was blank.
      c->backward = true;
      return before != nullptr && *before == Part::kBlanksAtTop && d4eof(d) ? D4_EOF : d4bottom(d);
    case Part::kMain: break;
  }
  c->backward = c->main_backward;
  return c->backward ? d4bottom(d) : d4top(d);
}

// From where the table stands: on to the first record the walk gives, or
// the end (on to the walk's next part first).
int settle(Cursor* c, int rc) {
  Vtab* vt = c->vt;
  for (;;) {
    for (; rc == 0; rc = d4skip(vt->data, c->backward ? -1 : 1)) {
      if (past_stop(c)) break;
      if (shown(c)) {
        c->recno = d4recno(vt->data);
        c->eof = false;
        return SQLITE_OK;
      }
      if (c->plan == kRowid) break;
    }
    if (rc == D4_ERROR || c->part + 1 >= c->part_count) break;
    const Part before = part_of(c);
    ++c->part;
    rc = start_part(c, part_of(c), &before);
  }
  c->eof = true;
  if (rc == D4_ERROR) return fail(&vt->base, SQLITE_IOERR, "dbase: " + engine_reason(vt));
  return SQLITE_OK;
}

// The SQL value `v` as a bound in tag `t`, with *seek the text d4seek
// takes for it (a date's YYYYMMDD, a text's bytes). False when no key of
// the tag can stand for it: NULL, text that reads as no number against a
// number, no date against a date, a character outside the code page. A
// text bound is the key's bytes cut or padded to the key's length when
// `padded`; otherwise as given (a lower bound: the seek lands on the first
// key that starts with it or comes after).
bool bound_of(Cursor* c, const WalkTag& t, sqlite3_value* v, bool padded, Bound* b, std::string* seek) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return false;
  if (t.type == 'N') {
    // Text that reads as a number compares as one with a numeric column
    // (its affinity); other text equals no number.
    const int numeric = sqlite3_value_numeric_type(v);
    if (numeric != SQLITE_INTEGER && numeric != SQLITE_FLOAT) return false;
    b->number = sqlite3_value_double(v);
    b->set = true;
    return true;
  }
  const std::string s(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<size_t>(sqlite3_value_bytes(v)));
  if (t.type == 'D') {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    *seek = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
    if (dbase::read_date(*seek, &b->date) != dbase::DateText::Valid) return false;
    b->set = true;
    return true;
  }
  dbase::TextRefusal why;
  if (!c->vt->codec->from_utf8(s, seek, &why) || seek->find('\0') != std::string::npos) return false;
  b->text = *seek;
  if (padded) b->text.resize(static_cast<size_t>(t.key_length), ' ');
  b->set = true;
  return true;
}

// A text bound of a range stands where SQL's order has it only when it is
// ASCII: a code page's other characters stand elsewhere in the tag.
bool ascii_bound(const WalkTag& t, const std::string& seek) { return t.type != 'C' || is_ascii(seek); }

// Seeks the first key at or after the bound's seek text or number.
int seek_to(Cursor* c, const WalkTag& t, const Bound& b, const std::string& seek) {
  const int rc = t.type == 'N' ? d4seek_double(c->vt->data, b.number) : d4seek(c->vt->data, seek.c_str());
  return rc == D4_AFTER ? 0 : rc;
}

int filter(sqlite3_vtab_cursor* base, int idx, const char*, int argc, sqlite3_value** argv) {
  Cursor* c = reinterpret_cast<Cursor*>(base);
  Vtab* vt = c->vt;
  c->plan = idx & 3;
  c->use = nullptr;
  c->backward = c->main_backward = c->blanks_apart = false;
  c->parts = {};
  c->part_count = 1;
  c->part = 0;
  c->lower = c->upper = Bound{};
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
  WalkTag& t = vt->tags->tags()[static_cast<size_t>(idx >> kTagShift)];
  c->use = &t;
  d4tag_select(vt->data, t.tag);
  std::string seek;
  if (c->plan == kTagEqual) {
    if (!bound_of(c, t, argv[0], true, &c->upper, &seek)) return SQLITE_OK;
    if (t.type == 'C') {
      // Text is kept without its trailing blanks, and an empty value is
      // NULL: a text longer than the key, or none, is no key's.
      while (!seek.empty() && seek.back() == ' ') seek.pop_back();
      if (seek.empty() || seek.size() > static_cast<size_t>(t.key_length)) return SQLITE_OK;
      seek = c->upper.text;
    }
    return settle(c, seek_to(c, t, c->upper, seek));
  }
  c->backward = (idx & kBackward) != 0;
  int at = 0;
  Bound lower, upper;
  std::string lower_seek, upper_seek;
  if (idx & kHasLower) {
    sqlite3_value* v = argv[at++];
    if (sqlite3_value_type(v) == SQLITE_NULL) return SQLITE_OK;  // nothing is greater than NULL
    if (bound_of(c, t, v, c->backward, &lower, &lower_seek) && ascii_bound(t, lower_seek)) c->lower = lower;
  }
  if (idx & kHasUpper) {
    sqlite3_value* v = argv[at++];
    if (sqlite3_value_type(v) == SQLITE_NULL) return SQLITE_OK;
    if (bound_of(c, t, v, true, &upper, &upper_seek) && ascii_bound(t, upper_seek)) c->upper = upper;
  }
  c->main_backward = c->backward;
  // An ordered walk of a whole tag gives its blanks apart.
  if ((idx & kOrdered) && !(idx & (kHasLower | kHasUpper)) && ((t.type == 'N' && t.field >= 0) || t.type == 'D')) {
    c->blanks_apart = true;
    std::vector<Part> blanks;
    if (t.type == 'N') blanks = {Part::kBlanksAtZero};
    else blanks = {Part::kBlanksAtTop, Part::kBlanksAtBottom};
    c->part_count = 0;
    if (c->backward) c->parts[static_cast<size_t>(c->part_count++)] = Part::kMain;
    for (Part p : blanks) c->parts[static_cast<size_t>(c->part_count++)] = p;
    if (!c->backward) c->parts[static_cast<size_t>(c->part_count++)] = Part::kMain;
    return settle(c, start_part(c, c->parts[0], nullptr));
  }
  if (!c->backward) return settle(c, c->lower.set ? seek_to(c, t, c->lower, lower_seek) : d4top(vt->data));
  if (!c->upper.set) return settle(c, d4bottom(vt->data));
  // Backwards from the last key at or below the upper bound: past the
  // keys equal to it, then one back.
  int rc = seek_to(c, t, c->upper, upper_seek);
  c->backward = false;
  while (rc == 0 && !past_stop(c)) rc = d4skip(vt->data, 1);
  c->backward = true;
  if (rc == 0 || rc == D4_EOF) rc = d4skip(vt->data, -1);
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
  return settle(c, d4skip(c->vt->data, c->backward ? -1 : 1));
}

int eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<Cursor*>(base)->eof ? 1 : 0; }

// A hidden column: the record's key in its tag, NULL when the tag leaves
// the record out or the key is blank.
int hidden_value(Cursor* c, sqlite3_context* ctx, int i) {
  // An UPDATE that does not set it asks for no value.
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  Vtab* vt = c->vt;
  WalkTag* t = nullptr;
  for (WalkTag& each : vt->tags->tags())
    if (each.column == i) t = &each;
  if (t == nullptr) return SQLITE_ERROR;
  TagKey key;
  vt->tags->key_of(*t, &key);
  if (!key.in_tag || key.blank) {
    sqlite3_result_null(ctx);
  } else if (t->type == 'N') {
    const double n = key.number;
    if (n == std::floor(n) && std::fabs(n) < 9.0e15) sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(n));
    else sqlite3_result_double(ctx, n);
  } else if (t->type == 'D') {
    int y = 0, m = 0, d = 0;
    dbase::calendar_date(key.date, &y, &m, &d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
  } else {
    std::string_view stored = key.text;
    while (!stored.empty() && stored.back() == ' ') stored.remove_suffix(1);
    std::string text;
    if (vt->codec->same_both_ways(stored)) text.assign(stored);
    else vt->codec->to_utf8(stored, &text);
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int i) {
  Cursor* c = reinterpret_cast<Cursor*>(base);
  if (!take_table(c)) return SQLITE_IOERR;
  if (i >= c->vt->first_hidden) return hidden_value(c, ctx, i);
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
  // A tag's key follows the fields: an INSERT gives none, an UPDATE keeps it.
  for (const WalkTag* t : vt->tags->hidden()) {
    sqlite3_value* v = argv[t->column + 2];
    if (insert ? sqlite3_value_type(v) != SQLITE_NULL : !sqlite3_value_nochange(v))
      return fail(base, SQLITE_CONSTRAINT, "dbase: " + t->name + " is tag " + t4name(t->tag) +
                                               "'s key, which follows the fields: set them instead");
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
  vt->tags->before_write(insert, vt->code->unique_error != 0);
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
