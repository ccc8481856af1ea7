// dbase/format/dbt.cc: the memo file (see dbt.h): header checks at open, memos read
// by first block with every length checked against the file (a dBASE III
// memo up to its end byte), memos appended in the file's own layout.
#include "dbase/format/dbt.h"
#include "dbase/util/bytes.h"
#include "dos/ascii.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace dbase {
namespace {

constexpr uint16_t kMemoDataOffset = kDbtMemoHeaderSize;
// A memo read takes this much from its first block in one read: most memos
// end within it, so they cost one read rather than header and then text.
constexpr uint64_t kMemoFirstRead = 1024;
// Memos gathered before they are written: large enough that a bulk load
// writes rarely, small enough not to matter beside the index's block cache.
constexpr size_t kGatherBytes = 1 << 20;


}  // namespace

MemoLayout memo_layout_for(uint8_t dbf_version) {
  return dbf_version == 0x83 ? MemoLayout::dbase3 : MemoLayout::dbase4;
}

DbtFile::~DbtFile() = default;

uint64_t DbtFile::next_serial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

std::unique_ptr<DbtFile> DbtFile::create(const std::string& host_path, std::string_view table_name,
                                         Status* status, NewFiles* made) {
  std::unique_ptr<DbtFile> dbt(new DbtFile());
  std::string header(kDbtBlockSize, '\0');
  put_u32(header.data() + kDbtNextFreeOffset, 1);
  std::string name(table_name.substr(0, kDbtNameSize));
  name = dos::ascii_upper(name);
  name.resize(kDbtNameSize, ' ');
  name.copy(header.data() + kDbtNameOffset, kDbtNameSize);
  header[kDbtVersionOffset] = 0;
  put_u16(header.data() + kDbtBlockSizeOffset, static_cast<uint16_t>(kDbtBlockSize));

  NewFiles own;
  NewFiles& guard = made != nullptr ? *made : own;
  *status = guard.create(host_path, &dbt->file_);
  if (status->ok()) *status = dbt->file_.write_at(0, header);
  if (!status->ok()) return nullptr;
  own.keep();
  dbt->file_size_ = dbt->disk_size_ = kDbtBlockSize;
  return dbt;
}

std::unique_ptr<DbtFile> DbtFile::create_like(const std::string& host_path, const DbtFile& model,
                                              std::string_view table_name, Status* status) {
  if (model.layout() != MemoLayout::dbase3) return create(host_path, table_name, status);
  std::string header(kDbtBlockSize, '\0');
  uint64_t have = std::min<uint64_t>(model.file_size_, kDbtBlockSize);
  *status = model.file_.read_at(0, std::span<char>(header.data(), static_cast<size_t>(have)));
  if (!status->ok()) return nullptr;
  put_u32(header.data() + kDbtNextFreeOffset, 1);
  std::unique_ptr<DbtFile> dbt(new DbtFile());
  dbt->layout_ = MemoLayout::dbase3;
  NewFiles own;
  *status = own.create(host_path, &dbt->file_);
  if (status->ok()) *status = dbt->file_.write_at(0, header);
  if (!status->ok()) return nullptr;
  own.keep();
  dbt->file_size_ = dbt->disk_size_ = kDbtBlockSize;
  dbt->next_free_ = 1;
  return dbt;
}

