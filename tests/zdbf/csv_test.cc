// tests/zdbf/csv_test.cc: the CSV reader and writer that import and export
// rest on. The reader must give back exactly the values a file holds (quotes,
// commas and line breaks inside values, CRLF or LF, values longer than its
// block) and stop at the first malformed line with that line's number; read
// ahead on a thread (the row feed), it must give the same, record by
// record; what the writer writes must read back as the same values,
// whatever bytes they hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zdbf/csv_reader.h"
#include "zdbf/csv_writer.h"
#include "zdbf/row_feed.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// A FILE over a copy of `bytes`, closed by the guard.
struct MemFile {
  explicit MemFile(const std::string& bytes) : data(bytes) {
    f = data.empty() ? std::tmpfile() : fmemopen(data.data(), data.size(), "rb");
  }
  ~MemFile() { std::fclose(f); }
  std::string data;
  std::FILE* f;
};

struct Parsed {
  Records records;
  std::vector<long> lines;
  std::string error;  // "" when the whole input read
};

Parsed parse(const std::string& bytes) {
  MemFile file(bytes);
  zdbf::CsvReader reader(file.f);
  Parsed p;
  std::vector<std::string> fields;
  for (;;) {
    auto r = reader.next(fields);
    if (r == zdbf::CsvReader::Result::End) break;
    if (r == zdbf::CsvReader::Result::Error) {
      p.error = reader.message();
      break;
    }
    p.records.push_back(fields);
    p.lines.push_back(reader.line());
  }
  return p;
}

std::string write(const Records& records) {
  std::FILE* f = std::tmpfile();
  {
    zdbf::CsvWriter w(f);
    for (const auto& r : records) {
      for (const auto& v : r) w.field(v);
      w.end_record();
    }
    EXPECT_TRUE(w.flush());
  }
  std::string out;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(CsvReader, ReadsTheValuesAFileHolds) {
  struct Case {
    const char* name;
    std::string input;
    Records records;
    std::vector<long> lines;
  };
  const Case cases[] = {
      {"CRLF", "A,B\r\n1,2\r\n", {{"A", "B"}, {"1", "2"}}, {1, 2}},
      {"LF and no final line end", "A,B\n1,2", {{"A", "B"}, {"1", "2"}}, {1, 2}},
      {"CR at the very end", "A\r", {{"A"}}, {1}},
      {"empty values", ",x,\n", {{"", "x", ""}}, {1}},
      {"empty lines carry no record", "\n\r\nA\n\n\nB\n\n", {{"A"}, {"B"}}, {3, 6}},
      {"quoted comma, quote, CR and LF", "\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\"\nN\n",
       {{"a,b", "say \"hi\"", "x\r\ny"}, {"N"}}, {1, 3}},
      {"quoted empty value", "\"\",\"\"\n", {{"", ""}}, {1}},
      {"blanks kept", " a , b \n", {{" a ", " b "}}, {1}},
      {"byte order mark dropped", "\xEF\xBB\xBFNAME\nx\n", {{"NAME"}, {"x"}}, {1, 2}},
      {"a lone 0xEF is data", "\xEF,\xC3\xA9\n", {{"\xEF", "\xC3\xA9"}}, {1}},
      {"NUL bytes kept", std::string("a\0b,\"c\0\"\n", 9), {{std::string("a\0b", 3), std::string("c\0", 2)}}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.input);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.records, c.records);
    EXPECT_EQ(p.lines, c.lines);
  }
}

