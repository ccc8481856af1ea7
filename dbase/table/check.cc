// dbase/table/check.cc: d4check and d4check_each, which hold the files of a table
// against one another: the data file's size against its header, every memo
// reference against the memo file, and every tag against the records (its
// entries in order, one for each record its filter lets in and none for
// the others, each key equal to its expression on its record, a unique tag
// one entry a key) and against the index file (every page in a tree, a tag
// header, the file header or the free list, once; the tag table's names
// tag names, each once, and linked into a search tree by name). Each fault
// is one line.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbase/format/column.h"
#include "dbase/table/current_record.h"
#include "dbase/d4.h"
#include "dbase/index/keyset.h"
#include "dbase/index/mdx.h"
#include "dbase/util/progress.h"
#include "dbase/util/report.h"
#include "dbase/table/guard.h"
#include "dbase/table/table.h"
#include "dbase/table/tags.h"
#include "dos/path.h"

namespace dbase {
namespace {

// Past this many lines, the rest are counted in one last line: a table a
// foreign writer filled has a fault for every record it added.
constexpr long kMaxLines = 200;

struct Faults {
  void (*sink)(void*, const char*);
  void* context;
  long count = 0;
  void add(const std::string& line) {
    if (++count <= kMaxLines) sink(context, line.c_str());
  }
  void finish() {
    if (count > kMaxLines)
      sink(context, (std::to_string(count - kMaxLines) + " more faults of the kinds above").c_str());
  }
};

// What one tag should hold, record by record.
struct Expected {
  std::vector<uint8_t> keys;  // key_len bytes per record
  std::vector<char> in;       // 1 when the filter lets the record in
};

void check_size(D4DATA* t, Faults& f) {
  if (std::string past = past_the_count(t); !past.empty()) f.add(past);
}

// An index file beside a table whose header says it has none: nobody keeps
// its tags, so a program that opens it anyway reads stale ones.
void check_stray_index(D4DATA* t, Faults& f) {
  if (t->dbf->production_index()) return;
  std::optional<std::string> mdx = dos::find_existing(t->name + ".MDX");
  if (!mdx) return;
  f.add(*mdx + ": an index beside " + t->dbf->path() +
        ", whose header says it has none: its tags follow no change (remove it)");
}

void check_memos(D4DATA* t, std::span<const char> record, long recno, Faults& f, std::string* text) {
  for (const F4FIELD& field : t->fields) {
    if (field.field->type != 'M') continue;
    std::span<const char> column = record.subspan(static_cast<size_t>(field.field->offset),
                                                  static_cast<size_t>(field.field->len));
    std::string where = t->dbf->path() + ": record " + std::to_string(recno) + ", column " + field.field->name;
    uint32_t block = 0;
    if (!read_memo_block(column, &block)) {
      f.add(where + ": memo reference \"" + shown(std::string_view(column.data(), column.size())) +
            "\" is not a block number");
      continue;
    }
    if (block == 0) continue;
    if (!t->dbt) {
      f.add(where + ": names memo block " + std::to_string(block) + ", but the table has no memo file");
      continue;
    }
    if (Status s = t->dbt->read(block, text); !s) f.add(where + ": " + s.message());
  }
}

std::string tag_label(D4DATA* t, const TagDef& def) {
  return (t->index ? t->index->path() : t->dbf->path()) + ": tag " + def.name;
}

void check_tag(D4DATA* t, size_t j, const Expected& want, Faults& f) {
  const TagDef& def = t->index->tag(j);
  const size_t len = static_cast<size_t>(def.key_len);
  const std::string label = tag_label(t, def);
  const uint32_t count = t->dbf->record_count();
  KeySet held(def);
  std::vector<uint8_t> prev;
  uint32_t prev_recno = 0;
  std::array<uint8_t, kDateKeyLen> blank_date{};
  encode_date_key(0, blank_date);
  long at = 0;
  Status s = t->index->walk(j, [&](std::span<const uint8_t> key, uint32_t recno) {
    ++at;
    if (!prev.empty()) {
      int c = held.compare(prev.data(), key.data());
      if (c > 0 || (c == 0 && recno <= prev_recno))
        f.add(label + ": entry " + std::to_string(at) + " (record " + std::to_string(recno) + ", key " +
              key_text(def, key) + ") stands out of order");
    }
    prev.assign(key.begin(), key.end());
    prev_recno = recno;
    // Every key outside the calendar is the blank date, which the records
    // give as ours: compared as that, a table another engine keyed is sound.
    long jdn = 0;
    if (def.type == KeyType::Date && !date_key_day(key, &jdn))
      held.add_stored(blank_date, recno);
    else
      held.add_stored(key, recno);
  });
  if (!s) {
    f.add(s.message());
    return;
  }
  // Each entry against its record.
  std::vector<char> has(count + 1, 0);
  for (size_t i = 0; i < held.size(); ++i) {
    uint32_t r = held.recno(i);
    std::string entry = label + ": the entry of record " + std::to_string(r);
    if (r == 0 || r > count) {
      f.add(label + ": an entry names record " + std::to_string(r) + ", but the table has " +
            std::to_string(count) + " records");
      continue;
    }
    if (has[r]++) {
      f.add(entry + " is there twice");
      continue;
    }
    if (!want.in[r - 1]) {
      f.add(entry + " is one its filter leaves out");
      continue;
    }
    const uint8_t* should = want.keys.data() + (r - 1) * len;
    if (std::memcmp(should, held.key(i), len) != 0)
      f.add(entry + " has key " + key_text(def, std::span<const uint8_t>(held.key(i), len)) +
            ", but its record gives " + key_text(def, std::span<const uint8_t>(should, len)));
  }
  if (!def.unique) {
    for (uint32_t r = 1; r <= count; ++r)
      if (want.in[r - 1] && !has[r]) f.add(label + ": record " + std::to_string(r) + " has no entry");
    return;
  }
  // A unique tag: one entry for each key its records give, whichever of
  // them it names.
  KeySet should(def);
  for (uint32_t r = 1; r <= count; ++r)
    if (want.in[r - 1]) should.add_stored(std::span<const uint8_t>(want.keys.data() + (r - 1) * len, len), r);
  should.sort();
  should.keep_first_of_each_key();
  held.sort();
  merge_key_sets(
      held, should, /*by_recno=*/false,
      [](size_t) {},  // an entry of no record's key, or one more of a key: named here and above
      [&](size_t b) {
        f.add(label + ": no entry for key " + key_text(def, std::span<const uint8_t>(should.key(b), len)) +
              " of record " + std::to_string(should.recno(b)));
      },
      [&](size_t a, size_t) {
        size_t run = 1;
        while (a + run < held.size() && held.compare(held.key(a), held.key(a + run)) == 0) ++run;
        if (run > 1)
          f.add(label + ": key " + key_text(def, std::span<const uint8_t>(held.key(a), len)) + " has " +
                std::to_string(run) + " entries, but the tag is unique");
      });
}

void check_pages(D4DATA* t, Faults& f) {
  MdxFile& mdx = *t->index;
  const std::string& path = mdx.path();
  std::vector<std::string> lines;
  mdx.tag_table_faults(&lines);
  for (const std::string& line : lines) f.add(line);
  uint32_t blocks = mdx.file_pages() / 2;
  // Each block's first user, as what the block is to it (0: none yet).
  std::vector<std::string> users;
  std::vector<uint32_t> use(blocks, 0);
  auto mark = [&](uint32_t page, uint32_t user) {
    uint32_t b = page / 2;
    if (b >= blocks) {
      f.add(path + ": page " + std::to_string(page) + " is " + users[user - 1] + ", past the pages the header counts");
      return;
    }
    if (use[b] != 0) {
      f.add(path + ": page " + std::to_string(page) + " is " + users[use[b] - 1] + " and " + users[user - 1]);
      return;
    }
    use[b] = user;
  };
  auto user = [&](std::string what) {
    users.push_back(std::move(what));
    return static_cast<uint32_t>(users.size());
  };
  mark(0, user("part of the file header"));
  mark(2, user("part of the tag table"));
  for (size_t j = 0; j < mdx.tag_count(); ++j) {
    const std::string tag = "tag " + mdx.tag(j).name;
    mark(mdx.tag_header_page(j), user(tag + "'s header"));
    std::vector<uint32_t> pages;
    std::string fault;
    if (Status s = mdx.tree_pages(j, &pages, &fault); !s) {
      f.add(s.message());
      continue;
    }
    if (!fault.empty()) f.add(path + ": " + fault);
    const uint32_t in_tree = user("in " + tag);
    for (uint32_t p : pages) mark(p, in_tree);
  }
  std::vector<uint32_t> free_pages;
  if (Status s = mdx.free_pages(&free_pages); !s) f.add(s.message());
  const uint32_t free = user("on the free list");
  for (uint32_t p : free_pages) mark(p, free);
  for (uint32_t b = 0; b < blocks; ++b)
    if (!use[b]) f.add(path + ": page " + std::to_string(2 * b) + " is in no tag and not on the free list");
}

}  // namespace
}  // namespace dbase