std::unique_ptr<DbtFile> DbtFile::open(const std::string& host_path, MemoLayout layout,
                                       Status* status, bool read_only) {
  std::unique_ptr<DbtFile> dbt(new DbtFile());
  dbt->layout_ = layout;
  *status = read_only ? File::open_read_only(host_path, &dbt->file_)
                      : File::open_existing(host_path, &dbt->file_);
  if (!status->ok()) return nullptr;
  *status = dbt->file_.size(&dbt->file_size_);
  if (!status->ok()) return nullptr;
  dbt->disk_size_ = dbt->file_size_;
  if (dbt->file_size_ < static_cast<uint64_t>(kDbtHeaderBytes)) {
    *status = Status::error(host_path + ": " + std::to_string(dbt->file_size_) +
                            " bytes are too few for a memo file header");
    return nullptr;
  }
  char header[kDbtHeaderBytes];
  *status = dbt->file_.read_at(0, header);
  if (!status->ok()) return nullptr;
  dbt->next_free_ = get_u32(header + kDbtNextFreeOffset);
  // A dBASE III memo file's blocks are always 512 bytes, whatever its
  // writer left in the rest of the header; its next-free field is not
  // followed (next_block), so a zero there harms nothing.
  if (layout == MemoLayout::dbase3) return dbt;
  dbt->block_size_ = get_u16(header + kDbtBlockSizeOffset);
  if (dbt->block_size_ == 0 || dbt->block_size_ % kDbtBlockSize != 0) {
    *status = Status::error(host_path + ": block size " + std::to_string(dbt->block_size_) +
                            " is not a multiple of 512");
    return nullptr;
  }
  if (dbt->next_free_ == 0) {
    *status = Status::error(host_path + ": next free block 0 is the header");
    return nullptr;
  }
  return dbt;
}

Status DbtFile::read(uint32_t block, std::string* text) const {
  if (layout_ == MemoLayout::dbase3) return read_dbase3(block, text);
  text->clear();
  auto where = [&] { return path() + ": memo at block " + std::to_string(block); };
  uint64_t start = static_cast<uint64_t>(block) * block_size_;
  if (block == 0) return Status::error(where() + " is the header");
  if (start + kDbtMemoHeaderSize > file_size_)
    return Status::error(where() + " lies past the end of the file");
  // The header and as much of the text as lies within the first read; the
  // file holds at least the header here, so the window never passes its end.
  // A memo lies wholly in the file or wholly among the gathered ones, so a
  // read of one in the file stops where the gathered ones start.
  char window[kMemoFirstRead];
  // The file may end short of the block the gathered ones start at (another
  // program's last block), so the file's part ends where the disk's does.
  uint64_t end = !pending_.empty() && start < pending_at_ ? std::min(pending_at_, disk_size_) : file_size_;
  size_t got = static_cast<size_t>(std::min<uint64_t>(kMemoFirstRead, end - start));
  if (got < kDbtMemoHeaderSize) return Status::error(where() + " does not start with a memo header");
  if (Status s = read_bytes(start, std::span<char>(window, got)); !s) return s;
  const char* head = window;
  if (static_cast<uint8_t>(head[0]) != 0xFF || static_cast<uint8_t>(head[1]) != 0xFF ||
      get_u16(head + 2) != kMemoDataOffset)
    return Status::error(where() + " does not start with a memo header");
  uint32_t length = get_u32(head + 4);  // counts the 8 header bytes
  if (length < kDbtMemoHeaderSize)
    return Status::error(where() + ": length " + std::to_string(length) + " is below 8");
  if (start + length > file_size_)
    return Status::error(where() + ": length " + std::to_string(length) +
                         " passes the end of the file");
  if (length <= got) {
    text->assign(window + kDbtMemoHeaderSize, length - kDbtMemoHeaderSize);
    return Status();
  }
  text->resize(length - kDbtMemoHeaderSize);
  Status s = read_bytes(start + kDbtMemoHeaderSize, *text);
  if (!s) text->clear();
  return s;
}

