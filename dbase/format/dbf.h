// dbase/format/dbf.h: DbfFile, one open dBASE IV data file (.DBF), laid out as
// dbase/FORMAT.md section 1 draws it. It owns the file handle, the decoded
// header and the column list; it reads records by number and appends records
// at the end, and never rewrites an existing record.
//
// Invariants of an open DbfFile: the header was fully checked (every count,
// length and offset agrees with the others and with the file's size), so a
// record number in 1..record_count() always lies inside the file or inside
// the appends still in memory. Appended records are gathered in memory, up to
// kPendingBytes and written together with the 0x1A end mark in one write,
// so that the file on disk always ends in 0x1A after its last written record;
// flush() and close() write them and then the header's date and record
// count. A failed write of them loses those records and says so.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbase/util/file.h"
#include "dbase/util/mapped_page.h"
#include "dbase/util/status.h"

namespace dbase {

// Header bytes (FORMAT.md 1.1).
constexpr int kDbfHeaderSize = 32;
constexpr int kDbfVersionOffset = 0;
constexpr int kDbfDateOffset = 1;          // year - 1900, month, day
constexpr int kDbfRecordCountOffset = 4;   // u32
constexpr int kDbfHeaderLengthOffset = 8;  // u16
constexpr int kDbfRecordLengthOffset = 10; // u16
constexpr int kDbfOpenMarkOffset = 12;     // reserved byte: 1 while changes may be on their way
constexpr int kDbfChangeCounterOffset = 20; // u32 in the multi-user area: moves with each change
constexpr int kDbfIndexFlagOffset = 28;    // 1: a production index exists
constexpr int kDbfLanguageOffset = 29;
// Field descriptor bytes (FORMAT.md 1.2).
constexpr int kDbfDescriptorSize = 32;
constexpr int kDbfNameSize = 11;           // 10 characters and a NUL
constexpr int kDbfTypeOffset = 11;
constexpr int kDbfWidthOffset = 16;
constexpr int kDbfDecimalsOffset = 17;
constexpr int kDbfFieldIndexFlagOffset = 31;

constexpr uint8_t kDbfVersionPlain = 0x03;  // no memo file
constexpr uint8_t kDbfVersionMemo = 0x8B;   // dBASE IV memo file
constexpr uint8_t kDbfVersionMemo3 = 0x83;  // dBASE III PLUS memo file: opened, kept, never created
constexpr uint8_t kDbfLanguageUs437 = 0x1B; // English (US), code page 437
constexpr char kDbfHeaderEnd = 0x0D;
constexpr char kDbfFileEnd = 0x1A;
constexpr char kDbfActive = ' ';            // deletion flag of a live record

// Limits (FORMAT.md 1.2, formats of dBASE IV).
constexpr int kMaxFields = 255;
constexpr int kMaxRecordLength = 4000;      // deletion flag included
constexpr int kMaxCharWidth = 254;
constexpr int kMaxNumberWidth = 20;         // N and F
constexpr int kMaxFieldNameLen = 10;

// Appended records, and a run of changed ones, wait in memory up to this
// size: one write for all of them costs far less than one write per record,
// and reads see them too.
constexpr size_t kPendingBytes = 64 * 1024;
// Records are read from the file a window of whole records at a time: a
// read that jumps elsewhere in the file takes the small window, and each
// read that goes on where the window ended doubles it, up to the large one.
constexpr size_t kReadWindowBytes = 16 * 1024;
constexpr size_t kSmallReadWindowBytes = 1024;
// A read ahead (DbfFile::read_ahead) reads records closer together than
// this in one go with what lies between them: copying a page costs about
// what another read does.
constexpr size_t kAheadGap = 4096;

// One column as the file holds it.
struct DbfField {
  std::string name;     // upper case for created files; as stored for opened ones
  char type = 'C';      // C, D, L, M, N or F
  int len = 0;
  int dec = 0;          // 0 for C, D, L and M
  int offset = 0;       // from the record's start; byte 0 is the deletion flag
  bool index_flag = false;  // descriptor byte 31
};

// A column as a caller asks for it at create time, before any check.
struct FieldRequest {
  std::string name;
  char type = 0;
  int len = 0;
  int dec = 0;
};

// Checks a create request and turns it into columns: names lose trailing
// blanks and are upper-cased, type letters are upper-cased, widths are kept as
// given for every type, decimals are kept for N and F and are 0 for the
// others. Fails, saying which column and why, on anything dBASE IV cannot hold.
Status make_fields(const std::vector<FieldRequest>& requests, std::vector<DbfField>* fields);

// Moves the change counter of a data file that a switch has just replaced
// (open as `file`, by a holder of the table's lock), so that opens still
// reading the old file notice that the table has moved on.
Status move_change_counter(File& file);

class DbfFile {
 public:
  // Opens and checks an existing data file. Writes nothing to it.
  // `read_only` opens it for reading alone (a backup).
  static std::unique_ptr<DbfFile> open(const std::string& host_path, Status* status,
                                       bool read_only = false);
  // Writes a new, empty data file (header, descriptors, 0x0D, 0x1A). The file
  // must not exist. It joins the guard `made` when one is given; on failure
  // nothing is left at `host_path` once that guard (or the create's own) ends.
  static std::unique_ptr<DbfFile> create(const std::string& host_path,
                                         std::vector<DbfField> fields,
                                         bool production_index, Status* status,
                                         NewFiles* made = nullptr,
                                         uint8_t language = kDbfLanguageUs437);

