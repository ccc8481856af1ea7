// tests/olib/ofile_test.cc: the buffered file finds DOS-named files whatever
// the case of their last component, gives files it creates upper-case names,
// reports each misuse with its own code, and never leaves a stream open after
// a failed open or its destruction.
#include "olib/ofile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/olib/cstr.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::CStr;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Reads from the current position in pieces of up to 64 bytes. The loop stops on 0 (end of file)
// and on any negative code alike, so a closed file yields an empty string rather than an error.
std::string read_all(OFile& f) {
  std::string out;
  char buf[64];
  int n;
  while ((n = f.read(buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Counts the entries of /proc/self/fd, which Linux provides. The descriptor the iterator itself
// opens on that directory is in each count, so only the difference between two calls means
// anything.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

TEST(OFile, OpenRejectsNullArgumentsAndMissingFiles) {
  TempDir dir;
  write_file(dir.file("here.txt"), "x");
  CStr here(dir.file("here.txt")), missing(dir.file("nowhere.txt")), r("r");
  OFile f;
  EXPECT_EQ(f.open(nullptr, r), -1);
  EXPECT_EQ(f.open(here, nullptr), -1);
  // A path that names no file gives -3, apart from the -1 for a null argument; pos() then answers
  // -2 because no stream is open.
  EXPECT_EQ(f.open(missing, r), -3);
  EXPECT_EQ(f.pos(), -2);
  EXPECT_EQ(f.open(here, r), 0);
  EXPECT_EQ(f.pos(), 0);

  EXPECT_EQ(f.open(nullptr, r), -1);  // a bad argument leaves the file open
  EXPECT_EQ(read_all(f), "x");

  // A constructor has no result to return, so a failed open shows only in the -2 of later calls.
  OFile failed(missing, r);
  EXPECT_EQ(failed.pos(), -2);
}

// Which file a DOS name opens when the disk holds names in other cases.
TEST(OFile, FindsFilesWhateverTheCaseOfTheLastComponent) {
  const struct {
    const char* on_disk;
    const char* asked;
  } cases[] = {
      {"shop.sch", "SHOP.SCH"},
      {"SHOP.SCH", "shop.sch"},
      {"Shop.Sch", "shop.SCH"},
  };
  for (auto [on_disk, asked] : cases) {
    SCOPED_TRACE(asked);
    // A fresh directory for each case keeps one spelling on disk at a time.
    TempDir dir;
    // The file holds its own on-disk name, so the text read back tells which file was opened.
    write_file(dir.file(on_disk), on_disk);
    CStr path(dir.file(asked)), r("r");
    OFile f(path, r);
    EXPECT_EQ(read_all(f), on_disk);
  }

  TempDir dir;  // both spellings present: the exact one wins
  write_file(dir.file("shop.sch"), "lower");
  write_file(dir.file("SHOP.SCH"), "upper");
  // Asking for both spellings rules out a search that favours one case.
  for (auto [asked, content] : {std::pair{"shop.sch", "lower"}, std::pair{"SHOP.SCH", "upper"}}) {
    CStr path(dir.file(asked)), r("r");
    OFile f(path, r);
    EXPECT_EQ(read_all(f), content) << asked;
  }
}

TEST(OFile, DosPathsUseBackslashes) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "TMP");
  write_file(dir.file("TMP/__FDEF.DBF"), "table");
  // The directory TMP is spelled exactly as on disk; only the last component differs in case.
  CStr path(dir.path().string() + "\\TMP\\__fdef.dbf"), r("r");
  OFile f(path, r);
  EXPECT_EQ(read_all(f), "table");
}

TEST(OFile, CreatingModesNameNewFilesInUpperCase) {
  TempDir dir;
  write_file(dir.file("old.txt"), "previous");
  const struct {
    const char *mode, *name, *upper;
  } cases[] = {{"w", "neww.txt", "NEWW.TXT"}, {"a", "newa.txt", "NEWA.TXT"}, {"w+", "newp.txt", "NEWP.TXT"}};
  for (auto [mode, name, upper] : cases) {
    SCOPED_TRACE(mode);
    CStr path(dir.file(name)), m(mode);
    {
      // The inner scope destroys the file before the checks, so buffered bytes are on disk when
      // read_file looks.
      OFile f(path, m);
      char data[] = "made";
      // Four bytes, not sizeof data, which is 5 with the terminator.
      EXPECT_EQ(f.write(data, 4), 4);
    }
    EXPECT_EQ(read_file(dir.file(upper)), "made");
    EXPECT_FALSE(std::filesystem::exists(dir.file(name)));
  }
  // An existing file keeps its own name, whatever case the DOS name has.
  CStr old_path(dir.file("OLD.TXT")), a("a");
  {
    OFile f(old_path, a);
    char more[] = "+more";
    EXPECT_EQ(f.write(more, 5), 5);
  }
  EXPECT_EQ(read_file(dir.file("old.txt")), "previous+more");
  EXPECT_FALSE(std::filesystem::exists(dir.file("OLD.TXT")));
}

TEST(OFile, TransfersCheckStreamBeforeArguments) {
  TempDir dir;
  write_file(dir.file("data"), "abc");
  char buf[8] = {};
  OFile closed;
  EXPECT_EQ(closed.read(buf, 3), -2);
  // Both the stream and the arguments are bad here; -2 instead of -1 shows that the stream is
  // checked first.
  EXPECT_EQ(closed.read(nullptr, 0), -2);
  EXPECT_EQ(closed.write(buf, 3), -2);
  EXPECT_EQ(closed.write(nullptr, -1), -2);
  EXPECT_EQ(closed.move(0), -2);
  EXPECT_EQ(closed.move(-1), -2);
  EXPECT_EQ(closed.pos(), -2);

  // Mode r+ permits both directions, so each -1 below comes from the argument and not from the
  // mode.
  CStr path(dir.file("data")), rw("r+");
  OFile f(path, rw);
  EXPECT_EQ(f.read(buf, 0), -1);
  EXPECT_EQ(f.read(buf, -1), -1);
  EXPECT_EQ(f.read(nullptr, 3), -1);
  EXPECT_EQ(f.write(buf, 0), -1);
  EXPECT_EQ(f.write(buf, -5), -1);
  EXPECT_EQ(f.write(nullptr, 3), -1);
  EXPECT_EQ(f.pos(), 0);  // nothing moved
  EXPECT_EQ(read_all(f), "abc");
}

TEST(OFile, ReadsMovesAndReportsPositions) {
  TempDir dir;
  write_file(dir.file("text"), "hello world");
  CStr path(dir.file("text")), r("r");
  OFile f(path, r);
  char buf[32] = {};
  EXPECT_EQ(f.pos(), 0);
  EXPECT_EQ(f.read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(f.pos(), 5);
  // Of the 11 bytes 5 are gone, so 6 remain although 32 were asked for.
  EXPECT_EQ(f.read(buf, 32), 6);  // short count at end of file
  EXPECT_EQ(f.pos(), 11);
  EXPECT_EQ(f.read(buf, 32), 0);

  // The offset counts from the start of the file: from position 11, move(6) lands on the w of
  // "world".
  EXPECT_EQ(f.move(6), 0);
  EXPECT_EQ(f.pos(), 6);
  EXPECT_EQ(f.move(-1), -1);
  EXPECT_EQ(f.pos(), 6);
  EXPECT_EQ(f.read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.move(0), 0);
  EXPECT_EQ(read_all(f), "hello world");
}

// All 256 byte values go through, so any translation of line ends or of byte 26 would show.
TEST(OFile, WrittenBytesReadBack) {
  TempDir dir;
  CStr path(dir.file("OUT.BIN")), m("w+");
  OFile f(path, m);
  unsigned char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(f.write(bytes, 256), 256);
  EXPECT_EQ(f.pos(), 256);
  // Writing left the position at 256, the end; without going back the read would find nothing.
  ASSERT_EQ(f.move(0), 0);
  unsigned char back[256] = {};
  EXPECT_EQ(f.read(back, 256), 256);
  // The length is passed explicitly because the first byte is 0, which would end a C string at
  // once.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 256), std::string(reinterpret_cast<char*>(bytes), 256));
}

TEST(OFile, ReopenClosesTheOldFileEvenWhenTheNewOneIsMissing) {
  TempDir dir;
  write_file(dir.file("a"), "first");
  write_file(dir.file("b"), "second");
  CStr a(dir.file("a")), b(dir.file("b")), missing(dir.file("c")), r("r");
  const std::size_t before = open_descriptors();
  {
    OFile f(a, r);
    EXPECT_EQ(open_descriptors(), before + 1);
    char buf[2];
    // Leaves the first file partly read, so that a leftover position or leftover buffered bytes
    // would spoil the checks after reopening.
    ASSERT_EQ(f.read(buf, 2), 2);
    EXPECT_EQ(f.open(b, r), 0);
    EXPECT_EQ(f.pos(), 0);
    EXPECT_EQ(read_all(f), "second");
    EXPECT_EQ(open_descriptors(), before + 1);

    // Unlike a null argument, a missing file costs the caller the file that was open: the
    // descriptor count falls back to the baseline.
    EXPECT_EQ(f.open(missing, r), -3);
    EXPECT_EQ(open_descriptors(), before);
    char byte;
    EXPECT_EQ(f.read(&byte, 1), -2);
    EXPECT_EQ(f.pos(), -2);

    // A failed open does not spoil the object; it can be opened again.
    EXPECT_EQ(f.open(a, r), 0);
    EXPECT_EQ(read_all(f), "first");
  }
  EXPECT_EQ(open_descriptors(), before);
}

// A pipe has no position: the query and the seek both fail.
TEST(OFile, StreamsWithoutPositionReportFailure) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  CStr path(dir.file("pipe")), rw("r+");  // read-write: opening does not wait for a writer
  OFile f(path, rw);
  EXPECT_EQ(f.pos(), -3);
  EXPECT_EQ(f.move(0), -3);
  // A negative offset is refused as a bad argument before the seek is tried, hence -1 and not -3.
  EXPECT_EQ(f.move(-1), -1);
}

}  // namespace
