// tests/beautify/round_trip.h: the formatter's two promises, checked in the
// program's own process: a schema that passes is parsed into a fresh
// catalogue and beautified; its .BEA is parsed as a schema into another
// fresh catalogue and beautified again. The catalogues must hold the same
// records (LINE aside) and the two .BEA files the same bytes. Works in the
// current directory, with the catalogue and parser globals the program uses;
// shared by the tests and the fuzz target.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "beautify/beautify.h"
#include "catalogue/catalogue.h"
#include "parser/globals.h"
#include "olib/olex.h"
#include "parser/parser.h"

namespace beautify_test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spill(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every record of the four catalogue tables in `dir`, in record order, one
// line each: the table, then each column but LINE (a memo by its text).
inline std::string dump_catalogue(const std::string& dir) {
  static const char* const tables[][7] = {
      {"__FDEF", "FNAME", "FTYPE", "FWID", "FDEC", "FCOM", nullptr},
      {"__DFILE", "DNAME", "PRIOR", nullptr},
      {"__IFILE", "DNAME", "INAME", "UNIQUE", "KEY", "PRIOR", nullptr},
      {"__DF", "DNAME", "FNAME", "PRIOR", nullptr},
  };
  std::string out;
  C4CODE code;
  d4init(&code);
  code.go_error = 0;
  for (const auto& table : tables) {
    D4DATA* t = d4open(&code, (dir + "\\" + table[0]).c_str());
    if (t == nullptr) return out + "no table " + table[0] + "\n";
    for (long r = 1; d4go(t, r) == 0; ++r) {
      out += table[0];
      for (int c = 1; table[c] != nullptr; ++c) {
        F4FIELD* f = d4field(t, table[c]);
        out += '|';
        if (f == nullptr) out += "?";
        else out += std::strcmp(table[c], "FCOM") == 0 ? m4str(f) : f4str(f);
      }
      out += '\n';
    }
    d4close(t);
  }
  d4close_all(&code);
  return out;
}

// Both passes of `schema` (.SCH appended) into a new catalogue in `dir`;
// true when neither failed (an early end of the file is no failure).
inline bool parse_into(const std::string& schema, const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  delete globals.lex;
  std::memset(&globals, 0, sizeof globals);
  std::snprintf(globals.schema_file, sizeof globals.schema_file, "%s", schema.c_str());
  init_dbase();
  bool ok = false;
  globals.parse_cmd = 1;
  if (parse_schema(&globals) != 0 && open_dbase(dir.c_str()) == 1) {
    init_dbf_fields();
    globals.parse_cmd = 2;
    ok = parse_schema(&globals) != 0;
  }
  close_dbase();
  delete globals.lex;
  globals.lex = nullptr;
  return ok;
}

struct RoundTrip {
  bool beautified = false;  // the original passed and its .BEA was written
  bool again_passed = false;
  std::string bea, bea_again;
  std::string catalogue, catalogue_again;
};

inline RoundTrip round_trip(std::string_view schema) {
  RoundTrip rt;
  std::remove("ORIG.BEA");
  std::remove("AGAIN.BEA");
  spill("ORIG.SCH", schema);
  if (!parse_into("ORIG", "TMPA") || beautify_file("ORIG") != 1) return rt;
  rt.beautified = true;
  rt.bea = slurp("ORIG.BEA");
  rt.catalogue = dump_catalogue("TMPA");
  spill("AGAIN.SCH", rt.bea);
  rt.again_passed = parse_into("AGAIN", "TMPB") && beautify_file("AGAIN") == 1;
  rt.bea_again = slurp("AGAIN.BEA");
  rt.catalogue_again = dump_catalogue("TMPB");
  return rt;
}

}  // namespace beautify_test
