// Protects the DOS path splitting that places the log's backup: which parts a
// path has, where each one ends, and how long each may be.
#include "log/pathcomp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr std::int16_t kAll = PATH_DRIVE | PATH_DIRECTORY | PATH_FILENAME | PATH_EXTENSION;
constexpr std::int16_t kDriveDir = PATH_DRIVE | PATH_DIRECTORY;

struct Case {
  std::string path;
  std::int16_t selection;
  std::string expected;
};

TEST(GetPathComponent, PicksSelectedPartsInOrder) {
  const std::string long_dir(70, 'D');
  const Case cases[] = {
      // The parts of a full path, alone and together.
      {"C:\\LOGS\\RUN.LOG", PATH_FILENAME, "RUN"},
      {"C:\\LOGS\\RUN.LOG", kDriveDir, "C:\\LOGS\\"},
      {"C:\\LOGS\\RUN.LOG", PATH_DRIVE, "C:"},
      {"C:\\LOGS\\RUN.LOG", PATH_DIRECTORY, "\\LOGS\\"},
      {"C:\\LOGS\\RUN.LOG", PATH_EXTENSION, ".LOG"},
      {"C:\\LOGS\\RUN.LOG", PATH_FILENAME | PATH_EXTENSION, "RUN.LOG"},
      {"C:\\LOGS\\RUN.LOG", PATH_DRIVE | PATH_FILENAME, "C:RUN"},
      {"C:\\LOGS\\RUN.LOG", kAll, "C:\\LOGS\\RUN.LOG"},
      // Nothing selected: the wildcard bit selects no part.
      {"C:\\LOGS\\RUN.LOG", 0, ""},
      {"C:\\LOGS\\RUN.LOG", PATH_WILDCARDS, ""},
      {"C:\\LOGS\\RU?.LOG", kAll | PATH_WILDCARDS, "C:\\LOGS\\RU?.LOG"},
      // Parts not present are left out.
      {"RUN.LOG", kDriveDir, ""},
      {"C:RUN.LOG", PATH_DRIVE, "C:"},
      {"C:RUN.LOG", PATH_DIRECTORY, ""},
      {"C:RUN.LOG", PATH_FILENAME | PATH_EXTENSION, "RUN.LOG"},
      {"C:", kAll, "C:"},
      {"RUN", PATH_EXTENSION, ""},
      {"", kAll, ""},
      // Both separators end a directory; the directory keeps them as written.
      {"logs/run.log", PATH_DIRECTORY, "logs/"},
      {"A\\B/C.D", PATH_DIRECTORY, "A\\B/"},
      {"A\\B/C.D", PATH_FILENAME, "C"},
      {"\\", PATH_DIRECTORY, "\\"},
      {"\\RUN", kDriveDir, "\\"},
      // A dot in a directory is no extension.
      {"LOGS.D\\RUN", PATH_FILENAME, "RUN"},
      {"LOGS.D\\RUN", PATH_EXTENSION, ""},
      {"LOGS.D\\RUN", PATH_DIRECTORY, "LOGS.D\\"},
      // The extension starts at the last dot, even with nothing after it.
      {"ARC.TAR.GZ", PATH_FILENAME, "ARC.TAR"},
      {"ARC.TAR.GZ", PATH_EXTENSION, ".GZ"},
      {"RUN.", PATH_EXTENSION, "."},
      {"RUN.", PATH_FILENAME, "RUN"},
      {".PROFILE", PATH_FILENAME, ""},
      {".PROFILE", PATH_EXTENSION, ".PRO"},
      // "." and ".." are directories: no file name, no extension.
      {"C:\\LOGS\\..", PATH_FILENAME | PATH_EXTENSION, ""},
      {"C:\\LOGS\\..", PATH_DIRECTORY, "\\LOGS\\.."},
      {"..", PATH_DIRECTORY, ".."},
      {".", PATH_DIRECTORY, "."},
      {".", PATH_EXTENSION, ""},
      // Leading blanks are skipped.
      {"   C:RUN.LOG", PATH_DRIVE, "C:"},
      {"   RUN.LOG", PATH_FILENAME, "RUN"},
      // Each part is cut to its DOS length.
      {"LONGFILENAME.LOG", PATH_FILENAME, "LONGFILE"},
      {"RUN.LOGFILE", PATH_EXTENSION, ".LOG"},
      {"\\" + long_dir + "\\RUN.LOG", PATH_DIRECTORY, "\\" + long_dir.substr(0, 64)},
      {"\\" + long_dir + "\\RUN.LOG", PATH_FILENAME | PATH_EXTENSION, "RUN.LOG"},
      // Only the first 80 characters count: here the path ends in "\R".
      {std::string(78, 'A') + "\\RUN.LOG", PATH_FILENAME | PATH_EXTENSION, "R"},
      {std::string(78, 'A') + "\\RUN.LOG", PATH_DIRECTORY, std::string(65, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\", selection " + std::to_string(c.selection));
    char out[PATH_COMPONENT_BUFFER];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(get_path_component(c.path.c_str(), c.selection, out), out);
    EXPECT_EQ(std::string(out), c.expected);
  }
}

TEST(GetPathComponent, LongestResultFillsBufferExactly) {
  // Every part at its longest: 2 + 65 + 8 + 4 characters, and the terminator.
  const std::string dir = "\\" + std::string(63, 'D') + "\\";
  const std::string path = "C:" + dir + "FILENAME.EXT";
  ASSERT_EQ(path.size(), static_cast<size_t>(PATH_COMPONENT_BUFFER - 1));
  char out[PATH_COMPONENT_BUFFER];
  get_path_component(path.c_str(), kAll, out);
  EXPECT_EQ(std::string(out), path);
}

TEST(GetPathComponent, NullPathGivesEmptyResult) {
  char out[PATH_COMPONENT_BUFFER] = "stale";
  EXPECT_EQ(get_path_component(nullptr, kAll, out), out);
  EXPECT_STREQ(out, "");
}

}  // namespace