Status DbtFile::read_dbase3(uint32_t block, std::string* text) const {
  text->clear();
  auto where = [&] { return path() + ": memo at block " + std::to_string(block); };
  uint64_t start = static_cast<uint64_t>(block) * block_size_;
  if (block == 0) return Status::error(where() + " is the header");
  if (start >= file_size_) return Status::error(where() + " lies past the end of the file");
  // The text runs to its end byte; one whose file ends first (a writer that
  // left the end bytes out) is taken up to the end of the file. A memo lies
  // wholly in the file or wholly among the gathered ones.
  const uint64_t end = !pending_.empty() && start < pending_at_ ? std::min(pending_at_, disk_size_) : file_size_;
  uint64_t at = start;
  size_t step = static_cast<size_t>(kMemoFirstRead);
  while (at < end) {
    size_t got = static_cast<size_t>(std::min<uint64_t>(step, end - at));
    size_t from = text->size();
    text->resize(from + got);
    if (Status s = read_bytes(at, std::span<char>(text->data() + from, got)); !s) {
      text->clear();
      return s;
    }
    size_t stop = text->find(kDbt3End, from);
    if (stop != std::string::npos) {
      text->resize(stop);
      return Status();
    }
    at += got;
    step = std::min<size_t>(step * 2, kGatherBytes);
  }
  return Status();
}

Status DbtFile::read_bytes(uint64_t offset, std::span<char> out) const {
  if (pending_.empty() || offset < pending_at_) return file_.read_at(offset, out);
  uint64_t from = offset - pending_at_;
  if (from + out.size() > pending_.size())
    return Status::error(path() + ": a read at " + std::to_string(offset) + " passes the end");
  std::copy_n(pending_.data() + from, out.size(), out.data());
  return Status();
}

uint32_t DbtFile::next_block() const {
  // The end of the file, rounded up to a block: before it lies data, after it
  // nothing. In files we write the header's next-free block says the same; a
  // header that points inside the data or far past the end is not followed.
  uint64_t used = (file_size_ + block_size_ - 1) / block_size_;
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(used, 1), UINT32_MAX));
}

Status DbtFile::append(std::string_view text, uint32_t* block) {
  const bool iii = layout_ == MemoLayout::dbase3;
  if (iii && text.find(kDbt3End) != std::string_view::npos)
    return Status::error(path() + ": a memo holding the byte 0x1A cannot be stored in a dBASE III "
                         "memo file, where that byte ends the text");
  // The dBASE IV header, or the two end bytes of a dBASE III memo.
  uint64_t length = static_cast<uint64_t>(text.size()) + (iii ? 2 : kDbtMemoHeaderSize);
  if (!iii && length > UINT32_MAX)
    return Status::error(path() + ": a memo of " + std::to_string(text.size()) +
                         " bytes is too long for its length field");
  uint64_t blocks = (length + block_size_ - 1) / block_size_;
  uint64_t first = next_block();
  if (first + blocks > UINT32_MAX)
    return Status::error(path() + ": the memo file has no block numbers left");

  // The gathering holds one run of blocks: flushed first when this memo
  // would not follow it or would make it too large.
  uint64_t at = first * block_size_;
  uint64_t size = blocks * block_size_;
  if (memo_open_) return Status::error(path() + ": a memo is being written in pieces");
  if (size > kGatherBytes) return append_alone(text, at, size, block);
  if (!pending_.empty() &&
      (pending_at_ + pending_.size() != at || pending_.size() + size > kGatherBytes))
    if (Status s = flush(); !s) return s;
  if (pending_.empty()) pending_at_ = at;
  size_t from = pending_.size();
  pending_.resize(from + static_cast<size_t>(size), '\0');
  char* bytes = pending_.data() + from;
  if (iii) {
    std::copy(text.begin(), text.end(), bytes);
    bytes[text.size()] = bytes[text.size() + 1] = kDbt3End;
  } else {
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = static_cast<char>(0xFF);
    put_u16(bytes + 2, kMemoDataOffset);
    put_u32(bytes + 4, static_cast<uint32_t>(length));
    std::copy(text.begin(), text.end(), bytes + kDbtMemoHeaderSize);
  }
  file_size_ = at + size;
  *block = static_cast<uint32_t>(first);
  return Status();
}

