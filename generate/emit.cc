// generate/emit.cc: writes the generated C99 header and source of a schema.
// The text is assembled here; names come from names.cc. The generated code
// speaks to the engine only through dbase/d4.h, checks every value before it
// touches the record buffer (a write that fails halfway would otherwise
// leave a change that the next move writes back), and copies out of the
// engine only as many bytes as its own members hold.
#include "generate/emit.h"

#include <cstdarg>
#include <cstdio>

namespace generate {
namespace {

// printf into a growing text.
class Text {
 public:
  [[gnu::format(printf, 2, 3)]] void add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
      size_t at = text_.size();
      text_.resize(at + static_cast<size_t>(n) + 1);
      std::vsnprintf(text_.data() + at, static_cast<size_t>(n) + 1, format, again);
      text_.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Schema text inside a C comment: nothing that ends or opens a comment,
// splices a line or forms a trigraph.
std::string comment_safe(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool breaks = c == '\\' || (c == '/' && !out.empty() && out.back() == '*') ||
                  (c == '*' && !out.empty() && out.back() == '/') ||
                  (c == '?' && !out.empty() && out.back() == '?');
    unsigned char u = static_cast<unsigned char>(c);
    out += (breaks || u < 0x20 || u >= 0x7F) ? ' ' : c;
  }
  return out;
}

enum class Kind { Text, Date, Logical, Memo, Long, Double };

// long holds every number of up to 9 digits wherever C99 runs; wider ones,
// and every number with decimals, are doubles.
constexpr int kLongDigits = 9;

Kind kind_of(const FieldDef& f) {
  switch (f.type) {
    case 'D': return Kind::Date;
    case 'L': return Kind::Logical;
    case 'M': return Kind::Memo;
    case 'N':
    case 'F': return f.decimals <= 0 && f.width <= kLongDigits ? Kind::Long : Kind::Double;
    default: return Kind::Text;
  }
}

struct Uses {
  bool text = false, date = false, number = false, memo = false;
};

Uses uses_of(const Schema& schema) {
  Uses u;
  for (const DataFile& file : schema.files)
    for (const FieldDef& f : file.fields) switch (kind_of(f)) {
        case Kind::Text: u.text = true; break;
        case Kind::Date: u.date = true; break;
        case Kind::Memo: u.memo = true; break;
        case Kind::Long:
        case Kind::Double: u.number = true; break;
        case Kind::Logical: break;
      }
  return u;
}

size_t memo_count(const DataFile& file) {
  size_t n = 0;
  for (const FieldDef& f : file.fields) n += kind_of(f) == Kind::Memo ? 1 : 0;
  return n;
}

const char* key_c_type(char key_type) { return key_type == 'N' ? "double" : "const char*"; }

void header_file(Text& h, const DataFile& file, const FileNames& n,
                 const std::vector<char>& key_types) {
  const char* U = n.upper.c_str();
  const char* L = n.lower.c_str();
  h.add("/* Data file %s: %zu field(s), %zu tag(s). */\n", file.name.c_str(), file.fields.size(),
        file.tags.size());
  h.add("#define %s_DBF \"%s\"\n", U, file.name.c_str());
  h.add("#define %s_FIELDS %zu\n", U, file.fields.size());
  h.add("#define %s_TAGS %zu\n", U, file.tags.size());
  for (size_t i = 0; i < file.fields.size(); ++i) {
    const FieldDef& f = file.fields[i];
    h.add("#define %s \"%s\"\n", field_macro(n, i, "NAME").c_str(), f.name.c_str());
    h.add("#define %s %d\n", field_macro(n, i, "WIDTH").c_str(), f.width);
    h.add("#define %s %d\n", field_macro(n, i, "DECIMALS").c_str(), f.decimals);
  }
  for (size_t i = 0; i < file.tags.size(); ++i)
    h.add("#define %s \"%s\"\n", tag_macro(n, i).c_str(), file.tags[i].name.c_str());

  h.add("\n/* One record of %s. */\ntypedef struct %s {\n", file.name.c_str(), U);
  for (size_t i = 0; i < file.fields.size(); ++i) {
    const FieldDef& f = file.fields[i];
    const char* m = n.members[i].c_str();
    const char* name = f.name.c_str();
    switch (kind_of(f)) {
      case Kind::Text:
        h.add("  char %s[%d + 1]; /* %s C %d: the text, trailing blanks cut */\n", m, f.width, name,
              f.width);
        break;
      case Kind::Date:
        h.add("  char %s[8 + 1]; /* %s D: YYYYMMDD, \"\" when blank */\n", m, name);
        break;
      case Kind::Logical: h.add("  int %s; /* %s L: 1 true, 0 false or blank */\n", m, name); break;
      case Kind::Memo:
        h.add("  const char* %s; /* %s M: \"\" when none; after a read, held by the file "
              "until its next call */\n",
              m, name);
        break;
      case Kind::Long:
        h.add("  long %s; /* %s %c %d: 0 when blank */\n", m, name, f.type, f.width);
        break;
      case Kind::Double:
        h.add("  double %s; /* %s %c %d %d: 0 when blank */\n", m, name, f.type, f.width,
              f.decimals);
        break;
    }
  }
  h.add("} %s;\n\n", U);

  size_t memos = memo_count(file);
  h.add("/* %s while open: the engine's table, its columns in record order and its\n"
        " * tags in the schema's order. */\n",
        file.name.c_str());
  h.add("typedef struct %s_FILE {\n  C4CODE* code;\n  D4DATA* data;\n  F4FIELD* fields[%zu];\n", U,
        file.fields.size());
  h.add("  TAG4* tags[%zu];\n", file.tags.empty() ? size_t{1} : file.tags.size());
  if (memos > 0) h.add("  char* memo[%zu];\n  size_t memo_size[%zu];\n", memos, memos);
  h.add("} %s_FILE;\n\n", U);

  h.add("int %s_open(%s_FILE* file, C4CODE* code, const char* dir);\n", L, U);
  h.add("int %s_close(%s_FILE* file);\n", L, U);
  h.add("int %s_read(%s_FILE* file, %s* rec);\n", L, U, U);
  h.add("int %s_append(%s_FILE* file, const %s* rec);\n", L, U, U);
  h.add("int %s_write(%s_FILE* file, const %s* rec);\n", L, U, U);
  for (const char* op : {"first", "last", "next", "previous"})
    h.add("int %s_%s(%s_FILE* file);\n", L, op, U);
  h.add("int %s_order(%s_FILE* file, const char* tag);\n", L, U);
  for (size_t i = 0; i < file.tags.size(); ++i)
    h.add("int %s_seek_%s(%s_FILE* file, %s key); /* %s: %s%s */\n", L, n.tags[i].c_str(), U,
          key_c_type(key_types[i]), file.tags[i].name.c_str(),
          comment_safe(file.tags[i].key).c_str(), file.tags[i].unique ? ", unique" : "");
  h.add("\n");
}

const char* kHeaderIntro =
    "/* The tables of the schema @SCHEMA@, for programs that use zemta's dBASE engine\n"
    " * (dbase/d4.h; link its library). For each data file: a record type, the\n"
    " * names and widths of its fields and the names of its tags as constants,\n"
    " * and these functions, each returning 0 or the engine's D4_ code:\n"
    " *   _open(file, code, dir)  opens DIR\\NAME with the engine's root CODE and\n"
    " *                           checks its columns and tags against the schema\n"
    " *                           (D4_ERROR, reported, when they differ);\n"
    " *   _close(file);\n"
    " *   _read(file, rec)        the current record into REC (D4_EOF when none);\n"
    " *   _append(file, rec)      REC as a new record; D4_UNIQUE, nothing\n"
    " *                           appended, when a unique tag holds its key;\n"
    " *   _write(file, rec)       REC over the current record, written through;\n"
    " *   _first _last _next _previous  moves in the order in use;\n"
    " *   _order(file, tag)       a tag's order (its name), or record order (NULL);\n"
    " *   _seek_TAG(file, key)    selects the tag and seeks KEY: text for character\n"
    " *                           keys, YYYYMMDD for dates, a double for numbers;\n"
    " *                           0 found, D4_AFTER on the next key, D4_EOF.\n"
    " * A value that does not fit its column (text too long, a number too wide, a\n"
    " * date that is none) is refused before anything changes. */\n";

const char* kHelpers[] = {
    // zemta_positioned
    "/* Nonzero when the table stands on one of its records. */\n"
    "static int zemta_positioned(D4DATA* data) {\n"
    "  long recno = d4recno(data);\n"
    "  return recno >= 1 && recno <= d4reccount(data);\n"
    "}\n\n",
    // zemta_open_table
    "/* Opens DIR\\NAME and looks up its columns and tags; a column or tag\n"
    " * that the schema describes otherwise is reported and the table closed. */\n"
    "static int zemta_open_table(D4DATA** data, C4CODE* code, const char* dir, const char* name,\n"
    "                            int count, const char* const* names, const char* types,\n"
    "                            const int* widths, const int* decimals, F4FIELD** fields,\n"
    "                            int tag_count, const char* const* tag_names, TAG4** tags) {\n"
    "  size_t dir_len = strlen(dir), at = dir_len;\n"
    "  char* path = (char*)malloc(dir_len + strlen(name) + 2);\n"
    "  int i, ok = 1;\n"
    "  *data = NULL;\n"
    "  if (path == NULL) return D4_ERROR;\n"
    "  memcpy(path, dir, dir_len);\n"
    "  if (dir_len > 0 && dir[dir_len - 1] != '\\\\' && dir[dir_len - 1] != '/')\n"
    "    path[at++] = '\\\\';\n"
    "  strcpy(path + at, name);\n"
    "  *data = d4open(code, path);\n"
    "  for (i = 0; *data != NULL && ok && i < count; ++i) {\n"
    "    F4FIELD* f = d4field(*data, names[i]);\n"
    "    if (f == NULL || f4type(f) != types[i] || f4len(f) != widths[i] ||\n"
    "        f4decimals(f) != decimals[i]) {\n"
    "      fflush(stdout);\n"
    "      fprintf(stderr, \"%s: no column %s %c %d %d as the schema @SCHEMA@ describes\\n\", path,\n"
    "              names[i], types[i], widths[i], decimals[i]);\n"
    "      ok = 0;\n"
    "    }\n"
    "    fields[i] = f;\n"
    "  }\n"
    "  for (i = 0; *data != NULL && ok && i < tag_count; ++i) {\n"
    "    tags[i] = d4tag(*data, tag_names[i]);\n"
    "    if (tags[i] == NULL) {\n"
    "      fflush(stdout);\n"
    "      fprintf(stderr, \"%s: no tag %s as the schema @SCHEMA@ describes\\n\", path,\n"
    "              tag_names[i]);\n"
    "      ok = 0;\n"
    "    }\n"
    "  }\n"
    "  free(path);\n"
    "  if (*data == NULL) return D4_ERROR;\n"
    "  if (!ok) {\n"
    "    d4close(*data);\n"
    "    *data = NULL;\n"
    "    return D4_ERROR;\n"
    "  }\n"
    "  return 0;\n"
    "}\n\n",
};

const char* kTextHelpers =
    "/* Nonzero when TEXT ends within WIDTH characters. */\n"
    "static int zemta_text_fits(const char* text, size_t width) {\n"
    "  size_t i;\n"
    "  for (i = 0; i <= width; ++i)\n"
    "    if (text[i] == '\\0') return 1;\n"
    "  return 0;\n"
    "}\n\n";

const char* kCopyHelper =
    "/* At most WIDTH characters of TEXT into OUT, trailing blanks cut. */\n"
    "static void zemta_copy_trimmed(char* out, const char* text, size_t width) {\n"
    "  size_t n = 0;\n"
    "  while (n < width && text[n] != '\\0') ++n;\n"
    "  while (n > 0 && text[n - 1] == ' ') --n;\n"
    "  memcpy(out, text, n);\n"
    "  out[n] = '\\0';\n"
    "}\n\n";

const char* kDateHelper =
    "/* Nonzero for \"\" (a blank date) or YYYYMMDD of a real calendar date. */\n"
    "static int zemta_date_ok(const char* text) {\n"
    "  static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};\n"
    "  int i, year = 0, month, day;\n"
    "  for (i = 0; i < 9 && text[i] == ' '; ++i) {\n"
    "  }\n"
    "  if (text[i] == '\\0') return 1;\n"
    "  for (i = 0; i < 8; ++i)\n"
    "    if (text[i] < '0' || text[i] > '9') return 0;\n"
    "  if (text[8] != '\\0') return 0;\n"
    "  for (i = 0; i < 4; ++i) year = year * 10 + (text[i] - '0');\n"
    "  month = (text[4] - '0') * 10 + (text[5] - '0');\n"
    "  day = (text[6] - '0') * 10 + (text[7] - '0');\n"
    "  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return 0;\n"
    "  if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))\n"
    "    return 0;\n"
    "  return 1;\n"
    "}\n\n";

const char* kNumberHelper =
    "/* Nonzero when VALUE, rounded to DECIMALS, fits WIDTH characters. */\n"
    "static int zemta_number_fits(double value, int width, int decimals) {\n"
    "  if (value != value || value - value != 0) return 0; /* NaN, infinities */\n"
    "  return snprintf(NULL, 0, \"%.*f\", decimals > 0 ? decimals : 0, value) <= width;\n"
    "}\n\n";

const char* kMemoHelper =
    "/* Copies the memo text into the file's own buffer *BUF (grown as needed):\n"
    " * the engine's text lives only until the next call on the table. */\n"
    "static const char* zemta_keep_memo(char** buf, size_t* size, F4FIELD* f) {\n"
    "  const char* text = m4str(f);\n"
    "  size_t len = m4len(f);\n"
    "  if (len + 1 > *size) {\n"
    "    char* bigger = (char*)realloc(*buf, len + 1);\n"
    "    if (bigger == NULL) return NULL;\n"
    "    *buf = bigger;\n"
    "    *size = len + 1;\n"
    "  }\n"
    "  memcpy(*buf, text, len);\n"
    "  (*buf)[len] = '\\0';\n"
    "  return *buf;\n"
    "}\n\n";

// A helper's text with the schema's name in place of @SCHEMA@.
std::string with_schema(std::string text, const std::string& schema) {
  const std::string mark = "@SCHEMA@";
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), schema);
  return text;
}

