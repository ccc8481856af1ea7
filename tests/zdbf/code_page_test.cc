// tests/zdbf/code_page_test.cc: a table's text is in the code page its
// language driver names, and zdbf converts: UTF-8 imported into tables of
// code pages 437, 850 and 1252 reads right in every outside reader (Perl's
// XBase, dbfread with its default encoding, GDAL, Python's dbf), another
// program's Latin-1 table takes UTF-8 in its own code page, text a code
// page cannot hold is refused whole, --encoding reads a table written as
// UTF-8 bytes, and a byte a code page leaves undefined comes back as it
// was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::zdbf;

std::string interop(const std::string& script) { return std::string(ZEMTA_INTEROP_DIR) + "/" + script; }

// Every live record's C and M columns, '|' between them, as each reader
// reads them.
std::string xbase_text(const TempDir& dir, const std::string& table, int code_page) {
  auto r = run_command("perl " + shell_quote(interop("text_xbase.pl")) + " " + shell_quote(dir.file(table)) +
                       " " + std::to_string(code_page));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
std::string dbfread_text(const TempDir& dir, const std::string& table) {
  auto r = run_command("/usr/bin/python3 " + shell_quote(interop("text_dbfread.py")) + " " +
                       shell_quote(dir.file(table)));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
std::string pydbf_text(const TempDir& dir, const std::string& table) {
  auto r = run_command("/usr/bin/python3 " + shell_quote(interop("text_pydbf.py")) + " " +
                       shell_quote(dir.file(table)));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
// GDAL's CSV of the table, which it writes in UTF-8 from the code page the
// language driver names.
std::string gdal_csv(const TempDir& dir, const std::string& table) {
  auto r = run_command("ogr2ogr -f CSV /vsistdout/ " + shell_quote(dir.file(table)));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The bytes of column `offset`..`offset + len` of record `recno` in a data
// file, as the file holds them.
std::string stored(const TempDir& dir, const std::string& table, long recno, size_t offset, size_t len) {
  const std::string bytes = read_file(dir.file(table));
  const size_t header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  const size_t record = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  return bytes.substr(header + record * static_cast<size_t>(recno - 1) + offset, len);
}

TEST(ZdbfCodePage, UTF8ImportedReadsRightInEveryOutsideReader) {
  struct Case {
    int code_page;
    std::string language;  // header byte 29 a create writes
    std::vector<std::string> names;
    std::string name_bytes;  // the first name as the file holds it
  };
  const Case cases[] = {
      {437, "\x1B", {"Garc\u00eda M\u00fcller", "\u00c5ngstr\u00f6m \u00a3 \u00bd"}, "Garc\xa1" "a M\x81ller"},
      {850, "\x02", {"J\u00fcrgen \u00d8rsted", "Fran\u00e7oise \u00c0 \u00be"}, "J\x81rgen \x9drsted"},
      {1252, "\x03", {"Crème brûlée €", "\u0160koda \u201cquoted\u201d"}, "Cr\xe8me br\xfbl\xe9" "e \x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    TempDir dir;
    auto created = zdbf(dir, "create PEOPLE ID:N:4 NAME:C:24 NOTE:M --code-page " +
                                 std::to_string(c.code_page) + " --tag BY_NAME=NAME");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "PEOPLE created: 3 fields, code page " + std::to_string(c.code_page) + "\n");
    EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")).substr(29, 1), c.language);

    std::string csv = "ID,NAME,NOTE\n", want;
    for (size_t i = 0; i < c.names.size(); ++i) {
      csv += std::to_string(i + 1) + "," + c.names[i] + ",\"memo of " + c.names[i] + "\"\n";
      want += c.names[i] + "|memo of " + c.names[i] + "\n";
    }
    write_file(dir.file("in.csv"), csv);
    auto imported = zdbf(dir, "import PEOPLE in.csv");
    ASSERT_EQ(imported.status, 0) << imported.err;

    // The file holds the code page's bytes, one a character.
    EXPECT_EQ(stored(dir, "PEOPLE.DBF", 1, 5, c.name_bytes.size()), c.name_bytes);
    EXPECT_EQ(xbase_text(dir, "PEOPLE.DBF", c.code_page), want);
    EXPECT_EQ(dbfread_text(dir, "PEOPLE.DBF"), want);
    const std::string gdal = gdal_csv(dir, "PEOPLE.DBF");
    for (const std::string& name : c.names) EXPECT_NE(gdal.find("," + name + ","), std::string::npos) << gdal;
    // And zdbf gives the UTF-8 back, in the tag's order too.
    auto exported = zdbf(dir, "export PEOPLE");
    EXPECT_EQ(exported.out, "ID,NAME,NOTE\r\n1," + c.names[0] + ",memo of " + c.names[0] + "\r\n2," +
                                c.names[1] + ",memo of " + c.names[1] + "\r\n");
    // Python's dbf reads tables without a memo file: the names alone.
    ASSERT_EQ(zdbf(dir, "create NAMES NAME:C:24 --code-page " + std::to_string(c.code_page)).status, 0);
    write_file(dir.file("names.csv"), "NAME\n" + c.names[0] + "\n" + c.names[1] + "\n");
    ASSERT_EQ(zdbf(dir, "import NAMES names.csv").status, 0);
    EXPECT_EQ(pydbf_text(dir, "NAMES.DBF"), c.names[0] + "\n" + c.names[1] + "\n");
    auto info = zdbf(dir, "info PEOPLE");
    EXPECT_NE(info.out.find("\nlanguage: 0x"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("(code page " + std::to_string(c.code_page) + ")\n"), std::string::npos);
    EXPECT_EQ(zdbf(dir, "check PEOPLE").out, "OK\n");
  }
}

// Widths count stored bytes: a name of 10 characters, 10 bytes in code page
// 1252, fits C 10 there, and not when the table is taken as UTF-8 (where
// the same name takes 15).
TEST(ZdbfCodePage, RefusalsNameTheRowTheFieldAndTheCharacterAndChangeNothing) {
  TempDir dir;
  ASSERT_EQ(zdbf(dir, "create T NAME:C:10 NOTE:M --code-page 1252").status, 0);
  ASSERT_EQ(zdbf(dir, "create D NAME:C:10 --code-page 437").status, 0);
  write_file(dir.file("good.csv"), "NAME\nAnn\n\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n");
  ASSERT_EQ(zdbf(dir, "import T good.csv").status, 0);
  struct Case {
    std::string args, csv, err;
    int status;
  };
  const std::string e10 = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  const Case cases[] = {
      {"import T in.csv", "NAME\nAnn\n\u0141ukasz Garc\u00eda\n",
       "zdbf: in.csv line 3: field NAME: value \"\u0141ukasz Garc\u00eda\": character \"\u0141\" (U+0141) is "
       "not in code page 1252\nzdbf: nothing imported: T is as it was\n",
       1},
      {"import T in.csv", "NAME,NOTE\nAnn,\"memo \u4e2d\"\n",
       "zdbf: in.csv line 2: field NOTE: value \"memo \u4e2d\": character \"\u4e2d\" (U+4E2D) is not in "
       "code page 1252\nzdbf: nothing imported: T is as it was\n",
       1},
      {"import D in.csv", "NAME\nJ\u00fcrgen\n\u00d8rsted\n",
       "zdbf: in.csv line 3: field NAME: value \"\u00d8rsted\": character \"\u00d8\" (U+00D8) is not in "
       "code page 437\nzdbf: nothing imported: D is as it was\n",
       1},
      // Latin-1 bytes are no UTF-8.
      {"import T in.csv", "NAME\nGar\xe7ia\n",
       "zdbf: in.csv line 2: field NAME: value \"Gar?ia\": not UTF-8 (byte 0xE7 at byte 4)\n"
       "zdbf: nothing imported: T is as it was\n",
       1},
      {"import T in.csv", "NAME\n" + e10 + "e\n",
       "zdbf: in.csv line 2: field NAME: value \"" + e10 + "e\": longer than 10 bytes\n"
       "zdbf: nothing imported: T is as it was\n",
       1},
      {"import T in.csv --encoding utf-8", "NAME\n" + e10 + "\n",
       "zdbf: in.csv line 2: field NAME: value \"" + e10 + "\": longer than 10 bytes\n"
       "zdbf: nothing imported: T is as it was\n",
       1},
      {"set T 1 NAME=\u0141ukasz", "", "zdbf: T record 1: field NAME: value \"\u0141ukasz\": character \"\u0141\" "
       "(U+0141) is not in code page 1252\n", 1},
      {"set T 1 NAME=ok NOTE=\u20ac\u20ac --encoding 850", "", "zdbf: T record 1: field NOTE: value "
       "\"\u20ac\u20ac\": character \"\u20ac\" (U+20AC) is not in code page 850\n", 1},
      {"export T --encoding klingon", "", "zdbf: export: --encoding: unknown encoding 'klingon'\n"
       "Try 'zdbf --help'.\n", 2},
      {"export T --encoding", "", "zdbf: export: --encoding needs a name\nTry 'zdbf --help'.\n", 2},
      // The columns an export adds, taken back only as they were written.
      {"import T in.csv", "_DELETED,NAME\n*,a\nyes,b\n",
       "zdbf: in.csv line 3: _DELETED: value \"yes\": not a deletion flag (* or empty)\n"
       "zdbf: nothing imported: T is as it was\n",
       1},
      {"import T in.csv", "_RECNO,NAME\n3,a\n3,b\n",
       "zdbf: in.csv line 3: _RECNO: value \"3\": the row becomes record 4\n"
       "zdbf: nothing imported: T is as it was\n",
       1},
      {"import T in.csv", "_recno,NAME,_RECNO\n", "zdbf: in.csv line 1: column _RECNO named twice\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (!c.csv.empty()) write_file(dir.file("in.csv"), c.csv);
    const auto snapshot = table_test::snapshot(dir.path());
    auto r = zdbf(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(zdbf_test::changed(snapshot, table_test::snapshot(dir.path())), std::vector<std::string>{});
  }
  // What the cases left as they were is what a good import wrote.
  EXPECT_EQ(zdbf(dir, "export T").out, "NAME,NOTE\r\nAnn,\r\n" + e10 + ",\r\n");

  // A code page the C library cannot convert (895, Kamenicky): text is
  // refused until --encoding says how to read it; info still tells.
  std::string bytes = read_file(dir.file("D.DBF"));
  bytes[29] = '\x68';
  write_file(dir.file("D.DBF"), bytes);
  auto no_iconv = zdbf(dir, "export D");
  EXPECT_EQ(no_iconv.status, 1);
  EXPECT_EQ(no_iconv.err,
            "zdbf: D: the C library cannot convert code page 895 (the table's language driver); "
            "--encoding NAME says how to read it\n");
  EXPECT_NE(zdbf(dir, "info D").out.find("\nlanguage: 0x68 (code page 895)\n"), std::string::npos);
  EXPECT_EQ(zdbf(dir, "export D --encoding 852").status, 0);
}

// Another program's table in code page 1252 (GDAL's, language driver 0x57)
// takes UTF-8 in that code page, so that one table holds one encoding: every
// reader, and zdbf's own export, reads every row right.
TEST(ZdbfCodePage, AnotherProgramsLatin1TableTakesUTF8InItsOwnCodePage) {
  TempDir dir;
  write_file(dir.file("src.csv"), "NAME,QTY\nJos\u00e9,1\n");
  write_file(dir.file("src.csvt"), "\"String(20)\",\"Integer(4)\"\n");
  auto made = run_command(zdbf_test::in_dir(dir, "ogr2ogr -f 'ESRI Shapefile' out src.csv"));
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(read_file(dir.file("out/src.dbf")).substr(29, 1), "\x57");
  // With the byte order mark some programs write before UTF-8.
  write_file(dir.file("more.csv"), "\xef\xbb\xbfNAME,QTY\nRen\u00e9e,2\n");
  auto imported = zdbf(dir, "import out/src.dbf more.csv");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(stored(dir, "out/src.dbf", 1, 1, 4), "Jos\xe9");
  EXPECT_EQ(stored(dir, "out/src.dbf", 2, 1, 5), "Ren\xe9" "e");
  const std::string want = "Jos\u00e9\nRen\u00e9e\n";
  EXPECT_EQ(dbfread_text(dir, "out/src.dbf"), want);
  EXPECT_EQ(xbase_text(dir, "out/src.dbf", 1252), want);
  const std::string gdal = gdal_csv(dir, "out/src.dbf");
  EXPECT_NE(gdal.find("\nJos\u00e9,"), std::string::npos) << gdal;
  EXPECT_NE(gdal.find("\nRen\u00e9e,"), std::string::npos) << gdal;
  EXPECT_EQ(zdbf(dir, "export out/src.dbf").out, "NAME,QTY\r\nJos\u00e9,1\r\nRen\u00e9e,2\r\n");
}

// A table written as UTF-8 bytes (as zdbf wrote every table before it knew
// code pages) reads right under --encoding utf-8, memos too; without it,
// the bytes read as the code page 437 the header names. And a byte that
// code page 1252 leaves undefined, which a table may hold, exports as it is
// and imports back to the same byte.
TEST(ZdbfCodePage, EncodingReadsATableWrittenAsUTF8AndUndefinedBytesComeBack) {
  TempDir dir;
  ASSERT_EQ(zdbf(dir, "create U NAME:C:12 NOTE:M").status, 0);
  write_file(dir.file("in.csv"), "NAME,NOTE\nGarc\u00eda,\u00fcber\n");
  ASSERT_EQ(zdbf(dir, "import U in.csv --encoding utf-8").status, 0);
  EXPECT_EQ(stored(dir, "U.DBF", 1, 1, 7), "Garc\xc3\xad" "a");
  EXPECT_EQ(zdbf(dir, "export U --encoding UTF-8").out, "NAME,NOTE\r\nGarc\u00eda,\u00fcber\r\n");
  // 0xC3 0xAD in code page 437: "├¡".
  EXPECT_EQ(zdbf(dir, "export U").out, "NAME,NOTE\r\nGarc\u251c\u00a1a,\u251c\u255dber\r\n");
  // A table of code page 850 that is in truth 1252: --encoding reads it so.
  ASSERT_EQ(zdbf(dir, "create W NAME:C:12 --code-page 850").status, 0);
  write_file(dir.file("w.csv"), "NAME\nCaf\u00e9 \u20ac\n");
  ASSERT_EQ(zdbf(dir, "import W w.csv --encoding cp1252").status, 0);
  EXPECT_EQ(stored(dir, "W.DBF", 1, 1, 6), "Caf\xe9 \x80");
  EXPECT_EQ(zdbf(dir, "export W --encoding 1252").out, "NAME\r\nCaf\u00e9 \u20ac\r\n");
  EXPECT_NE(zdbf(dir, "info W --encoding windows-1252").out.find(
                "language: 0x02 (code page 850); text read as WINDOWS-1252 (--encoding)\n"),
            std::string::npos);

  // 0x81 has no character in code page 1252.
  ASSERT_EQ(zdbf(dir, "create B NAME:C:6 --code-page 1252").status, 0);
  ASSERT_EQ(zdbf(dir, "create B2 NAME:C:6 --code-page 1252").status, 0);
  write_file(dir.file("b.csv"), "NAME\nx\n");
  ASSERT_EQ(zdbf(dir, "import B b.csv").status, 0);
  auto raw = run_command("perl " + shell_quote(interop("xbase_write.pl")) + " " + shell_quote(dir.file("B.DBF")) +
                         " set 1 " + shell_quote("a\x81\xe9"));
  ASSERT_EQ(raw.status, 0) << raw.err;
  auto exported = zdbf(dir, "export B");
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "NAME\r\na\x81\u00e9\r\n");
  write_file(dir.file("back.csv"), exported.out);
  auto back = zdbf(dir, "import B2 back.csv");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(stored(dir, "B2.DBF", 1, 0, 7), stored(dir, "B.DBF", 1, 0, 7));
}

// Conditions, seeks and replaced values are typed in UTF-8 and compared
// with, or stored as, the table's bytes: their literals go in the table's
// code page, what list shows comes back in UTF-8, and a literal the code
// page cannot hold is refused before anything is read or changed.
TEST(ZdbfCodePage, ConditionsSeeksAndReplacedTextSpeakTheTablesCodePage) {
  TempDir dir;
  ASSERT_EQ(zdbf(dir, "create P NAME:C:12 --code-page 850 --tag BY_NAME=NAME").status, 0);
  write_file(dir.file("in.csv"), "NAME\nJos\u00e9\nRen\u00e9e\nAnn\n");
  ASSERT_EQ(zdbf(dir, "import P in.csv").status, 0);
  EXPECT_EQ(zdbf(dir, "list P --for 'NAME = \"Ren\u00e9e\"'").out, "NAME\r\nRen\u00e9e\r\n");
  EXPECT_EQ(zdbf(dir, "count P --for '\"\u00e9\" $ NAME'").out, "2\n");
  EXPECT_EQ(zdbf(dir, "list P --tag BY_NAME --seek 'Jos\u00e9' --recno").out, "_RECNO,NAME\r\n1,Jos\u00e9\r\n2,Ren\u00e9e\r\n");
  auto replaced = zdbf(dir, "replace P NAME='\"Andr\u00e9 \" + NAME' --for 'NAME = \"Ann\"'");
  EXPECT_EQ(replaced.out, "1 record replaced\n") << replaced.err;
  EXPECT_EQ(zdbf(dir, "export P").out, "NAME\r\nJos\u00e9\r\nRen\u00e9e\r\nAndr\u00e9 Ann\r\n");
  // Each character is one byte in code page 850: "Andr\u00e9 " and 12 bytes.
  const std::string before = read_file(dir.file("P.DBF"));
  auto refused = zdbf(dir, "replace P NAME='\"\u0141\" + NAME'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zdbf: P: NAME=...: \"\"\u0141\" + NAME\": character \"\u0141\" (U+0141) is not in code page 850\n");
  EXPECT_TRUE(read_file(dir.file("P.DBF")) == before);
}

}  // namespace