TEST(CsvReader, StopsAtTheFirstMalformedLineNamingIt) {
  struct Case {
    std::string input;
    size_t records_before;
    std::string error;
  };
  const Case cases[] = {
      {"A,B\n1,x\"y\n", 1, "line 2: quote inside a value that does not begin with one"},
      {"A\n\"ab\"c\n", 1, "line 2: unexpected character after a closing quote"},
      {"A\n\"one\ntwo\nthree", 1, "line 2: quoted value not closed by the end of the file"},
      {"A\rB\n", 0, "line 1: carriage return outside a quoted value"},
      {"A\n\r\r\n", 1, "line 2: carriage return outside a quoted value"},
      {"\"x\ny\",1\n\"", 1, "line 3: quoted value not closed by the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Parsed p = parse(c.input);
    EXPECT_EQ(p.records.size(), c.records_before);
    EXPECT_EQ(p.error, c.error);
  }
}

// Values and quotes that straddle the reader's 64 KB block.
TEST(CsvReader, ValuesLongerThanItsBlock) {
  std::string big(200000, 'x');
  for (size_t i = 65530; i < 65545; i += 3) big[i] = '"';
  std::string quoted;
  for (char c : big) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    std::string plain(65536 - shift, 'p');
    Parsed p = parse(plain + ",\"" + quoted + "\"\nlast\n");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.records.size(), 2u);
    EXPECT_EQ(p.records[0][0], plain);
    EXPECT_EQ(p.records[0][1], big);
    EXPECT_EQ(p.records[1], std::vector<std::string>{"last"});
    EXPECT_EQ(p.lines[1], 2);
  }
}

// What a feed hands on, record by record, up to the result that ends it.
struct Fed {
  Records records;
  std::vector<long> lines;
  std::vector<long long> offsets;
  zdbf::CsvReader::Result last = zdbf::CsvReader::Result::Record;
  std::string message;
  bool operator==(const Fed&) const = default;
};

Fed feed(const std::string& bytes, bool ahead, size_t batch_rows) {
  MemFile file(bytes);
  zdbf::CsvReader reader(file.f);
  zdbf::RowFeed rows(reader, ahead, batch_rows);
  Fed f;
  for (;;) {
    f.last = rows.next();
    if (f.last != zdbf::CsvReader::Result::Record) break;
    f.records.push_back(rows.row());
    f.lines.push_back(rows.line());
    f.offsets.push_back(rows.offset());
  }
  if (f.last == zdbf::CsvReader::Result::Error) f.message = rows.message();
  return f;
}

// Read ahead in batches of any size, the records, their lines and offsets,
// and the end or the first error are those the reader gives as asked.
TEST(RowFeed, ReadAheadGivesWhatTheReaderGives) {
  std::mt19937 random(20261221);
  std::string many = "A,B\n";
  for (int r = 0; r < 5000; ++r)
    many += std::to_string(r) + (random() % 50 == 0 ? ",\"two\nlines\"\n" : random() % 40 == 0 ? "\n\n" : ",x\r\n");
  const std::string inputs[] = {
      "",
      "A,B\n1,2",
      "\n\r\nA\n\n\nB\n\n",
      "\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\"\nN\n",
      "A,B\n1,x\"y\n",
      "A\n\"one\ntwo\nthree",
      many,
      many + "1,x\"y\n" + many,
      many + "\"never closed\n",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    const Fed asked = feed(input, false, 0);
    for (size_t batch : {size_t{1}, size_t{2}, size_t{7}, zdbf::RowFeed::kBatchRows}) {
      SCOPED_TRACE(batch);
      EXPECT_TRUE(feed(input, true, batch) == asked);
    }
  }
}

// A feed that goes before its input's end stops its thread, wherever the
// reading stands.
TEST(RowFeed, GoesBeforeTheEnd) {
  std::string many;
  for (int r = 0; r < 200000; ++r) many += std::to_string(r) + ",value\n";
  for (int taken : {0, 1, 5000, 100000}) {
    MemFile file(many);
    zdbf::CsvReader reader(file.f);
    zdbf::RowFeed rows(reader, true, 64);
    for (int i = 0; i < taken; ++i) {
      ASSERT_EQ(rows.next(), zdbf::CsvReader::Result::Record);
      ASSERT_EQ(rows.row()[0], std::to_string(i));
    }
  }
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(write({{"NAME", "N"}, {"plain", "1.5"}, {"a,b", "say \"hi\""}, {"two\nlines", " pad"},
                   {"", ""}, {""}}),
            "NAME,N\r\nplain,1.5\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n\"two\nlines\",\" pad\"\r\n"
            ",\r\n\"\"\r\n");
}