void source_file(Text& c, const DataFile& file, const FileNames& n,
                 const std::vector<char>& key_types) {
  const char* U = n.upper.c_str();
  const char* L = n.lower.c_str();
  size_t count = file.fields.size();
  size_t memos = memo_count(file);

  c.add("/* Data file %s. */\n\n", file.name.c_str());
  // open
  c.add("int %s_open(%s_FILE* file, C4CODE* code, const char* dir) {\n", L, U);
  c.add("  static const char* const names[%zu] = {", count);
  for (size_t i = 0; i < count; ++i)
    c.add("%s%s", i > 0 ? ", " : "", field_macro(n, i, "NAME").c_str());
  c.add("};\n  static const char types[%zu] = {", count);
  for (size_t i = 0; i < count; ++i) c.add("%s'%c'", i > 0 ? ", " : "", file.fields[i].type);
  c.add("};\n  static const int widths[%zu] = {", count);
  for (size_t i = 0; i < count; ++i)
    c.add("%s%s", i > 0 ? ", " : "", field_macro(n, i, "WIDTH").c_str());
  c.add("};\n  static const int decimals[%zu] = {", count);
  for (size_t i = 0; i < count; ++i)
    c.add("%s%s", i > 0 ? ", " : "", field_macro(n, i, "DECIMALS").c_str());
  c.add("};\n");
  if (!file.tags.empty()) {
    c.add("  static const char* const tag_names[%zu] = {", file.tags.size());
    for (size_t i = 0; i < file.tags.size(); ++i)
      c.add("%s%s", i > 0 ? ", " : "", tag_macro(n, i).c_str());
    c.add("};\n");
  }
  c.add("  memset(file, 0, sizeof *file);\n  file->code = code;\n");
  c.add("  return zemta_open_table(&file->data, code, dir, %s_DBF, %zu, names, types, widths,\n"
        "                          decimals, file->fields, %zu, %s, file->tags);\n}\n\n",
        U, count, file.tags.size(), file.tags.empty() ? "NULL" : "tag_names");

  // close
  c.add("int %s_close(%s_FILE* file) {\n  int result = 0;\n", L, U);
  for (size_t k = 0; k < memos; ++k) c.add("  free(file->memo[%zu]);\n", k);
  c.add("  if (file->data != NULL) result = d4close(file->data);\n");
  c.add("  memset(file, 0, sizeof *file);\n  return result;\n}\n\n");

  // read
  c.add("int %s_read(%s_FILE* file, %s* rec) {\n", L, U, U);
  c.add("  if (!zemta_positioned(file->data)) return D4_EOF;\n");
  for (size_t i = 0, k = 0; i < count; ++i) {
    const FieldDef& f = file.fields[i];
    const char* m = n.members[i].c_str();
    switch (kind_of(f)) {
      case Kind::Text:
        c.add("  zemta_copy_trimmed(rec->%s, f4str(file->fields[%zu]), %d);\n", m, i, f.width);
        break;
      case Kind::Date:
        c.add("  zemta_copy_trimmed(rec->%s, f4str(file->fields[%zu]), 8);\n", m, i);
        break;
      case Kind::Logical: c.add("  rec->%s = f4true(file->fields[%zu]);\n", m, i); break;
      case Kind::Long: c.add("  rec->%s = f4long(file->fields[%zu]);\n", m, i); break;
      case Kind::Double: c.add("  rec->%s = f4double(file->fields[%zu]);\n", m, i); break;
      case Kind::Memo:
        c.add("  rec->%s = zemta_keep_memo(&file->memo[%zu], &file->memo_size[%zu], "
              "file->fields[%zu]);\n",
              m, k, k, i);
        c.add("  if (rec->%s == NULL) return D4_ERROR;\n", m);
        ++k;
        break;
    }
  }
  c.add("  return 0;\n}\n\n");

  // the shared body of append and write
  c.add("/* REC into the record buffer, every value checked first. */\n");
  c.add("static int %s_assign(%s_FILE* file, const %s* rec) {\n  int r = 0;\n", L, U, U);
  for (size_t i = 0; i < count; ++i) {
    const FieldDef& f = file.fields[i];
    const char* m = n.members[i].c_str();
    switch (kind_of(f)) {
      case Kind::Text:
        c.add("  if (!zemta_text_fits(rec->%s, %d)) return D4_TOO_LONG;\n", m, f.width);
        break;
      case Kind::Date:
        c.add("  if (!zemta_text_fits(rec->%s, 8) || !zemta_date_ok(rec->%s)) return D4_BAD_DATE;\n",
              m, m);
        break;
      case Kind::Long:
        c.add("  if (!zemta_number_fits((double)rec->%s, %d, 0)) return D4_NO_FIT;\n", m, f.width);
        break;
      case Kind::Double:
        c.add("  if (!zemta_number_fits(rec->%s, %d, %d)) return D4_NO_FIT;\n", m, f.width,
              f.decimals);
        break;
      case Kind::Logical:
      case Kind::Memo: break;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const FieldDef& f = file.fields[i];
    const char* m = n.members[i].c_str();
    switch (kind_of(f)) {
      case Kind::Text: c.add("  f4assign(file->fields[%zu], rec->%s);\n", i, m); break;
      case Kind::Date:
        c.add("  if (r == 0) r = f4assign_date(file->fields[%zu], rec->%s[0] == ' ' ? \"\" : "
              "rec->%s);\n",
              i, m, m);
        break;
      case Kind::Logical:
        c.add("  if (r == 0) r = f4assign_logical(file->fields[%zu], rec->%s);\n", i, m);
        break;
      case Kind::Long:
        c.add("  if (r == 0) r = f4assign_double(file->fields[%zu], (double)rec->%s);\n", i, m);
        break;
      case Kind::Double:
        c.add("  if (r == 0) r = f4assign_double(file->fields[%zu], rec->%s);\n", i, m);
        break;
      case Kind::Memo:
        c.add("  if (r == 0) r = m4assign(file->fields[%zu], rec->%s != NULL ? rec->%s : \"\");\n", i, m, m);
        break;
    }
  }
  c.add("  return r;\n}\n\n");

  c.add("int %s_append(%s_FILE* file, const %s* rec) {\n", L, U, U);
  // A key a unique tag holds is refused whatever the caller's root says,
  // as zdbf refuses it: the record is not appended, rather than left out
  // of the tag.
  c.add("  int r = %s_assign(file, rec);\n"
        "  if (r == 0) {\n"
        "    int16_t unique_error = file->code->unique_error;\n"
        "    file->code->unique_error = 1;\n"
        "    r = d4append(file->data);\n"
        "    file->code->unique_error = unique_error;\n"
        "  }\n"
        "  return r;\n}\n\n", L);
  c.add("int %s_write(%s_FILE* file, const %s* rec) {\n  int r;\n", L, U, U);
  c.add("  if (!zemta_positioned(file->data)) return D4_EOF;\n");
  c.add("  r = %s_assign(file, rec);\n  return r != 0 ? r : d4flush(file->data);\n}\n\n", L);

  c.add("int %s_first(%s_FILE* file) { return d4top(file->data); }\n", L, U);
  c.add("int %s_last(%s_FILE* file) { return d4bottom(file->data); }\n", L, U);
  c.add("int %s_next(%s_FILE* file) { return d4skip(file->data, 1); }\n", L, U);
  c.add("int %s_previous(%s_FILE* file) { return d4skip(file->data, -1); }\n\n", L, U);

  c.add("int %s_order(%s_FILE* file, const char* tag) {\n", L, U);
  c.add("  TAG4* chosen = NULL;\n");
  c.add("  if (tag != NULL && (chosen = d4tag(file->data, tag)) == NULL) return D4_NOT_FOUND;\n");
  c.add("  d4tag_select(file->data, chosen);\n  return 0;\n}\n\n");

  for (size_t i = 0; i < file.tags.size(); ++i) {
    c.add("int %s_seek_%s(%s_FILE* file, %s key) {\n", L, n.tags[i].c_str(), U,
          key_c_type(key_types[i]));
    c.add("  d4tag_select(file->data, file->tags[%zu]);\n", i);
    c.add("  return %s(file->data, key);\n}\n\n", key_types[i] == 'N' ? "d4seek_double" : "d4seek");
  }
}

}  // namespace

