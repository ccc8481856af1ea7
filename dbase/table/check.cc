// dbase/table/check.cc: d4check and d4check_each, which hold the files of a table
// against one another: the data file's size against its header, every memo
// reference against the memo file, and every tag against the records (its
// entries in order, one for each record its filter lets in and none for
// the others, each key equal to its expression on its record, a unique tag
// one entry a key) and against the index file (every page in a tree, a tag
// header, the file header or the free list, once; the tag table's names
// tag names, each once, and linked into a search tree by name). Each fault
// is one line. What gives no wrong answer is told too, but as a line that
// is no fault: index blocks nobody uses (a note: wasted space) and D, L or
// M columns of another width than 8, 1, 10 (a warning: readers that refuse
// such a file).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbase/format/column.h"
#include "dbase/util/bytes.h"
#include "dbase/table/current_record.h"
#include "dbase/d4.h"
#include "dbase/index/keyset.h"
#include "dbase/index/mdx.h"
#include "dbase/table/gather.h"
#include "dbase/util/parallel.h"
#include "dbase/util/progress.h"
#include "dbase/util/report.h"
#include "dbase/table/guard.h"
#include "dbase/table/read_view.h"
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
  // A line that is no fault: "note: " or "warning: " first (d4.h).
  void tell(const std::string& kind, const std::string& line) {
    sink(context, (kind + ": " + line).c_str());
  }
  void finish() {
    if (count > kMaxLines)
      sink(context, (std::to_string(count - kMaxLines) + " more faults of the kinds above").c_str());
  }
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

// A date, logical or memo column of another width than dBASE gives it reads
// right here, but some readers refuse the whole file for it.
void check_widths(D4DATA* t, Faults& f) {
  for (const F4FIELD& field : t->fields) {
    const DbfField& c = *field.field;
    const int usual = c.type == 'D' ? 8 : c.type == 'L' ? 1 : c.type == 'M' ? 10 : 0;
    if (usual == 0 || c.len == usual) continue;
    f.tell("warning", t->dbf->path() + ": column " + c.name + " is " + c.type + " of width " +
                          std::to_string(c.len) + ", not " + std::to_string(usual) +
                          ": some readers refuse such a table");
  }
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

// Tag j against `want`, the entries its records give, one slot a record
// (gathered ByRecord). A tag that holds just those is known so at once,
// each entry held against its record's slot by several threads. Any other
// has the tree's entries and the records' each sorted and walked side by
// side: only the entries that stand in one set alone are looked at
// further, so that nothing is sought record by record. The lines come in
// the order of the entries in the tree, then by record.
// Tag j's entries in the tree's order into `held`, each out of order named;
// false when the tree cannot be walked (named).
bool walk_tag(D4DATA* t, size_t j, KeySet& held, Faults& f) {
  const TagDef& def = t->index->tag(j);
  const std::string label = tag_label(t, def);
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
    return false;
  }
  return true;
}

// `held` holds, in whatever order, exactly the entries of `want` (one slot
// a record, gathered ByRecord): each entry's key is the one its record
// gives, and there are as many as the records give. REQUIRES: held's
// record numbers are distinct and each names a record. Then, sorted, the
// two are the same, one for one, and the walks side by side below find
// nothing; asked record by record, over all entries at once by several
// threads, it spares the sort of the records' entries.
bool same_as_records(const KeySet& held, const KeySet& want, size_t len, uint32_t count, unsigned threads) {
  size_t present = 0;
  for (uint32_t r = 1; r <= count; ++r) present += want.recno_at(r - 1) != 0;
  if (held.size() != present) return false;
  constexpr size_t kAhead = 16;  // the records' keys are reached all over their array
  return all_in_parallel(held.size(), threads, [&](size_t i) {
    if (i + kAhead < held.size()) __builtin_prefetch(want.key_at(held.recno(i + kAhead) - 1));
    const uint32_t r = held.recno(i);
    return want.recno_at(r - 1) != 0 && std::memcmp(held.key(i), want.key_at(r - 1), len) == 0;
  });
}

