// tests/dbase/index_header_test.cc: what the index header says about itself.
// Its "last updated" date moves to today when keys are added and stays when
// nothing changed; a tag is unique when either of its two markers (the key
// format's 0x40 bit or the unique byte) says so, as files from other
// programs may set only one.
#include <gtest/gtest.h>

#include <string>

#include "dbase/util/bytes.h"
#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::Engine;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr size_t kUpdated = 44;       // file header: date of last update
constexpr size_t kTagTable = 544;     // first tag-table entry: u32 header page
constexpr size_t kKeyFormat = 8;      // tag header: 0x40 unique
constexpr size_t kUniqueByte = 23;    // tag header: 1 unique

const F4FIELD_INFO kFields[] = {{"NAME", 'C', 8, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"NAME", "NAME", "", 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};

void make_table(const TempDir& dir, const char* first) {
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("T").c_str(), kFields, kTags);
  ASSERT_NE(t, nullptr);
  f4assign(d4field(t, "NAME"), first);
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4close(t), 0);
}

std::string today() {
  std::string d(3, '\0');
  dbase::put_today(d.data());
  return d;
}

TEST(IndexHeader, TheUpdateDateMovesWhenKeysAreAddedAndOnlyThen) {
  TempDir dir;
  make_table(dir, "A");
  std::string path = dir.file("T.MDX");
  const std::string long_ago("\x5A\x01\x01", 3);  // 1990-01-01
  std::string bytes = read_file(path);
  bytes.replace(kUpdated, 3, long_ago);
  write_file(path, bytes);

  {
    // Opened, searched and closed: nothing changed, so nothing moves.
    Engine e;
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    ASSERT_NE(t, nullptr);
    d4tag_select(t, d4tag(t, "NAME"));
    EXPECT_EQ(d4seek(t, "A"), 0);
    ASSERT_EQ(d4close(t), 0);
  }
  EXPECT_EQ(read_file(path), bytes);

  {
    Engine e;
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    ASSERT_NE(t, nullptr);
    f4assign(d4field(t, "NAME"), "B");
    ASSERT_EQ(d4append(t), 0);
    ASSERT_EQ(d4close(t), 0);
  }
  EXPECT_EQ(read_file(path).substr(kUpdated, 3), today());
}

TEST(IndexHeader, EitherUniqueMarkerMakesTheTagRefuseADuplicate) {
  struct Case {
    const char* what;
    bool flag_bit, unique_byte;
  };
  const Case cases[] = {{"the key format's bit alone", true, false},
                        {"the unique byte alone", false, true},
                        {"neither: duplicates are welcome", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_table(dir, "A");
    std::string path = dir.file("T.MDX");
    std::string bytes = read_file(path);
    size_t header = size_t{dbase::get_u32(bytes.data() + kTagTable)} * 512;
    auto& format = bytes[header + kKeyFormat];
    format = static_cast<char>(c.flag_bit ? (format | 0x40) : (format & ~0x40));
    bytes[header + kUniqueByte] = c.unique_byte ? 1 : 0;
    write_file(path, bytes);

    Engine e;
    e.code.unique_error = 1;
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    ASSERT_NE(t, nullptr);
    bool unique = c.flag_bit || c.unique_byte;
    EXPECT_EQ(t4unique(d4tag(t, "NAME")), unique ? 1 : 0);
    f4assign(d4field(t, "NAME"), "A");
    table_test::StderrCapture err;
    EXPECT_EQ(d4append(t), unique ? D4_UNIQUE : 0);
    err.take();
    EXPECT_EQ(d4reccount(t), unique ? 1 : 2);
  }
}

}  // namespace