std::string first_line(const std::string& schema_file_name) {
  return "/* Generated by zemta from " + schema_file_name + ": do not edit by hand. */";
}

Sources emit(const Schema& schema, const CodeNames& names,
             const std::vector<std::vector<char>>& key_types, const std::string& schema_file_name,
             const std::string& header_name) {
  std::string shown = comment_safe(schema.name);
  Text h;
  h.add("%s\n", first_line(schema_file_name).c_str());
  h.add("%s", with_schema(kHeaderIntro, shown).c_str());
  h.add("#ifndef %s\n#define %s\n\n#include <stddef.h>\n\n#include \"dbase/d4.h\"\n\n",
        names.guard.c_str(), names.guard.c_str());
  h.add("#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n");
  for (size_t i = 0; i < schema.files.size(); ++i)
    header_file(h, schema.files[i], names.files[i], key_types[i]);
  h.add("#ifdef __cplusplus\n}\n#endif\n\n#endif /* %s */\n", names.guard.c_str());

  Text c;
  c.add("%s\n", first_line(schema_file_name).c_str());
  c.add("/* The functions declared in %s. */\n", comment_safe(header_name).c_str());
  c.add("#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n\n#include \"%s\"\n\n",
        header_name.c_str());
  // Each helper only where a function calls it: an unused static function
  // is a warning, and the code compiles with every warning an error.
  if (!schema.files.empty())
    for (const char* helper : kHelpers) c.add("%s", with_schema(helper, shown).c_str());
  Uses uses = uses_of(schema);
  if (uses.text || uses.date) c.add("%s", kTextHelpers);
  if (uses.text || uses.date) c.add("%s", kCopyHelper);
  if (uses.date) c.add("%s", kDateHelper);
  if (uses.number) c.add("%s", kNumberHelper);
  if (uses.memo) c.add("%s", kMemoHelper);
  for (size_t i = 0; i < schema.files.size(); ++i)
    source_file(c, schema.files[i], names.files[i], key_types[i]);
  return Sources{h.take(), c.take()};
}

}  // namespace generate