  ~DbfFile();  // closes without writing: call close() first
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;

  const std::string& path() const { return file_.path(); }
  const File& file() const { return file_; }  // for the table's locks
  File& file() { return file_; }  // for a journalled batch (dbase/table/journal.h)
  const std::vector<DbfField>& fields() const { return fields_; }
  uint32_t record_count() const { return record_count_; }
  uint8_t version() const { return version_; }  // the header's first byte
  // The language driver (byte 29): the code page of the table's text.
  uint8_t language() const { return language_; }
  int header_length() const { return header_length_; }  // where record 1 starts
  int record_length() const { return record_length_; }
  // Version 0x8B or 0x83, or any M column: the table needs its .DBT.
  bool needs_memo_file() const { return needs_memo_; }
  bool production_index() const { return production_index_; }

  // REQUIRES: 1 <= recno <= record_count(), out.size() == record_length().
  Status read_record(uint32_t recno, std::span<char> out) const;
  // Records about to be read, in whatever order (a walk in tag order): read
  // now in record order, one large read over each run of them that lie close
  // together, and kept for read_record until the next read ahead. A rewrite
  // changes the copy too, so that no read sees an older record than the
  // last write. Like the read window, the copy stands on the file as this
  // open last saw it: a table that notices another program's change (its
  // change counter moved) opens its files again, and the copy goes with
  // this object.
  Status read_ahead(std::vector<uint32_t> recnos) const;
  // Whether read_ahead holds record `recno`.
  bool reads_ahead(uint32_t recno) const { return ahead_of(recno) != nullptr; }
  // Appends one record (record.size() == record_length()). It reaches the
  // file with the other appends gathered in memory; a failure then is
  // reported by the append that filled that memory, or by flush() or close().
  Status append_record(std::span<const char> record);
  // Replaces record `recno` (1 <= recno <= record_count()). Changes of
  // neighbouring records wait in one run of up to kPendingBytes; a
  // change elsewhere, flush() and close() write the run first. Reads see
  // every change at once.
  Status rewrite_record(uint32_t recno, std::span<const char> record);
  // Writes the run of changed records, then the appends and the end mark,
  // then the header's date and record count, when records were added or
  // changed.
  Status flush();
  // flush(), then closes the file.
  Status close();
  // Gives the file the name `to`, which must not exist (File::move_to).
  Status move_to(const std::string& to) { return file_.move_to(to); }

  // The open mark (FORMAT.md 1.6): set in the file before the first write of
  // records or header, taken away by clear_mark() once the data, the index
  // and the headers are all written. A file opened with the mark set was not
  // closed by its last writer: its record count has then been reconciled
  // with the whole records the file holds (header_count() is what the header
  // said), and its index must be checked.
  bool opened_unclean() const { return opened_unclean_; }
  uint32_t header_count() const { return header_count_; }
  Status clear_mark();
  // Sets the mark now (FORMAT.md 1.6): for a write to another file of the
  // table (its index) that must not reach the disk before the mark does.
  Status set_mark();
  // While held, clear_mark() leaves the mark: a table being repaired at open
  // keeps it until the repair is whole.
  void hold_mark(bool hold) { hold_mark_ = hold; }
  bool writable() const { return file_.writable(); }
  // Whether this open has set the mark and not yet taken it away: it wrote.
  bool marked() const { return marked_; }