// Whatever bytes the values hold, they read back as written.
TEST(CsvWriter, EveryValueReadsBackAsWritten) {
  std::mt19937 random(20261220);
  const std::string alphabet = std::string("ab ,\"\r\n\xEF\xBB\xBF\xFF", 12) + std::string(1, '\0');
  Records records;
  for (int r = 0; r < 2000; ++r) {
    std::vector<std::string> fields(1 + random() % 4);
    for (auto& f : fields) {
      const size_t len = random() % 3 == 0 ? 0 : random() % 20;
      for (size_t i = 0; i < len; ++i) f += alphabet[random() % alphabet.size()];
    }
    records.push_back(fields);
  }
  Parsed p = parse(write(records));
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.records, records);
}

// A large value of a field handed on comes in pieces that end on whole
// UTF-8 characters and join into the value, quoted or not; the field then
// holds the last part; other fields, and small values, stay whole. A sink
// that says stop stops the reading.
TEST(CsvReader, HandsLargeValuesOnInPiecesOfWholeCharacters) {
  std::string big;  // characters of one to four bytes, quotes, commas, line ends
  std::mt19937 random(7);
  const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", ",", "\"", "\r\n"};
  while (big.size() < 5000) big += pieces[random() % 7];
  std::string quoted = "\"";
  for (char c : big) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += "\"";
  std::string plain_big;
  while (plain_big.size() < 5000) plain_big += pieces[random() % 4];
  for (size_t piece : {size_t{5}, size_t{64}, size_t{1000}}) {
    SCOPED_TRACE(piece);
    MemFile file("K,V,W\nr1," + quoted + ",small\nr2," + plain_big + "," + plain_big + "\nr3,tiny,x\n");
    zdbf::CsvReader reader(file.f);
    std::vector<std::string> got(3);
    reader.hand_on({false, true}, piece, [&](size_t field, std::string_view part) {
      EXPECT_EQ(field, 1u);
      EXPECT_GE(part.size(), piece - 3);
      got[field] += part;
      return true;
    });
    std::vector<std::string> fields;
    const std::vector<std::string> expected[] = {
        {"K", "V", "W"}, {"r1", big, "small"}, {"r2", plain_big, plain_big}, {"r3", "tiny", "x"}};
    for (const auto& want : expected) {
      got.assign(3, "");
      ASSERT_EQ(reader.next(fields), zdbf::CsvReader::Result::Record);
      ASSERT_EQ(fields.size(), 3u);
      EXPECT_EQ(reader.handed(1), want[1].size() >= piece);
      EXPECT_FALSE(reader.handed(2));
      // Each piece ends before a character's first byte or at the value's end.
      EXPECT_EQ(got[1] + fields[1], want[1]);
      if (!got[1].empty()) {
        const unsigned char after = static_cast<unsigned char>(want[1][got[1].size()]);
        EXPECT_NE(after & 0xC0, 0x80);
      }
      EXPECT_EQ(fields[0], want[0]);
      EXPECT_EQ(fields[2], want[2]);
    }
    EXPECT_EQ(reader.next(fields), zdbf::CsvReader::Result::End);
  }
  MemFile file("K,V\nr1," + plain_big + "\nr2,b\n");
  zdbf::CsvReader reader(file.f);
  reader.hand_on({false, true}, 100, [](size_t, std::string_view) { return false; });
  std::vector<std::string> fields;
  EXPECT_EQ(reader.next(fields), zdbf::CsvReader::Result::Record);  // the header's names are small
  EXPECT_EQ(reader.next(fields), zdbf::CsvReader::Result::Stopped);
}

}  // namespace
