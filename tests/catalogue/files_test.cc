// tests/catalogue/files_test.cc: opening the catalogue. It protects the rule
// that a run opens what an earlier run left and creates only what is
// missing, never replacing a file; the refusal of a table without its memo
// file, index or one of its columns and tags, with nothing written; the
// layout of the four tables as another reader sees it; and the trace lines
// that say what was opened and created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "tests/catalogue/catalogue_support.h"

namespace {

using catalogue_test::CatalogueTest;
using catalogue_test::reader_fields;
using catalogue_test::reader_tags;
using catalogue_test::StdoutCapture;
using table_test::file_names;
using table_test::snapshot;
using table_test::StderrCapture;

const std::vector<std::string> kNineFiles = {"__DF.DBF",    "__DF.MDX",    "__DFILE.DBF",
                                             "__DFILE.MDX", "__FDEF.DBF",  "__FDEF.DBT",
                                             "__FDEF.MDX",  "__IFILE.DBF", "__IFILE.MDX"};

using Files = CatalogueTest;

TEST_F(Files, FirstOpenCreatesTheNineFilesAndASecondOpensThem) {
  {
    trace = 3;
    StdoutCapture out;
    StderrCapture err;
    ASSERT_TRUE(open_catalogue());
    EXPECT_EQ(out.take(),
              "open_dbase(path=TMP)\n"
              "d4open(TMP\\__FDEF)\nd4create(TMP\\__FDEF)\n"
              "d4open(TMP\\__DFILE)\nd4create(TMP\\__DFILE)\n"
              "d4open(TMP\\__IFILE)\nd4create(TMP\\__IFILE)\n"
              "d4open(TMP\\__DF)\nd4create(TMP\\__DF)\n"
              "init_dbf_fields()\n");
    EXPECT_EQ(err.take(), "");
  }
  trace = 0;
  EXPECT_EQ(file_names(tmp()), kNineFiles);
  ASSERT_EQ(write_dfile_dbf("RATES", 4, 1), 1);
  close_dbase();
  auto first_run = snapshot(tmp());

  init_dbase();
  {
    trace = 3;
    StdoutCapture out;
    StderrCapture err;
    ASSERT_TRUE(open_catalogue());
    EXPECT_EQ(out.take(),
              "open_dbase(path=TMP)\n"
              "d4open(TMP\\__FDEF)\nd4open(TMP\\__DFILE)\nd4open(TMP\\__IFILE)\nd4open(TMP\\__DF)\n"
              "init_dbf_fields()\n");
    EXPECT_EQ(err.take(), "");
  }
  trace = 0;
  EXPECT_EQ(search_dfile_dbf("RATES"), 1);  // the first run's record is there
  {
    trace = 2;
    StdoutCapture out;
    close_dbase();
    EXPECT_EQ(out.take(), "close_dbase()\n");
  }
  EXPECT_EQ(snapshot(tmp()), first_run);  // opened, searched and closed: not a byte changed
}

// The four tables as DBD::XBase reads them: columns in order with their
// widths, tags with their keys, and every tag filtered on live records.
TEST_F(Files, TablesHoldTheirColumnsAndTagsForAnotherReader) {
  ASSERT_TRUE(open_catalogue());
  close_dbase();
  EXPECT_EQ(reader_fields(tmp_file("__FDEF.DBF")),
            "FIELD FNAME C 10 0\nFIELD FTYPE C 1 0\nFIELD FWID N 5 0\nFIELD FDEC N 5 0\n"
            "FIELD FCOM M 10 0\nFIELD LINE N 5 0\n");
  EXPECT_EQ(reader_fields(tmp_file("__DFILE.DBF")),
            "FIELD DNAME C 8 0\nFIELD PRIOR N 5 0\nFIELD LINE N 5 0\n");
  EXPECT_EQ(reader_fields(tmp_file("__IFILE.DBF")),
            "FIELD DNAME C 8 0\nFIELD INAME C 12 0\nFIELD UNIQUE L 1 0\nFIELD KEY C 80 0\n"
            "FIELD PRIOR N 5 0\nFIELD LINE N 5 0\n");
  EXPECT_EQ(reader_fields(tmp_file("__DF.DBF")),
            "FIELD DNAME C 8 0\nFIELD FNAME C 10 0\nFIELD PRIOR N 5 0\n");
  EXPECT_EQ(reader_tags(tmp_file("__FDEF.MDX")),
            "FIELD_NAME unique=0 key=FNAME filter=.NOT.DELETED()\n");
  EXPECT_EQ(reader_tags(tmp_file("__DFILE.MDX")),
            "DATAFILE unique=0 key=DNAME filter=.NOT.DELETED()\n");
  EXPECT_EQ(reader_tags(tmp_file("__IFILE.MDX")),
            "INDEX_NAME unique=0 key=DNAME+INAME filter=.NOT.DELETED()\n"
            "INDEX_PRIO unique=0 key=DNAME+STR(PRIOR,5,0) filter=.NOT.DELETED()\n");
  EXPECT_EQ(reader_tags(tmp_file("__DF.MDX")),
            "DATAFIELD unique=0 key=DNAME+FNAME filter=.NOT.DELETED()\n"
            "DATAPRIOR unique=0 key=DNAME+STR(PRIOR, 5, 0) filter=.NOT.DELETED()\n");
  // Each data file's size: header, one descriptor per column, terminator,
  // end mark; the record lengths 37, 19, 112 and 24 stand at offset 10.
  for (auto [name, record] : {std::pair{"__FDEF.DBF", 37}, {"__DFILE.DBF", 19},
                              {"__IFILE.DBF", 112}, {"__DF.DBF", 24}}) {
    std::string dbf = testing_support::read_file(tmp_file(name));
    ASSERT_GE(dbf.size(), 12u);
    EXPECT_EQ(static_cast<unsigned char>(dbf[10]) | static_cast<unsigned char>(dbf[11]) << 8,
              record)
        << name;
  }
}

TEST_F(Files, ATableDeletedByHandIsCreatedAloneAndTheOthersKeepTheirRecords) {
  ASSERT_TRUE(open_catalogue());
  ASSERT_EQ(write_def_dbf("NAME", 'C', 30, 0, nullptr, 5), 1);
  ASSERT_EQ(write_df_dbf("CUSTOMER", "NAME", 14, 1), 1);
  close_dbase();
  std::filesystem::remove(tmp() / "__DF.DBF");
  std::filesystem::remove(tmp() / "__DF.MDX");

  init_dbase();
  trace = 3;
  StdoutCapture out;
  ASSERT_TRUE(open_catalogue());
  std::string lines = out.take();
  trace = 0;
  EXPECT_EQ(lines.find("d4create(TMP\\__FDEF)"), std::string::npos) << lines;
  EXPECT_NE(lines.find("d4open(TMP\\__DF)\nd4create(TMP\\__DF)\n"), std::string::npos) << lines;
  EXPECT_EQ(file_names(tmp()), kNineFiles);
  EXPECT_EQ(search_def_dbf("NAME"), 1);
  EXPECT_EQ(read_df_dbf(1, nullptr, nullptr, nullptr), 0);  // __DF is new and empty
}

// A data file whose memo file or production index is gone can be neither
// opened nor created: the catalogue refuses to start, and the data file with
// its records stays exactly as it was.
TEST_F(Files, ATableMissingItsMemoFileOrIndexFailsWithoutTouchingTheDataFile) {
  for (const char* lost : {"__DF.MDX", "__FDEF.DBT", "__IFILE.MDX"}) {
    SCOPED_TRACE(lost);
    std::filesystem::remove_all(tmp());
    init_dbase();
    ASSERT_TRUE(open_catalogue());
    ASSERT_EQ(write_def_dbf("NAME", 'C', 30, 0, nullptr, 5), 1);
    ASSERT_EQ(write_df_dbf("CUSTOMER", "NAME", 14, 1), 1);
    ASSERT_EQ(write_ifile_dbf("CUSTOMER", "BY_NAME", 0, "NAME", 17, 1), 1);
    close_dbase();
    std::filesystem::remove(tmp() / lost);
    auto before = snapshot(tmp());

    init_dbase();
    StderrCapture err;
    EXPECT_EQ(open_dbase("TMP"), 0);
    std::string reports = err.take();
    EXPECT_NE(reports.find("dBASE engine: "), std::string::npos);
    close_dbase();
    EXPECT_EQ(snapshot(tmp()), before);
  }
}

// Tables made elsewhere without one of the catalogue's columns or tags.
TEST_F(Files, ATableWithoutAColumnOrTagIsRefusedByNameAndNothingIsWritten) {
  const F4FIELD_INFO dfile_without_line[] = {
      {"DNAME", 'C', 8, 0}, {"PRIOR", 'N', 5, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO dfile_tags[] = {{"DATAFILE", "DNAME", ".NOT.DELETED()", 0, 0},
                                   {nullptr, nullptr, nullptr, 0, 0}};
  const F4FIELD_INFO df_fields[] = {
      {"DNAME", 'C', 8, 0}, {"FNAME", 'C', 10, 0}, {"PRIOR", 'N', 5, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO df_without_prior[] = {{"DATAFIELD", "DNAME+FNAME", ".NOT.DELETED()", 0, 0},
                                         {nullptr, nullptr, nullptr, 0, 0}};
  struct Case {
    const char* table;
    const F4FIELD_INFO* fields;
    const T4TAG_INFO* tags;
    const char* message;
  };
  const Case cases[] = {
      {"__DFILE", dfile_without_line, dfile_tags,
       "** Catalogue table TMP\\__DFILE has no column LINE\n"},
      {"__DF", df_fields, df_without_prior, "** Catalogue table TMP\\__DF has no tag DATAPRIOR\n"},
      {"__DF", df_fields, nullptr, "** Catalogue table TMP\\__DF has no tag DATAFIELD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove_all(tmp());
    std::filesystem::create_directory(tmp());
    {
      C4CODE other;
      d4init(&other);
      D4DATA* t = d4create(&other, (tmp() / c.table).c_str(), c.fields, c.tags);
      ASSERT_NE(t, nullptr);
      d4close(t);
    }
    init_dbase();
    StderrCapture err;
    EXPECT_EQ(open_dbase("TMP"), 0);
    EXPECT_EQ(err.take(), c.message);
    close_dbase();
    auto after = snapshot(tmp());
    // The tables before the refused one were created; the refused one and
    // those after it were not touched or made.
    EXPECT_EQ(after.count("__IFILE.DBF"), std::string(c.table) == "__DF" ? 1u : 0u);
    C4CODE other;
    d4init(&other);
    other.go_error = 0;
    D4DATA* t = d4open(&other, (tmp() / c.table).c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_NE(d4go(t, 1), 0);  // still empty
    d4close(t);
  }
}

// Tables written by another engine open as they are, and nothing is created.
TEST_F(Files, CatalogueFilesOfAnotherEngineAreOpenedNotCreated) {
  for (const char* fixture : {"catalogue-empty", "catalogue-filled"}) {
    SCOPED_TRACE(fixture);
    std::filesystem::remove_all(tmp());
    std::filesystem::create_directory(tmp());
    testing_support::copy_fixture(fixture, tmp());
    init_dbase();
    trace = 3;
    StdoutCapture out;
    ASSERT_TRUE(open_catalogue());
    EXPECT_EQ(out.take().find("d4create"), std::string::npos);
    trace = 0;
    close_dbase();
  }
}

// A table path that would not fit its 80 characters is refused whole rather
// than cut to the name of some other file.
TEST_F(Files, ACatalogueDirectoryTooLongForItsTablesIsRefused) {
  const std::string path(74, 'D');  // with "\\__FDEF", 81 characters
  StderrCapture err;
  EXPECT_EQ(open_dbase(path.c_str()), 0);
  EXPECT_EQ(err.take(), "** Catalogue path too long: " + path + "\\__FDEF\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / path));
}

TEST_F(Files, CloseWithoutOpenWritesOnlyItsTraceLine) {
  trace = 2;
  StdoutCapture out;
  StderrCapture err;
  close_dbase();
  EXPECT_EQ(out.take(), "close_dbase()\n");
  EXPECT_EQ(err.take(), "");
  EXPECT_FALSE(std::filesystem::exists(tmp()));
}

}  // namespace