Status DbtFile::flush() {
  if (pending_.empty()) {
    // Another program appends where the header says the file ends: one
    // left behind the memos on the disk would have it write over them.
    return header_behind_ ? ends_at(disk_size_) : Status();
  }
  if (Status s = file_.write_at(pending_at_, pending_); !s) return s;  // kept for a retry
  const uint64_t end = pending_at_ + pending_.size();
  pending_.clear();
  // The gathered memos were handed out when they were appended: the disk
  // holds them now, whether or not the header's field is written after.
  disk_size_ = end;
  header_behind_ = true;
  return ends_at(end);
}

Status DbtFile::ends_at(uint64_t end) {
  char field[4];
  put_u32(field, static_cast<uint32_t>(end / block_size_));
  if (Status s = file_.write_at(kDbtNextFreeOffset, field); !s) return s;
  header_behind_ = false;
  file_size_ = disk_size_ = end;
  next_free_ = static_cast<uint32_t>(end / block_size_);
  return Status();
}

Status DbtFile::close() {
  Status s = file_.is_open() ? flush() : Status();
  Status closed = file_.close();
  return s ? closed : s;
}

}  // namespace dbase

namespace dbase {

// A memo larger than the gathering goes to the file at once, from the
// caller's text: its own header (or end bytes), the text, the NULs up to
// its last block's end, then the header's next-free block. A copy of a
// value of gigabytes would double what the process holds.
Status DbtFile::append_alone(std::string_view text, uint64_t at, uint64_t size, uint32_t* block) {
  if (Status s = flush(); !s) return s;
  const bool iii = layout_ == MemoLayout::dbase3;
  std::string head, tail;
  if (iii) {
    tail.assign(2, kDbt3End);
  } else {
    head.resize(kDbtMemoHeaderSize);
    head[0] = head[1] = static_cast<char>(0xFF);
    put_u16(head.data() + 2, kMemoDataOffset);
    put_u32(head.data() + 4, static_cast<uint32_t>(text.size() + kDbtMemoHeaderSize));
  }
  tail.resize(static_cast<size_t>(size - head.size() - text.size()), '\0');
  if (Status s = file_.write_at(at, head); !s) return s;
  if (Status s = file_.write_at(at + head.size(), text); !s) return s;
  if (Status s = file_.write_at(at + head.size() + text.size(), tail); !s) return s;
  if (Status s = ends_at(at + size); !s) return s;
  *block = static_cast<uint32_t>(at / block_size_);
  return Status();
}

}  // namespace dbase

namespace dbase {

Status DbtFile::read_part(uint32_t block, uint64_t offset, std::span<char> out, size_t* got,
                          uint64_t* length) const {
  *got = 0;
  *length = 0;
  if (layout_ == MemoLayout::dbase3) {
    std::string text;
    if (Status s = read_dbase3(block, &text); !s) return s;
    *length = text.size();
    if (offset < text.size()) {
      *got = static_cast<size_t>(std::min<uint64_t>(out.size(), text.size() - offset));
      std::copy_n(text.data() + offset, *got, out.data());
    }
    return Status();
  }
  auto where = [&] { return path() + ": memo at block " + std::to_string(block); };
  const uint64_t start = static_cast<uint64_t>(block) * block_size_;
  if (block == 0) return Status::error(where() + " is the header");
  if (start + kDbtMemoHeaderSize > file_size_) return Status::error(where() + " lies past the end of the file");
  // The header and, reading from the start, as much of the text as lies
  // within the first read (as read() does): a small memo costs one read.
  char window[kMemoFirstRead];
  const uint64_t end = !pending_.empty() && start < pending_at_ ? std::min(pending_at_, disk_size_) : file_size_;
  const size_t first = offset == 0 ? static_cast<size_t>(std::min<uint64_t>(kMemoFirstRead, end - start))
                                   : kDbtMemoHeaderSize;
  if (first < kDbtMemoHeaderSize) return Status::error(where() + " does not start with a memo header");
  if (Status s = read_bytes(start, std::span<char>(window, first)); !s) return s;
  const char* head = window;
  if (static_cast<uint8_t>(head[0]) != 0xFF || static_cast<uint8_t>(head[1]) != 0xFF ||
      get_u16(head + 2) != kMemoDataOffset)
    return Status::error(where() + " does not start with a memo header");
  const uint32_t whole = get_u32(head + 4);  // counts the 8 header bytes
  if (whole < kDbtMemoHeaderSize)
    return Status::error(where() + ": length " + std::to_string(whole) + " is below 8");
  if (start + whole > file_size_)
    return Status::error(where() + ": length " + std::to_string(whole) + " passes the end of the file");
  *length = whole - kDbtMemoHeaderSize;
  if (offset >= *length) return Status();
  const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), *length - offset));
  const size_t held = first - kDbtMemoHeaderSize;  // of the text, when offset is 0
  if (offset == 0 && n <= held) std::copy_n(window + kDbtMemoHeaderSize, n, out.data());
  else if (Status s = read_bytes(start + kDbtMemoHeaderSize + offset, out.first(n)); !s) return s;
  *got = n;
  return Status();
}

}  // namespace dbase

