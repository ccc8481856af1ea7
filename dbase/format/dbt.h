// dbase/format/dbt.h: DbtFile, one open memo file (.DBT), laid out as
// dbase/FORMAT.md section 2 draws it: block 0 is the header, each memo a run
// of consecutive blocks. A dBASE IV memo file starts each memo with FF FF 08
// 00 and its length (data + 8); the older dBASE III memo file (section 2.1),
// which a table of version 0x83 has, holds the bare text ended by 1A 1A in
// blocks of 512 bytes. It owns the file handle. New files are dBASE IV ones
// with 512-byte blocks; opened files keep their layout and the block size
// their header gives. Memos are only ever appended, at the
// end of the file, and the header's next-free block then points past them; a
// memo once written is never changed. Appended memos are gathered in memory
// and reach the file in one write (with the header after it) when the
// gathering grows large, at flush() and at close(); the table flushes them
// before it writes any record, so a record on disk never points past them.
// A memo larger than the gathering goes to the file at once, from the
// caller's text, never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dbase/util/file.h"
#include "dbase/util/status.h"

namespace dbase {

// Header bytes (FORMAT.md 2).
constexpr int kDbtNextFreeOffset = 0;   // u32 block number
constexpr int kDbtNameOffset = 8;       // table name, 8 bytes, blank-padded
constexpr int kDbtNameSize = 8;
constexpr int kDbtVersionOffset = 16;   // 0 for dBASE IV
constexpr int kDbtBlockSizeOffset = 20; // u16
constexpr int kDbtHeaderBytes = 22;     // the bytes a header must have to be read
constexpr uint32_t kDbtBlockSize = 512; // the dBASE IV default; some readers assume it
constexpr int kDbtMemoHeaderSize = 8;   // FF FF, u16 data offset 8, u32 length
constexpr char kDbt3End = 0x1A;         // a dBASE III memo ends at this byte, written twice

// Which program's memo file a table has: its data file's version byte says.
enum class MemoLayout {
  dbase4,  // version 0x8B: length-headed memos, the block size in the header
  dbase3,  // version 0x83: text ended by 1A 1A, blocks of 512 bytes
};
MemoLayout memo_layout_for(uint8_t dbf_version);

class DbtFile {
 public:
  // Opens an existing memo file of `layout` after checking its header.
  // Writes nothing. `read_only` opens it for reading alone (a backup).
  static std::unique_ptr<DbtFile> open(const std::string& host_path, MemoLayout layout,
                                       Status* status, bool read_only = false);
  // Writes a fresh memo file (one header block) for the table `table_name`.
  // The file must not exist. It joins the guard `made` when one is given; on
  // failure nothing is left at `host_path` once that guard (or the create's
  // own) ends.
  static std::unique_ptr<DbtFile> create(const std::string& host_path,
                                         std::string_view table_name, Status* status,
                                         NewFiles* made = nullptr);

  // A fresh memo file for the same table as `model`, in its layout: a
  // dBASE III one keeps block 0 as the model holds it (what its writer put
  // there) but for the next-free block; a dBASE IV one is create()'s.
  static std::unique_ptr<DbtFile> create_like(const std::string& host_path, const DbtFile& model,
                                              std::string_view table_name, Status* status);

  ~DbtFile();  // closes without writing: gathered memos no record on disk points at are dropped
  DbtFile(const DbtFile&) = delete;
  DbtFile& operator=(const DbtFile&) = delete;

  const std::string& path() const { return file_.path(); }
  const File& file() const { return file_; }  // for the table's locks
  File& file() { return file_; }  // for a journalled batch (dbase/table/journal.h)
  uint32_t block_size() const { return block_size_; }
  MemoLayout layout() const { return layout_; }
  // Tells this open file from every other one opened in the process, so that
  // a memo kept by block number is never taken for one of another file.
  uint64_t serial() const { return serial_; }

  // The memo starting at `block` (>= 1), checked against the file's size.
  Status read(uint32_t block, std::string* text) const;
  // Part of the memo starting at `block`, for a memo too large to hold
  // whole: up to out.size() bytes of its text from byte `offset` on, *got
  // how many (0 from its end on), *length the whole text's length. Checked
  // as read() checks. A dBASE III memo, whose end only a scan finds, is
  // read whole each time.
  Status read_part(uint32_t block, uint64_t offset, std::span<char> out, size_t* got,
                   uint64_t* length) const;
  // The first block the next append will use.
  uint32_t next_block() const;
  // Writes `text` as a new memo and gives its first block; the header's
  // next-free block advances past it. A dBASE III memo cannot hold the byte
  // 0x1A, which would end it early: such a text is refused.
  Status append(std::string_view text, uint32_t* block);
  // A memo written in pieces, for one too large to hold at once: begin_memo,
  // then add_to_memo for each piece in order (each written to the file as
  // it comes), then end_memo, which writes its header (or end bytes) and
  // the header's next-free block and gives its first block. No other memo
  // is appended in between. Until end_memo the memo is no part of the file
  // (reads and the next-free block know nothing of it); drop_memo, or a
  // failed call, leaves it so, its blocks to the next memo.
  Status begin_memo();
  Status add_to_memo(std::string_view piece);
  Status end_memo(uint32_t* block);
  void drop_memo() { memo_open_ = false; }
  bool memo_open() const { return memo_open_; }
  // Writes the gathered memos, then the header's next-free block.
  Status flush();
  Status close();  // flushes first
  // Gives the file the name `to`, which must not exist (File::move_to).
  Status move_to(const std::string& to) { return file_.move_to(to); }

 private:
  DbtFile() = default;

  Status read_dbase3(uint32_t block, std::string* text) const;
  Status append_alone(std::string_view text, uint64_t at, uint64_t size, uint32_t* block);
  // After memo blocks up to `end` (a whole block) are written: sets the
  // header's next-free block to end's, and then the file's size, the
  // disk's and next_free_ to match. The one place every writer (the
  // gathering's flush, a memo written alone, one written in pieces) moves
  // the end, so that the header and the sizes never say two things. When
  // the field cannot be written, the sizes stay as they were: a memo not
  // yet handed out is no part of the file, and its blocks go to the next.
  Status ends_at(uint64_t end);

  File file_;
  MemoLayout layout_ = MemoLayout::dbase4;
  uint32_t block_size_ = kDbtBlockSize;
  uint32_t next_free_ = 1;
  uint64_t file_size_ = 0;  // the gathered memos included
  uint64_t disk_size_ = 0;  // what the file holds on the disk
  // The header's next-free block was not written after memos reached the
  // disk (a failed write): the next flush writes it, pending memos or none.
  bool header_behind_ = false;
  std::string pending_;     // gathered memos, whole blocks from offset pending_at_
  uint64_t pending_at_ = 0;
  uint64_t serial_ = next_serial();
  bool memo_open_ = false;   // begin_memo without end_memo yet
  uint64_t memo_at_ = 0;     // where it starts in the file
  uint64_t memo_length_ = 0; // its text so far

  static uint64_t next_serial();
  // Fills `out` from `offset`, from the gathered memos or from the file.
  Status read_bytes(uint64_t offset, std::span<char> out) const;
};

}  // namespace dbase