  // The change counter (FORMAT.md 5.1): every writer of ours moves it when it
  // sets the mark and again when it takes it away, so that another open
  // tells a table that has not changed since it looked (the same counter, no
  // mark) from one that has, or is changing now. look() reads the file's
  // bytes as they are this moment (from a mapping of the header's page, a
  // few loads, so that a read may ask before every call); counter() is the
  // value this open's caches stand on: at open, or its own last write.
  struct View {
    bool marked = false;
    uint32_t counter = 0;
  };
  View look() const;
  // Moves the counter on by itself (a holder of the table's lock whose
  // switch replaced another file of the table).
  Status move_counter();
  uint32_t counter() const { return counter_; }
  // Whether the file is as this open last saw it: no change since, and no
  // mark but one this open knows of (its own, or one it found at open).
  bool current() const {
    const View v = look();
    return v.counter == counter_ && (!v.marked || marked_);
  }

  // What the file is now, for the index to remember and to notice a change
  // another program makes: size, time of last change, and the header's
  // bytes 0-11 (version, date, count, lengths) as they are in the file.
  struct Identity {
    File::Stamp stamp;
    std::array<char, 12> header{};
    bool operator==(const Identity& o) const {
      return stamp.size == o.stamp.size && stamp.mtime_sec == o.stamp.mtime_sec &&
             stamp.mtime_nsec == o.stamp.mtime_nsec && header == o.header;
    }
  };
  Status identity(Identity* out) const;
  // The same with the header's bytes as this open last read or wrote them,
  // for the open that just wrote the file (one look at the file less).
  Status own_identity(Identity* out) const;

  // Runs before any record is written (appended or changed), and a failure
  // stops that write: the table gives here what must reach the disk first.
  void set_before_write(std::function<Status()> hook) { before_write_ = std::move(hook); }

 private:
  DbfFile() = default;
  Status decode_header(uint64_t file_size);
  Status write_appends();
  Status write_run();
  Status write_mark(bool on);
  void map_header();

  File file_;
  // The first page of the file, mapped read-only and shared, for look();
  // empty when the system would not map it (look() then reads the bytes).
  MappedPage head_map_;
  std::array<char, 12> head_{};       // header bytes 0-11 as this open last read or wrote them
  std::array<char, 12> mark_area_{};  // header bytes 12-23 as this open last wrote or read them
  uint32_t counter_ = 0;
  std::function<Status()> before_write_;
  std::vector<DbfField> fields_;
  uint32_t record_count_ = 0;    // the appends in memory included
  uint8_t version_ = kDbfVersionPlain;
  uint8_t language_ = kDbfLanguageUs437;
  uint32_t written_count_ = 0;   // records in the file
  int header_length_ = 0;
  int record_length_ = 0;
  bool needs_memo_ = false;
  bool production_index_ = false;
  bool header_dirty_ = false;  // records added since the header was written
  bool marked_ = false;        // the open mark is in the file
  bool hold_mark_ = false;
  bool tail_dirty_ = false;    // bytes after the last whole record other than 0x1A
  bool opened_unclean_ = false;
  uint32_t header_count_ = 0;  // the record count the header gave at open
  std::vector<char> appends_;   // records written_count_ + 1 .. record_count_, then room for 0x1A
  std::vector<char> run_;       // changed records run_first_ .. run_first_ + run_count_ - 1
  uint32_t run_first_ = 0;
  uint32_t run_count_ = 0;
  // Records window_first_ .. window_first_ + window_count_ - 1, as read from the file.
  mutable std::vector<char> window_;
  mutable uint32_t window_first_ = 0;
  mutable uint32_t window_count_ = 0;
  mutable size_t window_bytes_ = kSmallReadWindowBytes;  // the size of the next window
  // What read_ahead read: ahead_order_ the record numbers in the order
  // asked (0 where one was not read), ahead_ their records in that order,
  // ahead_sorted_ each asked record's number and place (number << 32 |
  // place), ascending; ahead_next_ the place the walk is expected at next.
  mutable std::vector<uint32_t> ahead_order_;
  mutable std::vector<char> ahead_;
  mutable std::vector<uint64_t> ahead_sorted_;
  mutable size_t ahead_next_ = 0;
  mutable std::vector<uint64_t> ahead_scratch_;  // room for its sort
  mutable std::vector<char> ahead_read_;         // room for one read
  // A record held by read_ahead, or nullptr.
  const char* ahead_of(uint32_t recno) const;
  void change_ahead(uint32_t recno, std::span<const char> record);
  void drop_ahead() const;
};

}  // namespace dbase
