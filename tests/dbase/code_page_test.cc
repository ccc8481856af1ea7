// tests/dbase/code_page_test.cc: a table's language driver and the text
// conversions of dbase/format/code_page.h. A create writes the byte it is
// given (0x1B unless asked), every rewrite keeps it, and the bytes map to
// their code pages; in each single-byte code page, every byte string goes
// to UTF-8 and back unchanged (bytes the code page leaves undefined
// included), and a character the code page lacks is refused by name. And a
// record appended deleted stays out of a tag filtered on .NOT.DELETED().
#include <gtest/gtest.h>

#include <string>

#include "dbase/d4.h"
#include "dbase/format/code_page.h"
#include "tests/dbase/table_support.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(CodePage, LanguageDriverBytesNameTheirCodePages) {
  const struct {
    int language, code_page;
  } known[] = {{0x1B, 437}, {0x01, 437}, {0x02, 850}, {0x64, 852}, {0x66, 865}, {0x65, 866},
               {0x26, 866}, {0xC8, 1250}, {0xC9, 1251}, {0x03, 1252}, {0x57, 1252}, {0x7B, 932}};
  for (const auto& k : known) {
    SCOPED_TRACE(k.language);
    EXPECT_EQ(code4page_of_language(k.language), k.code_page);
    EXPECT_EQ(code4page_of_language(code4language_of_page(k.code_page)), k.code_page);
  }
  EXPECT_EQ(code4language_of_page(437), 0x1B);  // the engine's default stays
  EXPECT_EQ(code4language_of_page(1252), 0x03);
  EXPECT_EQ(code4page_of_language(0), 0);       // none stated
  EXPECT_EQ(code4page_of_language(0x2A), -1);   // no byte of any code page
  EXPECT_EQ(code4page_of_language(256), -1);
  EXPECT_EQ(code4language_of_page(12345), -1);
}

TEST(CodePage, ACreateWritesTheByteItIsGivenAndEveryRewriteKeepsIt) {
  TempDir dir;
  C4CODE code;
  d4init(&code);
  const F4FIELD_INFO fields[] = {{"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"BY_NAME", "NAME", ".NOT.DELETED()", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  const std::string plain = dir.file("PLAIN"), other = dir.file("OTHER");
  D4DATA* p = d4create(&code, plain.c_str(), fields, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(d4language(p), 0x1B);
  D4DATA* t = d4create_language(&code, other.c_str(), fields, tags, 0xC9);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4language(t), 0xC9);
  // Appended deleted: in the file, out of the filtered tag.
  ASSERT_EQ(f4assign(d4field(t, "NAME"), "alive"), 0);
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(f4assign(d4field(t, "NAME"), "gone"), 0);
  ASSERT_EQ(d4append_deleted(t), 0);
  ASSERT_EQ(d4go(t, 2), 0);
  EXPECT_TRUE(d4deleted(t));
  EXPECT_EQ(d4check(t), 0);
  d4tag_select(t, d4tag(t, "BY_NAME"));
  EXPECT_EQ(d4seek(t, "gone"), D4_EOF);
  EXPECT_EQ(d4reindex(t), 0);
  EXPECT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4reccount(t), 1);
  ASSERT_EQ(d4begin(t), 0);
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4commit(t), 0);
  EXPECT_EQ(d4language(t), 0xC9);
  EXPECT_EQ(d4close_all(&code), 0);
  EXPECT_EQ(read_file(other + ".DBF")[29], '\xC9');
  EXPECT_EQ(read_file(plain + ".DBF")[29], '\x1B');

  table_test::StderrCapture err;
  EXPECT_EQ(d4create_language(&code, dir.file("BAD").c_str(), fields, nullptr, 256), nullptr);
  EXPECT_NE(err.take().find("BAD.DBF: cannot create: language driver 256 is no byte"), std::string::npos);
}

TEST(CodePage, EveryByteGoesToUTF8AndBackInEachSingleByteCodePage) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (int page : {437, 850, 852, 865, 866, 1250, 1251, 1252}) {
    SCOPED_TRACE(page);
    std::string error;
    auto codec = dbase::TextCodec::for_code_page(page, &error);
    ASSERT_NE(codec, nullptr) << error;
    EXPECT_TRUE(codec->converts());
    std::string utf8, back;
    codec->to_utf8(every, &utf8);
    dbase::TextRefusal why;
    ASSERT_TRUE(codec->from_utf8(utf8, &back, &why)) << why.offset;
    EXPECT_EQ(back, every);
  }
  std::string error;
  auto cp1252 = dbase::TextCodec::for_code_page(1252, &error);
  std::string out;
  cp1252->to_utf8("caf\xe9 \x80 \x81", &out);
  EXPECT_EQ(out, "caf\u00e9 \u20ac \x81");  // 0x81 has no character there: as it is
  dbase::TextRefusal why;
  EXPECT_FALSE(cp1252->from_utf8("ok \u0141x", &out, &why));
  EXPECT_FALSE(why.not_utf8);
  EXPECT_EQ(why.character, "\u0141");
  EXPECT_EQ(why.code_point, 0x141u);
  EXPECT_EQ(why.offset, 3u);
  // Bytes that are no UTF-8, other than those the code page leaves undefined.
  EXPECT_FALSE(cp1252->from_utf8("ab\xe9", &out, &why));
  EXPECT_TRUE(why.not_utf8);
  EXPECT_EQ(why.code_point, 0xE9u);
  EXPECT_EQ(why.offset, 2u);
  EXPECT_FALSE(cp1252->from_utf8("\xc0\xaf", &out, &why));  // an overlong "/"
  EXPECT_TRUE(why.not_utf8);
}

TEST(CodePage, CodePagesByName) {
  const struct {
    const char* name;
    const char* description;  // "" when the name names none
  } cases[] = {{"850", "code page 850"},   {"cp850", "code page 850"}, {"CP1252", "code page 1252"},
               {"utf-8", "UTF-8"},         {"UTF8", "UTF-8"},          {"windows-1250", "WINDOWS-1250"},
               {"latin1", "LATIN1"},       {"klingon", ""},            {"cp99999", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto codec = dbase::TextCodec::named(c.name, &error);
    if (*c.description == '\0') {
      EXPECT_EQ(codec, nullptr);
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_NE(codec, nullptr) << error;
      EXPECT_EQ(codec->description(), c.description);
    }
  }
  std::string error, out;
  auto utf8 = dbase::TextCodec::named("utf-8", &error);
  EXPECT_FALSE(utf8->converts());
  dbase::TextRefusal why;
  EXPECT_TRUE(utf8->from_utf8("any \xff bytes", &out, &why));
  EXPECT_EQ(out, "any \xff bytes");
}

}  // namespace
