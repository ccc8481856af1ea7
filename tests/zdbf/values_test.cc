// tests/zdbf/values_test.cc: the forms values take between CSV and a
// column: what export shows for stored bytes, what import hands the engine
// for what a user wrote, and the messages for refused values.
#include <gtest/gtest.h>

#include <string>

#include "dbase/d4.h"
#include "zdbf/values.h"

namespace {

TEST(Values, StoredBytesReadAsAUserReadsThem) {
  struct Case {
    char type;
    std::string stored, shown;
  };
  const Case cases[] = {
      {'C', "Ann Lee   ", "Ann Lee"},  {'C', "  lead", "  lead"}, {'C', "      ", ""},
      {'N', "   -12.50", "-12.50"},    {'N', "     ", ""},        {'F', "  1.250", "1.250"},
      {'D', "20261220", "2026-12-20"}, {'D', "        ", ""},     {'D', "2026 2", "2026 2"},
      // The blank date as some programs write it; digits that are no day as
      // they stand, which an import refuses as it stands.
      {'D', "00000000", ""}, {'D', "20261340", "20261340"}, {'D', "00010101", "0001-01-01"},
      // Empty numbers as other programs write them, and the engine's own
      // mark of a number too wide for its column.
      {'N', "**********", ""}, {'F', "   ***", ""}, {'N', "  *1", "*1"},
      // Logicals as stored, upper case: ? apart from blank.
      {'L', "T", "T"}, {'L', "y", "Y"}, {'L', "f", "F"}, {'L', "N", "N"}, {'L', "?", "?"},
      {'L', " ", ""}, {'L', "X", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " [" + c.stored + "]");
    std::string scratch;
    EXPECT_EQ(zdbf::readable(c.type, c.stored, scratch), c.shown);
  }
}

TEST(Values, DatesLoseTheirDashesOnTheWayIn) {
  EXPECT_EQ(zdbf::engine_text('D', "2026-12-20"), "20261220");
  EXPECT_EQ(zdbf::engine_text('D', "20261220"), "20261220");
  EXPECT_EQ(zdbf::engine_text('D', ""), "");
  // Anything else reaches the engine as written, which refuses it.
  EXPECT_EQ(zdbf::engine_text('D', "2026-1-20"), "2026-1-20");
  EXPECT_EQ(zdbf::engine_text('D', "2026/12/20"), "2026/12/20");
  EXPECT_EQ(zdbf::engine_text('C', "2026-12-20"), "2026-12-20");
}

TEST(Values, RefusalsSayWhatWasWrong) {
  EXPECT_EQ(zdbf::refusal(D4_TOO_LONG, 'C', 6, 0), "longer than 6 bytes");
  EXPECT_EQ(zdbf::refusal(D4_NOT_NUMBER, 'N', 10, 2), "not a number");
  EXPECT_EQ(zdbf::refusal(D4_NO_FIT, 'N', 10, 2), "does not fit width 10 with 2 decimals");
  EXPECT_EQ(zdbf::refusal(D4_BAD_DATE, 'D', 8, 0), "not a date (YYYY-MM-DD)");
  EXPECT_EQ(zdbf::refusal(D4_BAD_LOGICAL, 'L', 1, 0), "not a logical (T, F, Y, N or ?)");
  EXPECT_EQ(zdbf::refusal(zdbf::kHoldsNul, 'C', 6, 0), "holds a NUL byte");
  EXPECT_EQ(zdbf::shown("a\tb\n"), "\"a?b?\"");
  EXPECT_EQ(zdbf::shown(std::string(61, 'x')), "\"" + std::string(60, 'x') + "\"...");
  // Bytes that are no UTF-8 are shown as "?"; a cut never halves a character.
  EXPECT_EQ(zdbf::shown("Ga\xe9l \xc3\xa9"), "\"Ga?l \xc3\xa9\"");
  EXPECT_EQ(zdbf::shown(std::string(59, 'x') + "\xc3\xa9"), "\"" + std::string(59, 'x') + "\"...");
}

}  // namespace
