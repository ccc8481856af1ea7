// tests/dbase/memo3_test.cc: the dBASE III memo file of a table of version
// 0x83, through the engine: memos of lengths around the block and the read
// window are stored as text and 1A 1A at the file's next block, read back
// before and after they reach the disk, the header's next block follows
// them, and texts other writers left (one without its end bytes, one named
// past the file's end) read or are named as they should.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"

namespace {

using table_test::Engine;
using table_test::field;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const F4FIELD_INFO kFields[] = {{"ID", 'N', 4, 0}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};

uint32_t u32_at(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// An empty table of version 0x83 with a dBASE III memo file: what DBD::XBase
// writes, made here from one of ours by its version byte and a memo file of
// one header block (next block 1, 0x03 at 16).
void make_dbase3(const TempDir& dir) {
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("notes").c_str(), kFields, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  std::string dbf = read_file(dir.file("NOTES.DBF"));
  dbf[0] = static_cast<char>(0x83);
  write_file(dir.file("NOTES.DBF"), dbf);
  std::string dbt(512, '\0');
  dbt[0] = 1;
  dbt[16] = 3;
  write_file(dir.file("NOTES.DBT"), dbt);
}

std::string text_of(size_t length, int record) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i + static_cast<size_t>(record)) % 26);
  if (length > 4) text[length / 2] = '\0';  // a NUL is text here; only 1A ends it
  return text;
}

std::string memo_of(D4DATA* t) { return std::string(m4str(field(t, "NOTE")), m4len(field(t, "NOTE"))); }

// Lengths around a block with its two end bytes (510 fill one) and around
// the first read of 1024 bytes.
const std::vector<size_t> kLengths = {1, 509, 510, 511, 1022, 1023, 3000, 0, 7};

TEST(DbaseThreeMemo, MemosAreStoredInTheFilesOwnLayoutAndReadBack) {
  TempDir dir;
  make_dbase3(dir);
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("notes").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4version(t), 0x83);
  for (size_t i = 0; i < kLengths.size(); ++i) {
    f4assign_long(field(t, "ID"), static_cast<long>(i) + 1);
    const std::string text = text_of(kLengths[i], static_cast<int>(i));
    ASSERT_EQ(m4assign_n(field(t, "NOTE"), text.data(), text.size()), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  // Read back while the memos are still gathered in memory, then from the
  // file once the table was closed and opened again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = 0; i < kLengths.size(); ++i) {
      ASSERT_EQ(d4go(t, static_cast<long>(i) + 1), 0);
      EXPECT_EQ(memo_of(t), text_of(kLengths[i], static_cast<int>(i))) << kLengths[i];
    }
    EXPECT_EQ(d4check(t), 0);
    ASSERT_EQ(d4close(t), 0);
    if (round == 0) {
      t = d4open(&e.code, dir.file("notes").c_str());
      ASSERT_NE(t, nullptr);
    }
  }
  // The bytes: each memo its text and 1A 1A from the block its record
  // names, one after the other; the header's next block past the last.
  const std::string dbf = read_file(dir.file("NOTES.DBF"));
  const std::string dbt = read_file(dir.file("NOTES.DBT"));
  EXPECT_EQ(static_cast<unsigned char>(dbf[0]), 0x83);
  const size_t h = 32 + 2 * 32 + 1, r = 1 + 4 + 10;
  uint32_t expected_block = 1;
  for (size_t i = 0; i < kLengths.size(); ++i) {
    SCOPED_TRACE(kLengths[i]);
    const std::string pointer = dbf.substr(h + i * r + 5, 10);
    if (kLengths[i] == 0) {
      EXPECT_EQ(pointer, std::string(10, ' '));
      continue;
    }
    EXPECT_EQ(std::stoul(pointer), expected_block);
    const size_t at = size_t{expected_block} * 512;
    ASSERT_LE(at + kLengths[i] + 2, dbt.size());
    EXPECT_EQ(dbt.substr(at, kLengths[i] + 2), text_of(kLengths[i], static_cast<int>(i)) + "\x1A\x1A");
    expected_block += static_cast<uint32_t>((kLengths[i] + 2 + 511) / 512);
  }
  EXPECT_EQ(dbt.size(), size_t{expected_block} * 512);
  EXPECT_EQ(u32_at(dbt, 0), expected_block);
  EXPECT_EQ(dbt[16], 3);  // the rest of the header as it was
}

TEST(DbaseThreeMemo, WhatOtherWritersLeftReadsOrIsNamed) {
  TempDir dir;
  make_dbase3(dir);
  {
    Engine e;
    D4DATA* t = d4open(&e.code, dir.file("notes").c_str());
    ASSERT_NE(t, nullptr);
    for (long id : {1L, 2L, 3L}) {
      f4assign_long(field(t, "ID"), id);
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4close(t), 0);
  }
  // Record 1 names a text in block 1 that ends with the file, no end bytes
  // (a writer that left them out); record 2 one ended by a single 1A with
  // bytes after it; record 3 a block past the end of the file.
  std::string dbt = read_file(dir.file("NOTES.DBT"));
  dbt.resize(1024, '\0');
  std::string second = "one end byte\x1Aleft over";
  dbt.replace(512, second.size(), second);
  dbt.resize(1024);
  dbt += std::string(700, 'z');  // block 2 onwards: the text without end bytes
  dbt[0] = 4;
  write_file(dir.file("NOTES.DBT"), dbt);
  std::string dbf = read_file(dir.file("NOTES.DBF"));
  const size_t h = 32 + 2 * 32 + 1, r = 1 + 4 + 10;
  dbf.replace(h + 0 * r + 5, 10, "         2");
  dbf.replace(h + 1 * r + 5, 10, "         1");
  dbf.replace(h + 2 * r + 5, 10, "         9");
  write_file(dir.file("NOTES.DBF"), dbf);

  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("notes").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_EQ(memo_of(t), std::string(700, 'z'));
  ASSERT_EQ(d4go(t, 2), 0);
  EXPECT_EQ(memo_of(t), "one end byte");
  std::vector<std::string> lines;
  EXPECT_EQ(d4check_each(
                t, [](void* c, const char* line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                &lines),
            D4_FAULT);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("record 3, column NOTE"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("past the end"), std::string::npos) << lines[0];
  // A memo stored now goes at the file's next block, past the text the
  // header's field did not count.
  ASSERT_EQ(d4go(t, 3), 0);
  ASSERT_EQ(m4assign(field(t, "NOTE"), "new"), 0);
  // While it waits in memory, a text that runs to the file's short end
  // still reads whole.
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_EQ(memo_of(t), std::string(700, 'z'));
  ASSERT_EQ(d4go(t, 3), 0);
  EXPECT_EQ(memo_of(t), "new");
  ASSERT_EQ(d4close(t), 0);
  dbt = read_file(dir.file("NOTES.DBT"));
  ASSERT_EQ(dbt.size(), 5u * 512);
  EXPECT_EQ(dbt.substr(4 * 512, 5), "new\x1A\x1A");
  EXPECT_EQ(u32_at(dbt, 0), 5u);
  EXPECT_EQ(read_file(dir.file("NOTES.DBF")).substr(h + 2 * r + 5, 10), "         4");
}

}  // namespace
