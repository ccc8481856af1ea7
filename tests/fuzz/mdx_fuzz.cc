// tests/fuzz/mdx_fuzz.cc: libFuzzer target for the production index. Each
// input becomes an .MDX file in a private temporary directory; the index is
// opened, every tag walked, a few keys sought and inserted (enough to split
// nodes), and the file flushed and closed. Whatever the bytes, the engine
// must neither crash, hang, nor read or write outside its buffers.
//
// Input layout: byte 0 is a flag byte. With bit 0 set, the rest of the input
// is the whole file. With bit 0 clear, the rest is a list of 4-byte patches
// (a 3-byte little-endian offset, taken modulo the file size, and the byte to
// store there) over a sound file built at start-up: three tags (character,
// descending numeric, unique date) whose character tree is three levels
// deep, so that small changes reach node pointers, counts and headers.
//
// The same bytes are then given to the engine as the production index of a
// sound table (FUZZ.DBF, whose columns the base file's tags are keyed on):
// the table is opened, sought through every tag and appended to, so that the
// tag expressions read from the file and the engine's use of the index are
// exercised too.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dbase/index/keys.h"
#include "dbase/index/mdx.h"
#include "dbase/util/report.h"

namespace {

std::string g_dir;   // private to this process; removed at exit
std::string g_path;  // the input's file
std::string g_base;  // the sound file patches apply to

void remove_files() {
  ::unlink(g_path.c_str());
  ::unlink((g_dir + "/FUZZ.DBF").c_str());
  ::unlink((g_dir + "/BASE.MDX").c_str());
  ::rmdir(g_dir.c_str());
}

void write_bytes(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

std::vector<uint8_t> char_key(unsigned i, size_t len) {
  std::string text = "NAME" + std::to_string(i * 7919 % 100000);
  text.resize(len, ' ');
  return std::vector<uint8_t>(text.begin(), text.end());
}
std::vector<uint8_t> num_key(double v) {
  std::array<uint8_t, dbase::kNumericKeyLen> k{};
  dbase::encode_numeric_key(v, k);
  return std::vector<uint8_t>(k.begin(), k.end());
}
std::vector<uint8_t> date_key(long jdn) {
  std::array<uint8_t, dbase::kDateKeyLen> k{};
  dbase::encode_date_key(jdn, k);
  return std::vector<uint8_t>(k.begin(), k.end());
}

// A key of tag `def` made from `i`.
std::vector<uint8_t> key_for(const dbase::TagDef& def, unsigned i) {
  switch (def.type) {
    case dbase::KeyType::Numeric: return num_key(static_cast<double>(i % 300) - 150.25);
    case dbase::KeyType::Date: return date_key(2415021 + static_cast<long>(i % 90) * 37);
    case dbase::KeyType::Character: break;
  }
  return char_key(i, static_cast<size_t>(def.key_len));
}

std::string build_base(const std::string& path) {
  dbase::TagDef name;
  name.name = "NAME";
  name.expression = "NAME";
  name.key_len = 40;  // 22 keys a node: 600 keys make three levels
  name.bare_field = true;
  dbase::TagDef amount;
  amount.name = "AMT_D";
  amount.expression = "AMT";
  amount.type = dbase::KeyType::Numeric;
  amount.key_len = dbase::kNumericKeyLen;
  amount.descending = true;
  dbase::TagDef born;
  born.name = "BORN_U";
  born.expression = "BORN";
  born.filter = ".NOT.DELETED()";
  born.type = dbase::KeyType::Date;
  born.key_len = dbase::kDateKeyLen;
  born.unique = true;
  const dbase::TagDef tags[] = {name, amount, born};
  dbase::Status status;
  auto file = dbase::MdxFile::create(path, "FUZZ", tags, &status);
  if (!file) std::abort();
  for (unsigned r = 1; r <= 600; ++r) {
    for (size_t t = 0; t < 3; ++t) {
      if (t > 0 && r > 150) continue;
      if (!file->insert(t, key_for(tags[t], r), r).ok()) std::abort();
    }
  }
  if (!file->close().ok()) std::abort();
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table with the columns the base file's tags are keyed on, a few records,
// and the production-index flag set.
void build_table() {
  C4CODE code;
  d4init(&code);
  const F4FIELD_INFO fields[] = {
      {"NAME", 'C', 40, 0}, {"AMT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  std::string table = g_dir + "/TABLE";
  D4DATA* t = d4create(&code, table.c_str(), fields, nullptr);
  if (t == nullptr) std::abort();
  for (int i = 0; i < 5; ++i) {
    f4assign(d4field(t, "NAME"), ("NAME" + std::to_string(i * 7919 % 100000)).c_str());
    f4assign_int(d4field(t, "AMT"), i - 2);
    f4assign(d4field(t, "BORN"), "20010203");
    if (d4append(t) != 0) std::abort();
  }
  if (d4close(t) != 0) std::abort();
  std::ifstream in(table + ".DBF", std::ios::binary);
  std::string dbf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  dbf[28] = 1;
  write_bytes(g_dir + "/FUZZ.DBF", dbf.data(), dbf.size());
  ::unlink((table + ".DBF").c_str());
}

// Opens FUZZ.DBF with the input as its index, seeks through every tag the
// engine finds, appends a record and closes.
void use_through_engine() {
  C4CODE code;
  d4init(&code);
  std::string table = g_dir + "/FUZZ";
  D4DATA* t = d4open(&code, table.c_str());
  if (t == nullptr) return;
  const char* names[] = {"NAME", "AMT_D", "BORN_U", "TAG4", "X"};
  for (const char* name : names) {
    TAG4* tag = d4tag(t, name);
    if (tag == nullptr) continue;
    d4tag_select(t, tag);
    d4seek(t, "NAME7919");
    d4seek(t, "-1.25");
    d4seek(t, "20010203");
    d4seek(t, "");
  }
  f4assign(d4field(t, "NAME"), "NAME0");
  f4assign(d4field(t, "AMT"), "3.5");
  d4append(t);
  d4close_all(&code);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/zemta-mdx-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  g_dir = dir;
  g_path = g_dir + "/FUZZ.MDX";
  g_base = build_base(g_dir + "/BASE.MDX");
  build_table();
  std::atexit(remove_files);
  dbase::set_report_sink([](const std::string&) {});  // damaged files are the point
  return 0;
}

// Writes the index file the input stands for.
void write_input(const uint8_t* data, size_t size) {
  if ((data[0] & 1) != 0) {
    write_bytes(g_path, reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    std::string file = g_base;
    for (size_t i = 1; i + 4 <= size; i += 4) {
      size_t off = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % file.size();
      file[off] = static_cast<char>(data[i + 3]);
    }
    write_bytes(g_path, file.data(), file.size());
  }
}

void use_directly();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  write_input(data, size);
  use_directly();
  write_input(data, size);  // the direct use changed the file
  use_through_engine();
  return 0;
}

// Opens the index itself, walks, seeks and inserts in every tag.
void use_directly() {
  dbase::Status status;
  auto index = dbase::MdxFile::open(g_path, &status);
  if (!index) return;
  for (size_t t = 0; t < index->tag_count(); ++t) {
    const dbase::TagDef def = index->tag(t);
    std::vector<uint8_t> first;
    size_t entries = 0;
    dbase::Status walked = index->walk(t, [&](std::span<const uint8_t> key, uint32_t) {
      if (entries++ == 0) first.assign(key.begin(), key.end());
    });
    (void)walked;
    index->seek(t, first, &status);
    for (unsigned i = 0; i < 4; ++i) index->seek(t, key_for(def, i * 131), &status);
    if (def.type == dbase::KeyType::Character) {
      std::vector<uint8_t> prefix(first.begin(), first.begin() + static_cast<long>(first.size() / 2));
      index->seek(t, prefix, &status);
    }
    // Enough new keys, all in one place, to split a leaf and its parent.
    for (unsigned i = 0; i < 48; ++i) {
      if (!index->insert(t, key_for(def, 5 + (i % 2)), 1000 + i).ok()) break;
    }
    index->seek(t, key_for(def, 5), &status);
  }
  (void)index->close();
}
