// tests/support/beautify_gen_test.cc: the formatter on the generator's schemas
// of every shape (down to one field, up to 47 tags a data file, thousands of
// items, comments on lines of their own and after items): each .BEA parses
// to the catalogue its schema gives and beautifies to itself, and it keeps
// every comment of its schema, in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/schema_gen.h"
#include "tests/beautify/round_trip.h"
#include "tests/support/tempdir.h"

namespace {

std::string generate(const schema_gen::Shape& shape, std::uint64_t seed) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr || !schema_gen::write_schema(f, shape, seed, "GEN")) return "";
  std::string text;
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The comments of a text, each from its ";" to the end of its line with
// its words joined by one blank.
std::vector<std::string> comments_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(';');
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + 1));
    std::string comment = ";";
    for (std::string w; words >> w;) comment += " " + w;
    out.push_back(comment);
  }
  return out;
}

TEST(BeautifyGenerated, EveryShapeKeepsItsCatalogueAndItsCommentsAndBeautifiesToItself) {
  const schema_gen::Shape shapes[] = {
      {1, 1, 1, 0}, {2, 3, 2, 1}, {3, 0, 1, 0}, {40, 25, 12, 9}, {2000, 200, 10, 2}, {500, 30, 79, 47}};
  testing_support::TempDir dir;
  char home[4096];
  ASSERT_NE(::getcwd(home, sizeof home), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::uint64_t seed = 7;
  for (const schema_gen::Shape& shape : shapes) {
    SCOPED_TRACE("F=" + std::to_string(shape.fields) + " D=" + std::to_string(shape.datafiles) +
                 " R=" + std::to_string(shape.refs_per_file) + " I=" + std::to_string(shape.indexes_per_file));
    std::string schema = generate(shape, seed++);
    ASSERT_FALSE(schema.empty());
    beautify_test::RoundTrip rt = beautify_test::round_trip(schema);
    ASSERT_TRUE(rt.beautified);
    EXPECT_TRUE(rt.again_passed);
    EXPECT_EQ(rt.catalogue_again, rt.catalogue);
    EXPECT_EQ(rt.bea_again, rt.bea);
    std::vector<std::string> kept = comments_of(schema);
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(comments_of(rt.bea), kept);
  }
  ASSERT_EQ(::chdir(home), 0);
}

}  // namespace