using dbase::Status;

static int d4check_each_body(D4DATA* t, void (*fault)(void* context, const char* line), void* context) {
  if (t == nullptr || fault == nullptr) return D4_ERROR;
  // What is checked is the files: the table's own pending writes first.
  if (int r = d4flush(t); r != 0) return r == D4_UNIQUE ? D4_ERROR : r;
  if (int r = dbase::settle_deferred(t); r != 0) return r == D4_UNIQUE ? D4_ERROR : r;
  dbase::Faults f{fault, context};
  dbase::check_size(t, f);
  dbase::check_stray_index(t, f);

  const uint32_t count = t->dbf->record_count();
  std::vector<dbase::Expected> want(t->tags.size());
  for (size_t j = 0; j < want.size(); ++j) {
    want[j].keys.resize(static_cast<size_t>(count) * static_cast<size_t>(t->index->tag(j).key_len));
    want[j].in.resize(count);
  }
  std::vector<char> record(static_cast<size_t>(t->dbf->record_length()));
  std::string memo;
  dbase::ProgressPacer progress = t->progress(static_cast<long>(count));
  for (uint32_t r = 1; r <= count; ++r) {
    if (progress.stop(static_cast<long>(r - 1))) return D4_INTERRUPTED;
    if (Status s = t->dbf->read_record(r, record); !s) return dbase::failed(s);
    dbase::check_memos(t, record, static_cast<long>(r), f, &memo);
    for (size_t j = 0; j < want.size(); ++j) {
      bool in = dbase::key_of(t, j, record, static_cast<long>(r));
      want[j].in[r - 1] = in;
      if (in) {
        const std::vector<uint8_t>& key = t->tags[j].compiled.bytes;
        std::copy(key.begin(), key.end(), want[j].keys.begin() + static_cast<std::ptrdiff_t>((r - 1) * key.size()));
      }
    }
  }
  if (progress.stop(static_cast<long>(count))) return D4_INTERRUPTED;
  for (size_t j = 0; j < want.size(); ++j) {
    dbase::check_tag(t, j, want[j], f);
    want[j] = dbase::Expected{};  // its memory goes before the next tag's check
  }
  if (t->index) dbase::check_pages(t, f);
  f.finish();
  return f.count > 0 ? D4_FAULT : 0;
}

static int d4check_body(D4DATA* t) {
  struct First {
    std::string line;
    static void take(void* context, const char* line) {
      auto* self = static_cast<First*>(context);
      if (self->line.empty()) self->line = line;
    }
  } first;
  int r = d4check_each(t, &First::take, &first);
  if (r == D4_FAULT) dbase::report(first.line);
  return r;
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h).
int d4check_each(D4DATA* t, void (*fault)(void* context, const char* line), void* context) {
  return dbase::guard(t, D4_ERROR, [&] { return d4check_each_body(t, fault, context); });
}
int d4check(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4check_body(t); });
}
