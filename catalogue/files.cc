// catalogue/files.cc: the four catalogue tables, their layout and their
// lifetime. This file is the one place that says what the tables hold:
// columns, tags, keys and filters. open_dbase opens each table, creating the
// ones that are missing, and refuses a table that lacks a column or tag of
// this layout, so that no later operation works on a null handle.
// Invariant: dfptr and the column handles are null, or they belong to the
// tables that codebase holds open.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "dos/path.h"


C4CODE codebase;
D4DATA* dfptr[6];

F4FIELD *fdef_FNAME, *fdef_FTYPE, *fdef_FWID, *fdef_FDEC, *fdef_FCOM, *fdef_LINE;
F4FIELD *dfile_DNAME, *dfile_PRIOR, *dfile_LINE;
F4FIELD *ifile_DNAME, *ifile_INAME, *ifile_UNIQUE, *ifile_KEY, *ifile_PRIOR, *ifile_LINE;
F4FIELD *df_DNAME, *df_FNAME, *df_PRIOR;

namespace {

// Every tag hides records that another tool marked deleted.
constexpr const char* kLive = ".NOT.DELETED()";

// Records of 37, 19, 112 and 24 bytes with the deletion flag.
F4FIELD_INFO f_fdef[] = {
    {"FNAME", 'C', 10, 0}, {"FTYPE", 'C', 1, 0}, {"FWID", 'N', 5, 0}, {"FDEC", 'N', 5, 0},
    {"FCOM", 'M', 10, 0},  {"LINE", 'N', 5, 0},  {nullptr, 0, 0, 0},
};
F4FIELD_INFO f_dfile[] = {
    {"DNAME", 'C', 8, 0}, {"PRIOR", 'N', 5, 0}, {"LINE", 'N', 5, 0}, {nullptr, 0, 0, 0},
};
// UNIQUE is a logical column: T for a unique tag, F for another, so that
// every xBase reader reads it (a catalogue written before holds 20 or 0).
F4FIELD_INFO f_ifile[] = {
    {"DNAME", 'C', 8, 0}, {"INAME", 'C', 12, 0}, {"UNIQUE", 'L', 1, 0}, {"KEY", 'C', 80, 0},
    {"PRIOR", 'N', 5, 0}, {"LINE", 'N', 5, 0},   {nullptr, 0, 0, 0},
};
F4FIELD_INFO f_df[] = {
    {"DNAME", 'C', 8, 0}, {"FNAME", 'C', 10, 0}, {"PRIOR", 'N', 5, 0}, {nullptr, 0, 0, 0},
};

// Both priority keys are DNAME in 8 characters and PRIOR right-aligned in 5;
// the two expressions are written differently and give the same key.
T4TAG_INFO i_fdef[] = {
    {"FIELD_NAME", "FNAME", kLive, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};
T4TAG_INFO i_dfile[] = {
    {"DATAFILE", "DNAME", kLive, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};
T4TAG_INFO i_ifile[] = {
    {"INDEX_NAME", "DNAME+INAME", kLive, 0, 0},
    {"INDEX_PRIOR", "DNAME+STR(PRIOR,5,0)", kLive, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};
T4TAG_INFO i_df[] = {
    {"DATAFIELD", "DNAME+FNAME", kLive, 0, 0},
    {"DATAPRIOR", "DNAME+STR(PRIOR, 5, 0)", kLive, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

constexpr int kMaxTables = 6;  // the places of dfptr

// The width of a column of the layout above; 0 for a name it lacks.
size_t width_of(const F4FIELD_INFO* table, const char* column) {
  for (const F4FIELD_INFO* f = table; f->name != nullptr; ++f)
    if (std::strcmp(f->name, column) == 0) return static_cast<size_t>(f->len);
  return 0;
}

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// A whole name searched alone: blank-padded to the column; a longer one
// stays whole, so that it is longer than every key and matches nothing.
std::string padded(const char* text, size_t width) {
  std::string key = text_or_empty(text);
  if (key.size() < width) key.append(width - key.size(), ' ');
  return key;
}

// One part of a key that joins columns: cut or padded to the column, as the
// column stores it, so that the parts after it stay in their places.
std::string fitted(const char* text, size_t width) {
  std::string part = text_or_empty(text);
  part.resize(width, ' ');
  return part;
}

// STR(PRIOR, 5, 0): the priority right-aligned in the column's width.
std::string prior_part(int priority, size_t width) {
  std::string digits = std::to_string(priority);
  return digits.size() < width ? std::string(width - digits.size(), ' ') + digits : digits;
}

// True when the open table has every column and tag of its entry; else
// reports the first one missing.
bool has_layout(D4DATA* table, const DBASE_BLOCK& entry, const char* table_path) {
  for (const F4FIELD_INFO* f = entry.field_info; f != nullptr && f->name != nullptr; ++f)
    if (d4field(table, f->name) == nullptr) {
      err_line("** Catalogue table %s has no column %s\n", table_path, f->name);
      return false;
    }
  for (const T4TAG_INFO* t = entry.tag_info; t != nullptr && t->name != nullptr; ++t)
    if (d4tag(table, t->name) == nullptr) {
      err_line("** Catalogue table %s has no tag %s\n", table_path, t->name);
      return false;
    }
  return true;
}

void clear_column_handles() {
  fdef_FNAME = fdef_FTYPE = fdef_FWID = fdef_FDEC = fdef_FCOM = fdef_LINE = nullptr;
  dfile_DNAME = dfile_PRIOR = dfile_LINE = nullptr;
  ifile_DNAME = ifile_INAME = ifile_UNIQUE = ifile_KEY = ifile_PRIOR = ifile_LINE = nullptr;
  df_DNAME = df_FNAME = df_PRIOR = nullptr;
}

}  // namespace

std::string fdef_name_key(const char* fname) { return padded(fname, width_of(f_fdef, "FNAME")); }

std::string dfile_name_key(const char* dname) { return padded(dname, width_of(f_dfile, "DNAME")); }

std::string ifile_name_key(const char* dname, const char* iname) {
  return fitted(dname, width_of(f_ifile, "DNAME")) + fitted(iname, width_of(f_ifile, "INAME"));
}

std::string ifile_prior_key(const char* dname, int priority) {
  return fitted(dname, width_of(f_ifile, "DNAME")) + prior_part(priority, width_of(f_ifile, "PRIOR"));
}

std::string df_field_key(const char* dname, const char* fname) {
  return fitted(dname, width_of(f_df, "DNAME")) + fitted(fname, width_of(f_df, "FNAME"));
}

std::string df_prior_key(const char* dname, int priority) {
  return fitted(dname, width_of(f_df, "DNAME")) + prior_part(priority, width_of(f_df, "PRIOR"));
}

DBASE_BLOCK dbase_block[5] = {
    {"__FDEF", f_fdef, i_fdef},
    {"__DFILE", f_dfile, i_dfile},
    {"__IFILE", f_ifile, i_ifile},
    {"__DF", f_df, i_df},
    {"", nullptr, nullptr},
};

void init_dbase() { d4init(&codebase); }

int16_t open_dbase(const char* path) {
  trace_line(2, "open_dbase(path=%s)\n", path);
  ::mkdir(dos::host_path(path).c_str(), 0777);  // an existing directory is the normal case
  codebase.go_error = 0;
  codebase.open_error = 0;
  for (int i = 0; i < kMaxTables && i < 5 && dbase_block[i].dfname[0] != '\0'; ++i) {
    const DBASE_BLOCK& entry = dbase_block[i];
    char table_path[kPathSize];
    int n = std::snprintf(table_path, sizeof table_path, "%s\\%s", path, entry.dfname);
    if (n < 0 || n >= kPathSize) {  // a cut path would name another file
      err_line("** Catalogue path too long: %s\\%s\n", path, entry.dfname);
      return 0;
    }
    trace_line(3, "d4open(%s)\n", table_path);
    dfptr[i] = d4open(&codebase, table_path);
    if (dfptr[i] == nullptr) {
      trace_line(3, "d4create(%s)\n", table_path);
      dfptr[i] = d4create(&codebase, table_path, entry.field_info, entry.tag_info);
      if (dfptr[i] == nullptr) return 0;
    }
    if (!has_layout(dfptr[i], entry, table_path)) {
      d4close(dfptr[i]);  // opened only: closing writes nothing
      dfptr[i] = nullptr;
      return 0;
    }
  }
  return 1;
}

void init_dbf_fields() {
  trace_line(2, "init_dbf_fields()\n");
  fdef_FNAME = d4field(dfptr[0], "FNAME");
  fdef_FTYPE = d4field(dfptr[0], "FTYPE");
  fdef_FWID = d4field(dfptr[0], "FWID");
  fdef_FDEC = d4field(dfptr[0], "FDEC");
  fdef_FCOM = d4field(dfptr[0], "FCOM");
  fdef_LINE = d4field(dfptr[0], "LINE");
  dfile_DNAME = d4field(dfptr[1], "DNAME");
  dfile_PRIOR = d4field(dfptr[1], "PRIOR");
  dfile_LINE = d4field(dfptr[1], "LINE");
  ifile_DNAME = d4field(dfptr[2], "DNAME");
  ifile_INAME = d4field(dfptr[2], "INAME");
  ifile_UNIQUE = d4field(dfptr[2], "UNIQUE");
  ifile_KEY = d4field(dfptr[2], "KEY");
  ifile_PRIOR = d4field(dfptr[2], "PRIOR");
  ifile_LINE = d4field(dfptr[2], "LINE");
  df_DNAME = d4field(dfptr[3], "DNAME");
  df_FNAME = d4field(dfptr[3], "FNAME");
  df_PRIOR = d4field(dfptr[3], "PRIOR");
}

// The handles die with their tables: they are cleared, so that a record
// operation after the close works on null handles, which the engine refuses,
// rather than on freed ones.
bool catalogue_close_failed = false;

void close_dbase() {
  trace_line(2, "close_dbase()\n");
  // The engine writes what it holds in memory at close; when that fails it
  // has said why, and the run must not end as a success.
  if (d4close_all(&codebase) != 0) catalogue_close_failed = true;
  for (D4DATA*& table : dfptr) table = nullptr;
  clear_column_handles();
}
