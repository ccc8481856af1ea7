// tests/consumer/main.cc: uses the engine through dbase/d4.h alone. It
// creates DIR/PARTS.DBF (with PARTS.DBT) holding one column of each dBASE
// type and two records, and the four tables of zemta's catalogue in
// DIR/CATALOG with their columns and tags, filled the way the catalogue fills
// them: each record's key is sought before the record is appended.
// Usage: consumer DIR. Exit status 0 when every call succeeded.
#include <cstdio>
#include <filesystem>
#include <string>

#include "dbase/d4.h"

namespace {

// Column lists for d4create: name, type, width, decimals. An entry with a null name ends each
// list, so it must stay last when columns are added.
const F4FIELD_INFO f_fdef[] = {{"FNAME", 'C', 10, 0}, {"FTYPE", 'C', 1, 0}, {"FWID", 'N', 5, 0},
                               {"FDEC", 'N', 5, 0},   {"FCOM", 'M', 10, 0}, {"LINE", 'N', 5, 0},
                               {nullptr, 0, 0, 0}};
const F4FIELD_INFO f_dfile[] = {
    {"DNAME", 'C', 8, 0}, {"PRIOR", 'N', 5, 0}, {"LINE", 'N', 5, 0}, {nullptr, 0, 0, 0}};
const F4FIELD_INFO f_ifile[] = {{"DNAME", 'C', 8, 0},  {"INAME", 'C', 12, 0}, {"UNIQUE", 'L', 1, 0},
                                {"KEY", 'C', 80, 0},   {"PRIOR", 'N', 5, 0},  {"LINE", 'N', 5, 0},
                                {nullptr, 0, 0, 0}};
const F4FIELD_INFO f_df[] = {
    {"DNAME", 'C', 8, 0}, {"FNAME", 'C', 10, 0}, {"PRIOR", 'N', 5, 0}, {nullptr, 0, 0, 0}};
// Each tag has a name, a key expression and a filter; the filter keeps deleted records out of the
// index. A null entry ends the list.
const T4TAG_INFO i_fdef[] = {{"FIELD_NAME", "FNAME", ".NOT.DELETED()", 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
const T4TAG_INFO i_dfile[] = {{"DATAFILE", "DNAME", ".NOT.DELETED()", 0, 0},
                              {nullptr, nullptr, nullptr, 0, 0}};
// PRIOR is a number and must be turned into text to be joined to DNAME. STR fills five places from
// the right, so priority 2 sorts before priority 10.
const T4TAG_INFO i_ifile[] = {{"INDEX_NAME", "DNAME+INAME", ".NOT.DELETED()", 0, 0},
                              {"INDEX_PRIOR", "DNAME+STR(PRIOR,5,0)", ".NOT.DELETED()", 0, 0},
                              {nullptr, nullptr, nullptr, 0, 0}};
const T4TAG_INFO i_df[] = {{"DATAFIELD", "DNAME+FNAME", ".NOT.DELETED()", 0, 0},
                           {"DATAPRIOR", "DNAME+STR(PRIOR, 5, 0)", ".NOT.DELETED()", 0, 0},
                           {nullptr, nullptr, nullptr, 0, 0}};

// These give 400 definitions, 60 data files, 60 x 25 = 1500 field references and 60 x 3 = 180
// index tags.
constexpr int kDataFiles = 60, kFieldsPerFile = 25, kTagsPerFile = 3, kDefinitions = 400;

// Unless the tag already holds `key` (the catalogue's duplicate test), fills
// the buffer and appends it. The seek comes first: it loads the buffer.
template <typename Fill>
bool append_new(D4DATA* table, const char* tag, const char* key, Fill fill) {
  // The seek uses the selected tag, and two of the tables have two tags, so the selection has to
  // come before it.
  d4tag_select(table, d4tag(table, tag));
  // A key already held counts as success: the record is left out and the build goes on.
  if (d4seek(table, key) == 0) return true;
  fill();
  return d4append(table) == 0;
}

bool build_catalogue(const std::string& dir) {
  std::filesystem::create_directory(dir);
  C4CODE code;
  d4init(&code);
  // DOS paths, as the catalogue forms them.
  D4DATA* fdef = d4create(&code, (dir + "\\__FDEF").c_str(), f_fdef, i_fdef);
  D4DATA* dfile = d4create(&code, (dir + "\\__DFILE").c_str(), f_dfile, i_dfile);
  D4DATA* ifile = d4create(&code, (dir + "\\__IFILE").c_str(), f_ifile, i_ifile);
  D4DATA* df = d4create(&code, (dir + "\\__DF").c_str(), f_df, i_df);
  // One table that could not be created is enough to give up, before any null pointer is used.
  if (!fdef || !dfile || !ifile || !df) return false;
  char key[64], name[16], other[16];
  // One count runs through three of the tables. It is raised inside the fill functions, so a key
  // that is left out uses no number.
  long line = 1;
  for (int i = 0; i < kDefinitions; ++i) {
    // 7919 shares no factor with 10000, so the 400 names are distinct and come in scattered order:
    // F0000, F7919, F5838. The tag has to insert among keys it already holds.
    std::snprintf(name, sizeof name, "F%04d", (i * 7919) % 10000);
    // Pads and cuts to the ten characters of FNAME, so the key sought equals the key the tag
    // stores.
    std::snprintf(key, sizeof key, "%-10.10s", name);
    bool ok = append_new(fdef, "FIELD_NAME", key, [&] {
      f4assign(d4field(fdef, "FNAME"), name);
      f4assign_char(d4field(fdef, "FTYPE"), "CDLMNF"[i % 6]);
      f4assign_int(d4field(fdef, "FWID"), 1 + i % 20);
      f4assign_int(d4field(fdef, "FDEC"), 0);
      f4assign_long(d4field(fdef, "LINE"), line++);
    });
    if (!ok) return false;
  }
  for (int d = 0; d < kDataFiles; ++d) {
    // 101 is prime and d stays below it, so the 60 names are distinct: DF000, DF037, DF074, DF010.
    std::snprintf(name, sizeof name, "DF%03d", (d * 37) % 101);
    std::snprintf(key, sizeof key, "%-8.8s", name);
    bool ok = append_new(dfile, "DATAFILE", key, [&] {
      f4assign(d4field(dfile, "DNAME"), name);
      f4assign_int(d4field(dfile, "PRIOR"), d + 1);
      f4assign_long(d4field(dfile, "LINE"), line++);
    });
    if (!ok) return false;
    for (int f = 0; f < kFieldsPerFile; ++f) {
      // d + f * 13 is at most 59 + 24 * 13 = 371, below the 400 of the first loop, so each name
      // here is one defined there. Within one data file the 25 names differ.
      std::snprintf(other, sizeof other, "F%04d", ((d + f * 13) * 7919) % 10000);
      std::snprintf(key, sizeof key, "%-8.8s%-10.10s", name, other);
      bool ok = append_new(df, "DATAFIELD", key, [&] {
        f4assign(d4field(df, "DNAME"), name);
        f4assign(d4field(df, "FNAME"), other);
        f4assign_int(d4field(df, "PRIOR"), f + 1);
      });
      if (!ok) return false;
    }
    for (int t = 0; t < kTagsPerFile; ++t) {
      // The names run BY_3, BY_2, BY_1 while the priorities run 1, 2, 3, so the two tags of this
      // table order the records of a data file in opposite ways.
      std::snprintf(other, sizeof other, "BY_%d", kTagsPerFile - t);
      std::snprintf(key, sizeof key, "%-8.8s%-12.12s", name, other);
      bool ok = append_new(ifile, "INDEX_NAME", key, [&] {
        f4assign(d4field(ifile, "DNAME"), name);
        f4assign(d4field(ifile, "INAME"), other);
        // The first tag of each data file gets the code 20 as a raw byte, the other two get 0.
        f4assign_char(d4field(ifile, "UNIQUE"), t == 0 ? 20 : 0);
        f4assign(d4field(ifile, "KEY"), "DNAME+FNAME");
        f4assign_int(d4field(ifile, "PRIOR"), t + 1);
        f4assign_long(d4field(ifile, "LINE"), line++);
      });
      if (!ok) return false;
    }
  }
  return d4close_all(&code) == 0;
}

}  // namespace

// Exit status 2 means a wrong command line and 1 a call that failed. The parts table is closed
// before the catalogue is built, which uses an engine state of its own.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  C4CODE code;
  d4init(&code);
  const F4FIELD_INFO fields[] = {{"PART", 'C', 8, 0}, {"COUNT", 'N', 6, 0}, {"WEIGHT", 'F', 8, 3},
                                 {"ADDED", 'D', 8, 0}, {"STOCKED", 'L', 1, 0},
                                 {"REMARK", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  std::string path = std::string(argv[1]) + "/parts";
  // No tag list is given, so this table is created without an index.
  D4DATA* parts = d4create(&code, path.c_str(), fields, nullptr);
  if (parts == nullptr) return 1;

  f4assign(d4field(parts, "PART"), "BOLT-M8");
  f4assign_long(d4field(parts, "COUNT"), 1500);
  f4assign(d4field(parts, "WEIGHT"), "0.0125");
  // A dBASE date is eight digits: year, month, day.
  f4assign(d4field(parts, "ADDED"), "20261220");
  f4assign(d4field(parts, "STOCKED"), "T");
  f4assign(d4field(parts, "REMARK"), "zinc plated");
  if (d4append(parts) < 0) return 1;

  f4assign(d4field(parts, "PART"), "NUT-M8");
  f4assign_int(d4field(parts, "COUNT"), -3);
  f4assign(d4field(parts, "STOCKED"), "F");
  if (d4append(parts) < 0) return 1;

  if (d4close_all(&code) != 0) return 1;
  return build_catalogue(std::string(argv[1]) + "/CATALOG") ? 0 : 1;
}
