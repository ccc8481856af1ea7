// catalogue/records.cc: a write, a search and a read for each catalogue
// table. The operations keep no state: each table's current record is the
// engine's, set by the last successful search or read of that table. Records
// are only appended. A write refuses, with a warning on standard output, a
// name the catalogue already holds, and the first record of a name stays.
// Texts read back are the whole column with its blanks, cut to the output
// sizes of catalogue.h whatever width a table found on disk gives them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "catalogue/catalogue.h"
#include "console/console.h"


namespace {


D4DATA* fdef_table() { return dfptr[0]; }
D4DATA* dfile_table() { return dfptr[1]; }
D4DATA* ifile_table() { return dfptr[2]; }
D4DATA* df_table() { return dfptr[3]; }

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// Seeks `key` in the tag `tag` of `table`; true when a record with that key
// is found and now current. A tag the table lacks finds nothing.
bool seek_in(D4DATA* table, const char* tag, const char* key) {
  TAG4* handle = d4tag(table, text_or_empty(tag));
  if (handle == nullptr) return false;
  d4tag_select(table, handle);
  return d4seek(table, text_or_empty(key)) == 0;
}

// A read's positioning: true when the current record is to be read.
bool position(D4DATA* table, int32_t read_code) {
  return read_code < 0 || d4go(table, read_code) == 0;
}

void copy_text(char* out, int size, const std::string& text) {
  if (out != nullptr) std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

// A 5-digit column of a table written elsewhere may hold more than 16 bits.
int16_t to_int16(long value) {
  return static_cast<int16_t>(std::clamp<long>(value, INT16_MIN, INT16_MAX));
}

// __IFILE.UNIQUE as the builder hands it on: kUniqueTagCode or 0. The column
// holds T or F; a catalogue written before holds the code itself, 20 or 0,
// and reads as it did.
char unique_code(int stored) {
  bool unique = stored == 'T' || stored == 't' || stored == 'Y' || stored == 'y' || stored == kUniqueTagCode;
  return unique ? kUniqueTagCode : 0;
}

template <typename T>
void deliver(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Field definitions: __FDEF, one record per field name.

int16_t write_def_dbf(const char* fname, char ftype, int16_t fwid, int16_t fdec, const char* memo,
                      int32_t line) {
  (void)memo;  // no caller gathers a comment: FCOM stays blank
  trace_line(4, "write_def_dbf()\n");
  if (search_def_dbf(fname)) {
    out_line("WARNING!  Not unique field %s at line %ld\n", text_or_empty(fname),
                 static_cast<long>(line));
    return 1;
  }
  f4assign(fdef_FNAME, text_or_empty(fname));
  f4assign_char(fdef_FTYPE, ftype);
  f4assign_int(fdef_FWID, fwid);
  f4assign_int(fdef_FDEC, fdec);
  // Blanked explicitly: a record read before leaves its memo pointer in the
  // buffer, and the new record would share that record's comment.
  f4assign(fdef_FCOM, "");
  f4assign_long(fdef_LINE, line);
  return d4append(fdef_table()) < 0 ? 0 : 1;
}

int16_t search_def_dbf(const char* fname) {
  trace_line(5, "search_def_dbf(%s)\n", text_or_empty(fname));
  return seek_in(fdef_table(), "FIELD_NAME", fdef_name_key(fname).c_str()) ? 1 : 0;
}

int16_t read_def_dbf(int32_t read_code, char* fname, char* ftype, int16_t* fwid, int16_t* fdec,
                     char* memo, int32_t* line) {
  trace_line(4, "read_def_dbf(%ld)\n", static_cast<long>(read_code));
  int16_t result = 0;
  std::string name, comment;
  char type = ' ';
  int16_t width = 0, decimals = 0;
  int32_t at_line = -1;
  if (position(fdef_table(), read_code)) {
    name = f4str(fdef_FNAME);
    type = static_cast<char>(f4char(fdef_FTYPE));
    width = to_int16(f4long(fdef_FWID));
    decimals = to_int16(f4long(fdef_FDEC));
    comment = m4str(fdef_FCOM);
    at_line = static_cast<int32_t>(f4long(fdef_LINE));
    result = 1;
  }
  copy_text(fname, kFnameSize, name);
  deliver(ftype, type);
  deliver(fwid, width);
  deliver(fdec, decimals);
  copy_text(memo, kCommentSize, comment);
  deliver(line, at_line);
  trace_line(5, "r_code=%d, fname=%s, ftype=%c, fwid=%d, \nfdec=%d, memo=%s, line=%ld\n", result,
             name.c_str(), type, width, decimals, comment.c_str(), static_cast<long>(at_line));
  return result;
}

// ---------------------------------------------------------------------------
// Data files: __DFILE, one record per data-file name.

int16_t write_dfile_dbf(const char* dbname, int32_t line, int16_t priority) {
  trace_line(4, "write_dfile_dbf()\n");
  if (search_dfile_dbf(dbname)) {
    out_line("WARNING!  Not unique datafile %s at line %ld\n", text_or_empty(dbname),
                 static_cast<long>(line));
    return 1;
  }
  f4assign(dfile_DNAME, text_or_empty(dbname));
  f4assign_int(dfile_PRIOR, priority);
  f4assign_long(dfile_LINE, line);
  return d4append(dfile_table()) < 0 ? 0 : 1;
}

int16_t search_dfile_dbf(const char* dbname) {
  trace_line(5, "search_dfile_dbf(%s)\n", text_or_empty(dbname));
  return seek_in(dfile_table(), "DATAFILE", dfile_name_key(dbname).c_str()) ? 1 : 0;
}

int16_t read_dfile_dbf(int32_t read_code, char* dbname, int32_t* line, int16_t* priority) {
  trace_line(4, "read_dfile_dbf(%ld)\n", static_cast<long>(read_code));
  int16_t result = 0;
  std::string name;
  int32_t at_line = -1;
  int16_t prior = -1;
  if (position(dfile_table(), read_code)) {
    name = f4str(dfile_DNAME);
    at_line = static_cast<int32_t>(f4long(dfile_LINE));
    prior = to_int16(f4long(dfile_PRIOR));
    result = 1;
  }
  copy_text(dbname, kDnameSize, name);
  deliver(line, at_line);
  deliver(priority, prior);
  trace_line(5, "r_code=%d, dbname=%s, line=%ld, priority=%d\n", result, name.c_str(),
             static_cast<long>(at_line), prior);
  return result;
}

// ---------------------------------------------------------------------------
// Field references: __DF, one record per field of a data file.

int16_t write_df_dbf(const char* dbname, const char* fname, int32_t line, int16_t priority) {
  trace_line(4, "write_df_dbf()\n");
  if (search_df_dbf("DATAFIELD", df_field_key(dbname, fname).c_str())) {
    out_line("WARNING!  Not unique data field %s at line %ld\n", text_or_empty(fname),
                 static_cast<long>(line));
    return 1;
  }
  f4assign(df_DNAME, text_or_empty(dbname));
  f4assign(df_FNAME, text_or_empty(fname));
  f4assign_int(df_PRIOR, priority);
  return d4append(df_table()) < 0 ? 0 : 1;
}

int16_t search_df_dbf(const char* tag, const char* search_str) {
  trace_line(5, "search_df_dbf(%s)\n", text_or_empty(search_str));
  return seek_in(df_table(), tag, search_str) ? 1 : 0;
}

int16_t read_df_dbf(int32_t read_code, char* dbname, char* fname, int16_t* priority) {
  trace_line(4, "read_df_dbf(%ld)\n", static_cast<long>(read_code));
  int16_t result = 0;
  std::string data_file, name;
  int16_t prior = -1;
  if (position(df_table(), read_code)) {
    data_file = f4str(df_DNAME);
    name = f4str(df_FNAME);
    prior = to_int16(f4long(df_PRIOR));
    result = 1;
  }
  copy_text(dbname, kDnameSize, data_file);
  copy_text(fname, kFnameSize, name);
  deliver(priority, prior);
  trace_line(5, "r_code=%d, dbname=%s, fname=%s, priority=%d\n", result, data_file.c_str(),
             name.c_str(), prior);
  return result;
}

// ---------------------------------------------------------------------------
// Index entries: __IFILE, one record per tag of a data file.

int16_t write_ifile_dbf(const char* dbname, const char* iname, char unique, const char* key,
                        int32_t line, int16_t priority) {
  trace_line(4, "write_ifile_dbf()\n");
  if (search_ifile_dbf("INDEX_NAME", ifile_name_key(dbname, iname).c_str())) {
    out_line("WARNING!  Not unique indexfile %s at line %ld\n", text_or_empty(iname),
                 static_cast<long>(line));
    return 1;
  }
  f4assign(ifile_DNAME, text_or_empty(dbname));
  f4assign(ifile_INAME, text_or_empty(iname));
  f4assign_char(ifile_UNIQUE, unique != 0 ? 'T' : 'F');
  f4assign(ifile_KEY, text_or_empty(key));
  f4assign_int(ifile_PRIOR, priority);
  f4assign_long(ifile_LINE, line);
  return d4append(ifile_table()) < 0 ? 0 : 1;
}

int16_t search_ifile_dbf(const char* tag, const char* search_str) {
  trace_line(5, "search_ifile_dbf(%s)\n", text_or_empty(search_str));
  return seek_in(ifile_table(), tag, search_str) ? 1 : 0;
}

int16_t read_ifile_dbf(int32_t read_code, char* dbname, char* iname, char* unique, char* key,
                       int32_t* line, int16_t* priority) {
  trace_line(4, "read_ifile_dbf(%ld)\n", static_cast<long>(read_code));
  int16_t result = 0;
  std::string data_file, name, expression;
  char flag = ' ';
  int32_t at_line = -1;
  int16_t prior = -1;
  if (position(ifile_table(), read_code)) {
    data_file = f4str(ifile_DNAME);
    name = f4str(ifile_INAME);
    flag = unique_code(f4char(ifile_UNIQUE));
    expression = f4str(ifile_KEY);
    at_line = static_cast<int32_t>(f4long(ifile_LINE));
    prior = to_int16(f4long(ifile_PRIOR));
    result = 1;
  }
  copy_text(dbname, kDnameSize, data_file);
  copy_text(iname, kInameSize, name);
  deliver(unique, flag);
  copy_text(key, kKeySize, expression);
  deliver(line, at_line);
  deliver(priority, prior);
  trace_line(5, "r_code=%d, dbname=%s, iname=%s, unique=%d,\nkey=%s, line=%ld, priority=%d\n",
             result, data_file.c_str(), name.c_str(), static_cast<unsigned char>(flag),
             expression.c_str(), static_cast<long>(at_line), prior);
  return result;
}
