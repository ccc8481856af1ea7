// tests/fuzz/dbf_fuzz.cc: libFuzzer target for the data and memo files. Each
// input becomes a .DBF, and optionally a .DBT, in a private temporary
// directory; the engine opens it with every report on, reads every record and
// every column (f4str, f4long, f4int, f4char, m4str), assigns every column,
// appends one record and closes. Whatever the bytes, the engine must neither crash nor read or
// write outside its buffers.
//
// Input layout: byte 0 is a flag byte. With bit 0 clear the rest of the input
// is the .DBF and there is no .DBT. With bit 0 set, bytes 1-2 (little-endian)
// give the .DBF's length, the .DBF follows, and what remains is the .DBT.
//
// The engine's report lines are dropped unless ZEMTA_FUZZ_REPORTS is set.
// Seeds: tests/fuzz/seeds/dbf_fuzz.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "dbase/d4.h"
#include "dbase/util/report.h"
#include "dbase/table/table.h"  // every column of the table, whatever its name

namespace {

std::string g_table;  // the table's path without extension

void drop_report(const std::string&) {}

void remove_files() {
  ::unlink((g_table + ".DBF").c_str());
  ::unlink((g_table + ".DBT").c_str());
  ::rmdir(g_table.substr(0, g_table.rfind('/')).c_str());
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/zemta-dbf-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  g_table = std::string(dir) + "/FUZZ";
  std::atexit(remove_files);
  if (std::getenv("ZEMTA_FUZZ_REPORTS") == nullptr) dbase::set_report_sink(drop_report);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string dbf = g_table + ".DBF";
  const std::string dbt = g_table + ".DBT";
  ::unlink(dbf.c_str());
  ::unlink(dbt.c_str());
  if ((data[0] & 1) != 0 && size >= 3) {
    size_t dbf_len = static_cast<size_t>(data[1] | data[2] << 8);
    size_t rest = size - 3;
    if (dbf_len > rest) dbf_len = rest;
    write_bytes(dbf, data + 3, dbf_len);
    write_bytes(dbt, data + 3 + dbf_len, rest - dbf_len);
  } else {
    write_bytes(dbf, data + 1, size - 1);
  }

  C4CODE code;
  d4init(&code);
  D4DATA* table = d4open(&code, g_table.c_str());
  if (table != nullptr) {
    long recno = 1;
    for (; d4go(table, recno) == 0; ++recno) {
      for (F4FIELD& f : table->fields) {
        (void)std::strlen(f4str(&f));
        (void)f4long(&f);
        (void)f4int(&f);
        (void)f4char(&f);
        (void)std::strlen(m4str(&f));
      }
    }
    for (F4FIELD& f : table->fields) {
      f4assign(&f, "-12.345 appended");
      f4assign_long(&f, -1234567890L);
      f4assign(&f, "a memo, when the column is one");
    }
    d4append(table);
    d4go(table, recno);
    (void)std::strlen(f4str(&table->fields.front()));
  }
  d4close_all(&code);
  return 0;
}