// What check_pages needs of a tag's tree, when the scan has it already.
struct TreePages {
  bool known = false;
  std::vector<uint32_t> pages;
  std::string fault;
};

// Tag j's entries into `held` as walk_tag gives them, its leaves read by
// several threads at once, and what tree_pages gives into *tree. False,
// having named nothing, unless the tree is sound, in order, and every key
// taken as it stands (no date outside the calendar): walk_tag then walks
// it, and names what it finds.
bool scan_tag(D4DATA* t, size_t j, KeySet& held, unsigned threads, TreePages* tree) {
  const TagDef& def = t->index->tag(j);
  struct Visitor : MdxFile::LeafVisitor {
    KeySet& held;
    size_t len;
    bool dates;
    Visitor(KeySet& h, size_t l, bool d) : held(h), len(l), dates(d) {}
    bool start(size_t entries) override {
      held.resize_entries(entries);
      return true;
    }
    bool leaf(size_t at, const uint8_t* items, size_t n, size_t item_len) override {
      for (size_t k = 0; k < n; ++k) {
        const uint8_t* it = items + k * item_len;
        std::span<const uint8_t> key(it + 4, len);
        long jdn = 0;
        if (dates && !date_key_day(key, &jdn)) return false;
        held.put_stored(at + k, key, get_u32(it));
      }
      return true;
    }
  } visitor(held, static_cast<size_t>(def.key_len), def.type == KeyType::Date);
  if (!t->index->scan_leaves(j, threads, visitor, &tree->pages, &tree->fault)) return false;
  // In tag order, each entry after the one before, as walk_tag asks.
  const bool in_order = all_in_parallel(held.size() > 0 ? held.size() - 1 : 0, threads, [&](size_t i) {
    const int c = held.compare(held.key(i), held.key(i + 1));
    return c < 0 || (c == 0 && held.recno(i + 1) > held.recno(i));
  });
  if (!in_order) return false;
  tree->known = true;
  return true;
}

