// dbase/table/journal.cc: the journal file of a change written in place, its
// write order and its roll-back (see journal.h; the layout is FORMAT.md 6.1).
#include "dbase/table/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "dbase/format/dbf.h"
#include "dbase/table/company.h"
#include "dbase/table/data_stamp.h"
#include "dbase/util/bytes.h"
#include "dbase/util/lock.h"
#include "dbase/util/report.h"
#include "dbase/util/switch.h"
#include "dos/path.h"

namespace dbase {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalSuffix = ".jnl~";
constexpr char kMagic[8] = {'Z', 'J', 'N', 'L', 1, 0, 0, 0};  // the name and the layout's version
constexpr char kTrailer[4] = {'Z', 'E', 'N', 'D'};
constexpr size_t kFixedHeader = 24;  // magic, header length, run count, journal length
constexpr size_t kRunHeader = 20;    // slot, 3 zeros, offset, length, checksum
constexpr size_t kTrailerSize = 8;   // "ZEND", checksum of all before it
constexpr int kSlots = 3;

// CRC-32 (the polynomial of zip and Ethernet, reflected, 0xEDB88320).
uint32_t crc32(const char* p, size_t n, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ static_cast<uint8_t>(p[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put_u64(char* p, uint64_t v) {
  put_u32(p, static_cast<uint32_t>(v));
  put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t get_u64(const char* p) { return uint64_t{get_u32(p)} | uint64_t{get_u32(p + 4)} << 32; }

// Bytes of one file as they were before the change.
struct Run {
  int slot = 0;
  uint64_t offset = 0;
  std::vector<char> bytes;
};

// What a journal holds: per slot, whether the table has that file, its
// plain name in the table's directory and its size before the change; the
// runs of old bytes.
struct Journal {
  std::array<bool, kSlots> present{};
  std::array<std::string, kSlots> names;
  std::array<uint64_t, kSlots> sizes{};
  std::vector<Run> runs;
};

std::string encode(const Journal& j) {
  std::string out(kFixedHeader, '\0');
  for (int s = 0; s < kSlots; ++s) {
    char slot[11];
    put_u64(slot, j.sizes[static_cast<size_t>(s)]);
    slot[8] = j.present[static_cast<size_t>(s)] ? 1 : 0;
    put_u16(slot + 9, static_cast<uint32_t>(j.names[static_cast<size_t>(s)].size()));
    out.append(slot, sizeof slot);
    out += j.names[static_cast<size_t>(s)];
  }
  out.resize(out.size() + 4);  // the header's checksum
  const size_t header_length = out.size();
  std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
  put_u32(out.data() + 8, static_cast<uint32_t>(header_length));
  put_u32(out.data() + 12, static_cast<uint32_t>(j.runs.size()));
  size_t total = header_length + kTrailerSize;
  for (const Run& r : j.runs) total += kRunHeader + r.bytes.size();
  put_u64(out.data() + 16, total);
  put_u32(out.data() + header_length - 4, crc32(out.data(), header_length - 4));
  for (const Run& r : j.runs) {
    char head[kRunHeader] = {};
    head[0] = static_cast<char>(r.slot);
    put_u64(head + 4, r.offset);
    put_u32(head + 12, static_cast<uint32_t>(r.bytes.size()));
    put_u32(head + 16, crc32(r.bytes.data(), r.bytes.size()));
    out.append(head, sizeof head);
    out.append(r.bytes.data(), r.bytes.size());
  }
  char trailer[kTrailerSize];
  std::copy(std::begin(kTrailer), std::end(kTrailer), trailer);
  put_u32(trailer + 4, crc32(out.data(), out.size()));
  out.append(trailer, sizeof trailer);
  return out;
}

// False when the bytes are no whole journal (short, torn, or not one).
bool decode(const std::string& in, Journal* out) {
  if (in.size() < kFixedHeader + kTrailerSize || !std::equal(std::begin(kMagic), std::end(kMagic), in.begin()))
    return false;
  const size_t header_length = get_u32(in.data() + 8);
  const uint32_t runs = get_u32(in.data() + 12);
  if (get_u64(in.data() + 16) != in.size() || header_length < kFixedHeader + 4 ||
      header_length + kTrailerSize > in.size())
    return false;
  if (get_u32(in.data() + header_length - 4) != crc32(in.data(), header_length - 4)) return false;
  const size_t body_end = in.size() - kTrailerSize;
  if (!std::equal(std::begin(kTrailer), std::end(kTrailer), in.begin() + static_cast<long>(body_end)) ||
      get_u32(in.data() + body_end + 4) != crc32(in.data(), body_end))
    return false;
  Journal j;
  size_t at = kFixedHeader;
  for (size_t s = 0; s < kSlots; ++s) {
    if (at + 11 > header_length - 4) return false;
    j.sizes[s] = get_u64(in.data() + at);
    j.present[s] = in[at + 8] == 1;
    const size_t n = get_u16(in.data() + at + 9);
    at += 11;
    if (at + n > header_length - 4) return false;
    j.names[s] = in.substr(at, n);
    at += n;
    // A plain name in the journal's directory, nothing else.
    if (j.present[s] && (n == 0 || j.names[s].find('/') != std::string::npos || j.names[s] == "." ||
                         j.names[s] == ".."))
      return false;
  }
  if (!j.present[0]) return false;
  at = header_length;
  for (uint32_t i = 0; i < runs; ++i) {
    if (at + kRunHeader > body_end) return false;
    Run r;
    r.slot = static_cast<uint8_t>(in[at]);
    r.offset = get_u64(in.data() + at + 4);
    const size_t n = get_u32(in.data() + at + 12);
    const uint32_t sum = get_u32(in.data() + at + 16);
    at += kRunHeader;
    if (r.slot >= kSlots || !j.present[static_cast<size_t>(r.slot)] || at + n > body_end) return false;
    r.bytes.assign(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
    if (crc32(r.bytes.data(), r.bytes.size()) != sum) return false;
    at += n;
    j.runs.push_back(std::move(r));
  }
  if (at != body_end) return false;
  *out = std::move(j);
  return true;
}

// The old bytes of every page the changes touched below the file's old
// size, neighbouring pages in one run.
Journal journal_of(const std::array<InPlace, 3>& files) {
  Journal j;
  for (size_t s = 0; s < kSlots; ++s) {
    if (files[s].file == nullptr) continue;
    j.present[s] = true;
    j.names[s] = fs::path(files[s].file->path()).filename().string();
    const Overlay* o = files[s].changes.get();
    if (o == nullptr) {
      uint64_t size = 0;
      (void)files[s].file->size(&size);
      j.sizes[s] = size;
      continue;
    }
    j.sizes[s] = o->base_size();
    Run* open = nullptr;
    for (const auto& [page, p] : o->pages()) {
      if (p.was.empty()) continue;
      const uint64_t at = page * Overlay::kPage;
      if (open == nullptr || open->offset + open->bytes.size() != at) {
        j.runs.push_back(Run{static_cast<int>(s), at, {}});
        open = &j.runs.back();
      }
      open->bytes.insert(open->bytes.end(), p.was.begin(), p.was.end());
    }
  }
  return j;
}

// The data file's bytes 12-23: the open mark and what follows it up to the
// change counter.
constexpr size_t kMarkArea = 12;

// Writes the journal, flushed with its directory. *made: whether this call
// created the file (a journal already there is another change's).
Status write_journal(const std::string& path, const std::string& bytes, bool* made) {
  File f;
  *made = false;
  if (Status s = File::create_new(path, &f); !s)
    return Status::error(s.message() + " (a journal of an earlier change is there: open the table to settle it)");
  *made = true;
  Status s = f.write_at(0, bytes);
  if (s) s = f.sync();
  if (Status c = f.close(); s && !c) s = c;
  if (s) s = sync_directory_of(path);
  return s;
}

Status remove_journal(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return Status::error(path + ": cannot remove: " + std::strerror(errno));
  return Status();
}

// The changes of one file written where they belong: each run of
// neighbouring pages in one write, cut to the file's new size, which the
// file then takes. The data file's mark area is written as `mark_area`.
Status write_pages(File& file, const Overlay& o, const char* mark_area) {
  std::vector<char> run;
  uint64_t run_at = 0;
  auto put = [&]() -> Status {
    if (run.empty()) return Status();
    Status s = file.write_at(run_at, run);
    run.clear();
    return s;
  };
  for (const auto& [page, p] : o.pages()) {
    const uint64_t at = page * Overlay::kPage;
    if (at >= o.size()) continue;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(Overlay::kPage, o.size() - at));
    if (!run.empty() && run_at + run.size() != at)
      if (Status s = put(); !s) return s;
    if (run.empty()) run_at = at;
    const size_t from = run.size();
    run.insert(run.end(), p.now.begin(), p.now.begin() + static_cast<long>(n));
    if (mark_area != nullptr && at == 0 && n >= kDbfOpenMarkOffset + kMarkArea)
      std::copy(mark_area, mark_area + kMarkArea, run.begin() + static_cast<long>(from) + kDbfOpenMarkOffset);
  }
  if (Status s = put(); !s) return s;
  if (o.size() != o.base_size()) return file.truncate(o.size());
  return Status();
}

// Puts the journal's old bytes back into `files` (by slot; null: the table
// has no such file) and cuts each to its old size, then gives the data
// file the change counter `counter` (nullopt: one past the restored one)
// and the index the data file's stamp, and flushes them.
Status put_back(const Journal& j, const std::array<File*, 3>& files, std::optional<uint32_t> counter) {
  for (const Run& r : j.runs) {
    File* f = files[static_cast<size_t>(r.slot)];
    if (f == nullptr) return Status::error("a journal names a file the table lacks");
    if (Status s = f->write_at(r.offset, r.bytes); !s) return s;
  }
  for (size_t s = 0; s < kSlots; ++s) {
    if (!j.present[s] || files[s] == nullptr) continue;
    uint64_t size = 0;
    if (Status st = files[s]->size(&size); !st) return st;
    if (size != j.sizes[s])
      if (Status st = files[s]->truncate(j.sizes[s]); !st) return st;
  }
  // Opens that read the table while it was changing learn that it moved.
  if (counter) {
    char bytes[4];
    put_u32(bytes, *counter);
    if (Status s = files[0]->write_at(kDbfChangeCounterOffset, bytes); !s) return s;
  } else if (Status s = move_change_counter(*files[0]); !s) {
    return s;
  }
  if (files[2] != nullptr)
    if (Status s = restamp_index_file(*files[0], *files[2]); !s) return s;
  for (File* f : files)
    if (f != nullptr)
      if (Status s = f->sync(); !s) return s;
  return Status();
}

}  // namespace

std::string journal_path(const std::string& base) { return base + kJournalSuffix; }

bool journal_present(const std::string& dbf_path) {
  struct stat st;
  return ::lstat(journal_path(without_extension(dbf_path)).c_str(), &st) == 0;
}

Applied write_in_place(const std::string& journal, std::array<InPlace, 3>& files, Status* why) {
  File& data = *files[0].file;
  const Overlay* dbf = files[0].changes.get();
  const Overlay::Page* header = nullptr;
  if (dbf != nullptr)
    if (auto it = dbf->pages().find(0); it != dbf->pages().end()) header = &it->second;
  if (header == nullptr || header->was.size() < kDbfHeaderSize) {
    *why = Status::error(data.path() + ": a change without its data file's header");
    return Applied::kUndone;
  }
  const Journal j = journal_of(files);
  bool made = false;
  if (Status s = write_journal(journal, encode(j), &made); !s) {
    if (made) {
      (void)remove_journal(journal);
      (void)sync_directory_of(journal);
    }
    *why = s;
    return Applied::kUndone;
  }
  // The counter the change starts from; the mark goes on with the next
  // value, and off with the one after it.
  const uint32_t counter = get_u32(header->was.data() + kDbfChangeCounterOffset);
  char marked[kMarkArea], done[kMarkArea];
  std::copy_n(header->now.begin() + kDbfOpenMarkOffset, kMarkArea, marked);
  std::copy_n(header->now.begin() + kDbfOpenMarkOffset, kMarkArea, done);
  marked[0] = 1;
  put_u32(marked + (kDbfChangeCounterOffset - kDbfOpenMarkOffset), counter + 1);
  put_u32(done + (kDbfChangeCounterOffset - kDbfOpenMarkOffset), counter + 2);

  auto in_place = [&]() {
    Status s = data.write_at(kDbfOpenMarkOffset, std::span<const char>(marked, kMarkArea));
    // The memo blocks before the records that point at them, the records
    // before the index that names them; then all of it to the disk.
    for (size_t slot : {size_t{1}, size_t{0}, size_t{2}})
      if (s && files[slot].changes)
        s = write_pages(*files[slot].file, *files[slot].changes, slot == 0 ? marked : nullptr);
    for (size_t slot : {size_t{1}, size_t{0}, size_t{2}})
      if (s && files[slot].changes) s = files[slot].file->sync();
    return s;
  };
  // Each step that fails is tried once more (all of its writes again, so
  // that the flush has them to write), so that a passing fault still ends
  // in a whole change. The moment the journal is gone the change is whole;
  // a flush of the directory that fails leaves the journal's removal to the
  // disk's own time (the change stands).
  Status s = in_place();
  if (!s) s = in_place();
  if (s) {
    s = remove_journal(journal);
    if (!s) s = remove_journal(journal);
  }
  if (!s) {
    *why = s;
    std::array<File*, 3> plain{files[0].file, files[1].file, files[2].file};
    Status undone = put_back(j, plain, counter + 2);
    if (!undone) undone = put_back(j, plain, counter + 2);
    if (undone) undone = remove_journal(journal);
    if (!undone) undone = remove_journal(journal);
    if (undone) (void)sync_directory_of(journal);
    if (!undone) {
      *why = Status::error(s.message() + "; putting the table back failed too (" + undone.message() + ")");
      return Applied::kLeft;
    }
    return Applied::kUndone;
  }
  if (!sync_directory_of(journal)) (void)sync_directory_of(journal);
  // The mark goes: a write that fails leaves it for the next open, which
  // checks the index against the records (FORMAT.md 1.6).
  if (Status m = data.write_at(kDbfOpenMarkOffset, std::span<const char>(done, kMarkArea)); !m) report(m.message());
  return Applied::kDone;
}

bool recover_journal(C4CODE* code, const std::string& dos_name) {
  std::optional<std::string> found = dos::find_existing(dos_name + kJournalSuffix);
  if (!found) return true;
  const std::string path = *found;
  const std::string dir = fs::path(path).parent_path().string();
  auto in_dir = [&](const std::string& name) { return (fs::path(dir.empty() ? "." : dir) / name).string(); };
  std::optional<std::string> dbf = dos::find_existing(dos_name + ".DBF");
  File lock_file;
  HeldLock lock;
  if (dbf) {
    // Read-only files: the writer at work (it holds the lock) is waited for;
    // one that stopped cannot be undone from here.
    File probe;
    if (File::open_existing(*dbf, &probe) && !probe.writable()) {
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(code != nullptr ? std::max<int32_t>(0, code->lock_wait) : 0);
      while (journal_present(*dbf) && lock_busy(probe.descriptor(), kHeaderLock, LockKind::Shared) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!journal_present(*dbf)) return true;
      report(*dbf + ": the table is in the middle of a change that " + path +
             " can undo, and its files are read-only here; open it where they may be written");
      return false;
    }
    if (lock_for_recovery(code, *dbf, true, &lock_file, &lock) < 0) return false;
  }
  std::string bytes;
  {
    File f;
    if (!File::open_existing(path, &f)) return true;  // its writer finished while we waited
    uint64_t size = 0;
    Status s = f.size(&size);
    if (s) {
      bytes.resize(static_cast<size_t>(size));
      s = f.read_at(0, std::span<char>(bytes.data(), bytes.size()));
    }
    if (!s) {
      report(s.message() + " (the table is not opened until its journal can be read)");
      return false;
    }
  }
  Journal j;
  if (!decode(bytes, &j)) {
    // Cut short while it was written: nothing of the table was touched yet.
    if (Status s = remove_journal(path); !s) {
      report(s.message());
      return false;
    }
    (void)sync_directory_of(path);
    return true;
  }
  std::array<File, 3> opened;
  std::array<File*, 3> files{};
  for (size_t s = 0; s < kSlots; ++s) {
    if (!j.present[s]) continue;
    const std::string name = in_dir(j.names[s]);
    Status st = File::open_existing(name, &opened[s]);
    if (st && !opened[s].writable()) st = Status::error(name + ": file is read-only");
    if (!st) {
      report(st.message() + " (the table is in the middle of a change that " + path +
             " undoes; it is not opened until that can be done)");
      return false;
    }
    files[s] = &opened[s];
  }
  Status s = put_back(j, files, std::nullopt);
  if (s) s = remove_journal(path);
  if (s) s = sync_directory_of(path);
  if (!s) {
    report(s.message() + " (the table is not opened until the change " + path + " holds is undone)");
    return false;
  }
  report(files[0]->path() + ": put back as it was before a change that an interrupted run had begun");
  return true;
}

}  // namespace dbase