namespace dbase {

Status DbtFile::begin_memo() {
  if (!file_.writable()) return Status::error(path() + ": file is read-only");
  if (Status s = flush(); !s) return s;
  memo_at_ = uint64_t{next_block()} * block_size_;
  memo_length_ = 0;
  memo_open_ = true;
  return Status();
}

Status DbtFile::add_to_memo(std::string_view piece) {
  if (!memo_open_) return Status::error(path() + ": no memo is being written in pieces");
  const bool iii = layout_ == MemoLayout::dbase3;
  auto failed = [&](Status s) {
    memo_open_ = false;
    return s;
  };
  if (iii && piece.find(kDbt3End) != std::string_view::npos)
    return failed(Status::error(path() + ": a memo holding the byte 0x1A cannot be stored in a dBASE III "
                                "memo file, where that byte ends the text"));
  const uint64_t length = memo_length_ + piece.size();
  if (!iii && length + kDbtMemoHeaderSize > UINT32_MAX)
    return failed(Status::error(path() + ": a memo of more than " + std::to_string(length) +
                                " bytes is too long for its length field"));
  if ((memo_at_ + length + 2 + kDbtMemoHeaderSize) / block_size_ + 1 > UINT32_MAX)
    return failed(Status::error(path() + ": the memo file has no block numbers left"));
  const uint64_t head = iii ? 0 : kDbtMemoHeaderSize;
  if (Status s = file_.write_at(memo_at_ + head + memo_length_, piece); !s) return failed(s);
  memo_length_ = length;
  return Status();
}

Status DbtFile::end_memo(uint32_t* block) {
  if (!memo_open_) return Status::error(path() + ": no memo is being written in pieces");
  memo_open_ = false;
  const bool iii = layout_ == MemoLayout::dbase3;
  const uint64_t length = memo_length_ + (iii ? 2 : kDbtMemoHeaderSize);
  const uint64_t size = (length + block_size_ - 1) / block_size_ * block_size_;
  std::string tail(iii ? 2 : 0, kDbt3End);
  tail.resize(static_cast<size_t>(size - length + (iii ? 2 : 0)), '\0');
  const uint64_t text_at = memo_at_ + (iii ? 0 : kDbtMemoHeaderSize);
  if (Status s = file_.write_at(text_at + memo_length_, tail); !s) return s;
  if (!iii) {
    char head[kDbtMemoHeaderSize];
    head[0] = head[1] = static_cast<char>(0xFF);
    put_u16(head + 2, kMemoDataOffset);
    put_u32(head + 4, static_cast<uint32_t>(length));
    if (Status s = file_.write_at(memo_at_, std::string_view(head, sizeof head)); !s) return s;
  }
  if (Status s = ends_at(memo_at_ + size); !s) return s;
  *block = static_cast<uint32_t>(memo_at_ / block_size_);
  return Status();
}

}  // namespace dbase