void check_tag(D4DATA* t, size_t j, KeySet& held, KeySet& want, SortRoom& room, unsigned threads, Faults& f) {
  const TagDef& def = t->index->tag(j);
  const size_t len = static_cast<size_t>(def.key_len);
  const std::string label = tag_label(t, def);
  const uint32_t count = t->dbf->record_count();
  // In the tree's order: entries that name no record, and each record's
  // entries after its first.
  std::vector<std::pair<size_t, std::string>> lines;  // (entry in the tree's order, line)
  std::vector<char> has(count + 1, 0);
  std::vector<char> named(held.size(), 0);  // by entry in the tree's order: a line says what it is
  for (size_t i = 0; i < held.size(); ++i) {
    const uint32_t r = held.recno(i);
    if (r == 0 || r > count)
      lines.push_back({i, label + ": an entry names record " + std::to_string(r) + ", but the table has " +
                              std::to_string(count) + " records"});
    else if (has[r]++)
      lines.push_back({i, label + ": the entry of record " + std::to_string(r) + " is there twice"});
    else
      continue;
    named[i] = 1;
  }
  // The rest side by side with what the records give, key and record,
  // unless the tag holds just what they give.
  held.sort(threads, &room);
  std::vector<uint32_t> missing;
  const bool same = lines.empty() && same_as_records(held, want, len, count, threads);
  if (!same) {
    want.sort(threads, &room);
    merge_key_sets(
        held, want, /*by_recno=*/true,
        [&](size_t a) {
          const uint32_t r = held.recno(a);
          if (r == 0 || r > count) return;
          // Its record's first entry (the others are named above), unless a
          // copy of it stands beside the record's own.
          const size_t place = held.added_at(a);
          if (named[place]) return;
          if (want.recno_at(r - 1) == 0) {
            lines.push_back({place, label + ": the entry of record " + std::to_string(r) +
                                        " is one its filter leaves out"});
            return;
          }
          const uint8_t* should = want.key_at(r - 1);
          if (std::memcmp(should, held.key(a), len) == 0) return;  // its copy stands beside the record's
          lines.push_back({place, label + ": the entry of record " + std::to_string(r) + " has key " +
                                        key_text(def, std::span<const uint8_t>(held.key(a), len)) +
                                        ", but its record gives " + key_text(def, std::span<const uint8_t>(should, len))});
        },
        [&](size_t b) {
          if (!has[want.recno(b)]) missing.push_back(want.recno(b));
        },
        [](size_t, size_t) {});
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [i, line] : lines) f.add(line);
  if (!def.unique) {
    std::sort(missing.begin(), missing.end());
    for (uint32_t r : missing) f.add(label + ": record " + std::to_string(r) + " has no entry");
    return;
  }
  has = std::vector<char>();
  // A unique tag: one entry for each key its records give, whichever of
  // them it names. Holding the records' entries, it has one for each key,
  // and lacks only the lines for keys of more than one entry: none when no
  // two entries side by side share a key.
  if (same && all_in_parallel(held.size() > 0 ? held.size() - 1 : 0, threads,
                              [&](size_t i) { return held.compare(held.key(i), held.key(i + 1)) != 0; }))
    return;
  if (same) want.sort(threads, &room);
  want.keep_first_of_each_key();
  merge_key_sets(
      held, want, /*by_recno=*/false,
      [](size_t) {},  // an entry of no record's key, or one more of a key: named here and above
      [&](size_t b) {
        f.add(label + ": no entry for key " + key_text(def, std::span<const uint8_t>(want.key(b), len)) +
              " of record " + std::to_string(want.recno(b)));
      },
      [&](size_t a, size_t) {
        size_t run = 1;
        while (a + run < held.size() && held.compare(held.key(a), held.key(a + run)) == 0) ++run;
        if (run > 1)
          f.add(label + ": key " + key_text(def, std::span<const uint8_t>(held.key(a), len)) + " has " +
                std::to_string(run) + " entries, but the tag is unique");
      });
}

// `trees`: what the scans already have of each tag's tree (by tag).
void check_pages(D4DATA* t, std::vector<TreePages>& trees, Faults& f) {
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
    if (j < trees.size() && trees[j].known) {
      pages = std::move(trees[j].pages);
      fault = std::move(trees[j].fault);
    } else if (Status s = mdx.tree_pages(j, &pages, &fault); !s) {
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
  // A block nobody uses (another library that never reuses emptied nodes
  // leaves many) is space lost, not a wrong answer: one note for them all.
  uint32_t unused = 0, first = 0;
  for (uint32_t b = 0; b < blocks; ++b)
    if (!use[b] && unused++ == 0) first = 2 * b;
  if (unused > 0)
    f.tell("note", path + ": " + std::to_string(unused) + (unused == 1 ? " block" : " blocks") +
                       " (the first at page " + std::to_string(first) +
                       ") in no tag and not on the free list: space nobody uses, which gives no "
                       "wrong answer (a reindex gives it back)");
}

}  // namespace

bool is_no_fault(std::string_view line) { return line.starts_with("note: ") || line.starts_with("warning: "); }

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
  dbase::check_widths(t, f);

  const uint32_t count = t->dbf->record_count();
  const bool memos = std::any_of(t->fields.begin(), t->fields.end(),
                                 [](const F4FIELD& field) { return field.field->type == 'M'; });
  // The progress: each tag's records, and the memos' pass when there is one.
  const size_t passes = t->tags.size() + (memos ? 1 : 0);
  dbase::ProgressPacer progress = t->progress(static_cast<long>(count) * static_cast<long>(passes));
  if (memos) {
    std::vector<char> record(static_cast<size_t>(t->dbf->record_length()));
    std::string memo;
    for (uint32_t r = 1; r <= count; ++r) {
      if (progress.stop(static_cast<long>(r - 1))) return D4_INTERRUPTED;
      if (Status s = t->dbf->read_record(r, record); !s) return dbase::failed(s);
      dbase::check_memos(t, record, static_cast<long>(r), f, &memo);
    }
  }
  // A tag at a time: its tree's entries read, then its records' entries
  // made, one slot a record, each by several threads (a tree that is not
  // sound is walked by this thread while the others make the entries);
  // then the two are held against each other. The progress callback is
  // asked between tags only, as it may move in the table, and so in the
  // index the walk reads.
  std::vector<dbase::TreePages> trees;  // by tag, what check_pages needs
  if (t->index && !t->tags.empty()) {
    dbase::RecordSource source;
    source.path = t->dbf->path();
    // A batch's changes held in memory are read through its own open.
    if (t->staging) source.through = &t->dbf->file();
    source.header_length = static_cast<uint64_t>(t->dbf->header_length());
    source.record_length = static_cast<size_t>(t->dbf->record_length());
    source.count = count;
    source.columns = dbase::layout_of(t->dbf->fields());
    const unsigned threads = dbase::threads_for(count);
    dbase::SortRoom room;
    dbase::KeySet want(t->index->tag(0)), held(t->index->tag(0));
    trees.resize(t->tags.size());
    for (size_t j = 0; j < t->tags.size(); ++j) {
      const long base = static_cast<long>(count) * static_cast<long>(j + (memos ? 1 : 0));
      if (progress.stop(base)) return D4_INTERRUPTED;
      bool stopped = false, walked = false;
      Status gathered;
      const dbase::TagDef& def = t->index->tag(j);
      want.retarget(def);
      held.retarget(def);
      // A sound tree's leaves are read by all the threads, then the
      // records' entries made by all of them; any other tree is walked
      // on this thread while the others make the entries.
      auto make = [&] {
        gathered = dbase::gather_tag(source, def, nullptr, &want, &room, &stopped, dbase::Gathered::ByRecord);
      };
      if ((walked = dbase::scan_tag(t, j, held, threads, &trees[j]))) {
        make();
      } else {
        held.retarget(def);
        dbase::run_in_parallel(2, [&](size_t p) {
          if (p == 0) walked = dbase::walk_tag(t, j, held, f);
          else make();
        });
      }
      if (!gathered) return dbase::failed(gathered);
      if (walked) dbase::check_tag(t, j, held, want, room, threads, f);
    }
  }
  if (progress.stop(static_cast<long>(count) * static_cast<long>(passes))) return D4_INTERRUPTED;
  if (t->index) dbase::check_pages(t, trees, f);
  f.finish();
  return f.count > 0 ? D4_FAULT : 0;
}

static int d4check_body(D4DATA* t) {
  struct First {
    std::string line;
    static void take(void* context, const char* line) {
      auto* self = static_cast<First*>(context);
      if (dbase::is_no_fault(line)) return;
      if (self->line.empty()) self->line = line;
    }
  } first;
  int r = d4check_each(t, &First::take, &first);
  if (r == D4_FAULT) dbase::report(first.line);
  return r;
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h).
int d4check_each(D4DATA* t, void (*fault)(void* context, const char* line), void* context) {
  return dbase::guard(t, D4_ERROR, [&] {
    // The check holds the files against each other: it reads one state of
    // them, whatever other programs are doing, and names its faults only
    // once it knows that.
    std::vector<std::string> faults;
    auto keep = [](void* c, const char* line) { static_cast<std::vector<std::string>*>(c)->emplace_back(line); };
    const int r = dbase::read_whole(
        t, [&] { return d4check_each_body(t, keep, &faults); }, [&] { faults.clear(); });
    if (fault != nullptr)
      for (const std::string& line : faults) fault(context, line.c_str());
    return r;
  });
}
int d4check(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4check_body(t); });
}
