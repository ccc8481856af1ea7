// dbase/format/dbf.cc: the data file (see dbf.h): create-time checks of the column
// list, the header written at create, the header checks at open, records read
// by number and appended at the end.
#include "dbase/format/dbf.h"
#include "dbase/format/column.h"
#include "dbase/util/bytes.h"
#include "dos/ascii.h"

#include <endian.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <utility>

namespace dbase {
namespace {



std::string hex_byte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// What other programs' version bytes say, for the refusal of a table the
// engine does not read.
std::string version_name(uint8_t b) {
  switch (b) {
    case 0x02: return "FoxBASE";
    case 0x04: return "dBASE 7";
    case 0x8C: return "dBASE 7 with a memo file";
    case 0x30: return "Visual FoxPro";
    case 0x31: return "Visual FoxPro with an autoincrement field";
    case 0x32: return "Visual FoxPro with varchar fields";
    case 0x43: case 0x63: return "dBASE IV SQL table";
    case 0xCB: return "dBASE IV SQL table with a memo file";
    case 0xF5: return "FoxPro with a memo file";
    case 0xFB: return "FoxBASE with a memo file";
    default: return "";
  }
}

// A type letter for a message: the letter itself when printable.
std::string shown_type(char type) {
  uint8_t b = static_cast<uint8_t>(type);
  if (b > 0x20 && b < 0x7F) return std::string("'") + type + "'";
  return hex_byte(b);
}


// Checks a column name already trimmed and upper-cased.
Status check_name(const std::string& name, size_t position) {
  std::string where = "field " + std::to_string(position);
  if (name.empty()) return Status::error(where + " has an empty name");
  if (name.size() > static_cast<size_t>(kMaxFieldNameLen))
    return Status::error(where + ": name " + name + " is longer than 10 characters");
  if (!dos::ascii_is_alpha(name[0]))
    return Status::error(where + ": name " + name + " does not start with a letter");
  for (char c : name)
    if (!dos::ascii_is_alpha(c) && !dos::ascii_is_digit(c) && c != '_')
      return Status::error(where + ": name " + name + " holds a character other than a letter, "
                           "a digit or _");
  return Status();
}

Status check_width(const DbfField& f) {
  std::string where = "field " + f.name;
  if (f.len <= 0) return Status::error(where + ": width " + std::to_string(f.len) + " is below 1");
  if (is_numeric_type(f.type) && f.len > kMaxNumberWidth)
    return Status::error(where + ": width " + std::to_string(f.len) + " of a numeric field is over 20");
  if (f.len > kMaxCharWidth)
    return Status::error(where + ": width " + std::to_string(f.len) + " is over 254");
  if (is_numeric_type(f.type)) {
    if (f.dec < 0)
      return Status::error(where + ": decimals " + std::to_string(f.dec) + " are below 0");
    // Room for at least one digit and the point besides the decimals.
    if (f.dec > 0 && f.len < f.dec + 2)
      return Status::error(where + ": " + std::to_string(f.dec) + " decimals do not fit width " +
                           std::to_string(f.len));
  }
  return Status();
}

}  // namespace

Status make_fields(const std::vector<FieldRequest>& requests, std::vector<DbfField>* fields) {
  fields->clear();
  if (requests.empty()) return Status::error("the field list is empty");
  if (requests.size() > static_cast<size_t>(kMaxFields))
    return Status::error(std::to_string(requests.size()) + " fields are more than 255");
  int offset = 1;  // byte 0 is the deletion flag
  for (size_t i = 0; i < requests.size(); ++i) {
    const FieldRequest& r = requests[i];
    DbfField f;
    f.name = r.name;
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.name = dos::ascii_upper(f.name);
    if (Status s = check_name(f.name, i + 1); !s) return s;
    f.type = dos::ascii_upper(r.type);
    if (!is_column_type(f.type))
      return Status::error("field " + f.name + ": unknown type " + shown_type(r.type));
    f.len = r.len;
    // Readers take the decimals byte of a C column as its width's high byte,
    // so only N and F carry decimals.
    f.dec = is_numeric_type(f.type) ? r.dec : 0;
    if (Status s = check_width(f); !s) return s;
    for (const DbfField& earlier : *fields)
      if (earlier.name == f.name) return Status::error("field name " + f.name + " appears twice");
    f.offset = offset;
    offset += f.len;
    if (offset > kMaxRecordLength)
      return Status::error("record length " + std::to_string(offset) + " (up to field " + f.name +
                           ") is over 4000");
    fields->push_back(std::move(f));
  }
  return Status();
}

DbfFile::~DbfFile() = default;

std::unique_ptr<DbfFile> DbfFile::create(const std::string& host_path, std::vector<DbfField> fields,
                                         bool production_index, Status* status, NewFiles* made,
                                         uint8_t language) {
  std::unique_ptr<DbfFile> dbf(new DbfFile());
  dbf->fields_ = std::move(fields);
  dbf->header_length_ = kDbfHeaderSize + kDbfDescriptorSize * static_cast<int>(dbf->fields_.size()) + 1;
  dbf->record_length_ = 1;
  for (const DbfField& f : dbf->fields_) {
    dbf->record_length_ += f.len;
    if (f.type == 'M') dbf->needs_memo_ = true;
  }
  dbf->production_index_ = production_index;

  // Header, descriptors, 0x0D and the end mark of an empty table.
  std::string bytes(static_cast<size_t>(dbf->header_length_) + 1, '\0');
  char* h = bytes.data();
  dbf->version_ = dbf->needs_memo_ ? kDbfVersionMemo : kDbfVersionPlain;
  h[kDbfVersionOffset] = static_cast<char>(dbf->version_);
  put_today(h + kDbfDateOffset);
  put_u32(h + kDbfRecordCountOffset, 0);
  put_u16(h + kDbfHeaderLengthOffset, static_cast<uint16_t>(dbf->header_length_));
  put_u16(h + kDbfRecordLengthOffset, static_cast<uint16_t>(dbf->record_length_));
  h[kDbfIndexFlagOffset] = production_index ? 1 : 0;
  dbf->language_ = language;
  h[kDbfLanguageOffset] = static_cast<char>(language);
  for (size_t i = 0; i < dbf->fields_.size(); ++i) {
    const DbfField& f = dbf->fields_[i];
    char* d = h + kDbfHeaderSize + kDbfDescriptorSize * i;
    f.name.copy(d, static_cast<size_t>(kMaxFieldNameLen));
    d[kDbfTypeOffset] = f.type;
    d[kDbfWidthOffset] = static_cast<char>(f.len);
    d[kDbfDecimalsOffset] = static_cast<char>(f.dec);
    d[kDbfFieldIndexFlagOffset] = f.index_flag ? 1 : 0;
  }
  h[dbf->header_length_ - 1] = kDbfHeaderEnd;
  h[dbf->header_length_] = kDbfFileEnd;

  NewFiles own;
  NewFiles& guard = made != nullptr ? *made : own;
  *status = guard.create(host_path, &dbf->file_);
  if (status->ok()) *status = dbf->file_.write_at(0, bytes);
  if (!status->ok()) return nullptr;
  own.keep();
  std::copy(h, h + dbf->head_.size(), dbf->head_.begin());
  dbf->map_header();
  return dbf;
}

std::unique_ptr<DbfFile> DbfFile::open(const std::string& host_path, Status* status, bool read_only) {
  std::unique_ptr<DbfFile> dbf(new DbfFile());
  *status = read_only ? File::open_read_only(host_path, &dbf->file_)
                      : File::open_existing(host_path, &dbf->file_);
  if (!status->ok()) return nullptr;
  uint64_t size = 0;
  *status = dbf->file_.size(&size);
  if (status->ok()) *status = dbf->decode_header(size);
  if (!status->ok()) return nullptr;
  dbf->map_header();
  return dbf;
}

Status DbfFile::decode_header(uint64_t file_size) {
  const std::string& name = file_.path();
  if (file_size < static_cast<uint64_t>(kDbfHeaderSize))
    return Status::error(name + ": " + std::to_string(file_size) +
                         " bytes are too few for a data file header");
  char head[kDbfHeaderSize];
  if (Status s = file_.read_at(0, head); !s) return s;

  uint8_t version = static_cast<uint8_t>(head[kDbfVersionOffset]);
  if (version != kDbfVersionPlain && version != kDbfVersionMemo && version != kDbfVersionMemo3) {
    std::string what = version_name(version);
    return Status::error(name + ": " + (what.empty() ? "unknown version byte " + hex_byte(version)
                                                     : "version byte " + hex_byte(version) + " (" +
                                                           what + ")") +
                         ": only dBASE III PLUS and dBASE IV tables (0x03, 0x83, 0x8B) are read");
  }
  version_ = version;
  record_count_ = get_u32(head + kDbfRecordCountOffset);
  header_length_ = get_u16(head + kDbfHeaderLengthOffset);
  record_length_ = get_u16(head + kDbfRecordLengthOffset);
  production_index_ = head[kDbfIndexFlagOffset] != 0;
  language_ = static_cast<uint8_t>(head[kDbfLanguageOffset]);
  needs_memo_ = version == kDbfVersionMemo || version == kDbfVersionMemo3;

  const int minimum = kDbfHeaderSize + kDbfDescriptorSize + 1;
  std::string hl = "header length " + std::to_string(header_length_);
  if (header_length_ < minimum) return Status::error(name + ": " + hl + " leaves no room for a field");
  if ((header_length_ - kDbfHeaderSize - 1) % kDbfDescriptorSize != 0)
    return Status::error(name + ": " + hl + " does not hold whole field descriptors");
  size_t count = static_cast<size_t>(header_length_ - kDbfHeaderSize - 1) / kDbfDescriptorSize;
  if (count > static_cast<size_t>(kMaxFields))
    return Status::error(name + ": " + hl + " makes " + std::to_string(count) +
                         " fields, more than 255");
  if (static_cast<uint64_t>(header_length_) > file_size)
    return Status::error(name + ": " + hl + " passes the end of the file (" +
                         std::to_string(file_size) + " bytes)");

  std::string header(static_cast<size_t>(header_length_), '\0');
  if (Status s = file_.read_at(0, header); !s) return s;
  if (header[static_cast<size_t>(header_length_) - 1] != kDbfHeaderEnd)
    return Status::error(name + ": no 0x0D after the field descriptors (offset " +
                         std::to_string(header_length_ - 1) + ")");

  int offset = 1;
  for (size_t i = 0; i < count; ++i) {
    const char* d = header.data() + kDbfHeaderSize + kDbfDescriptorSize * i;
    std::string where = name + ": field " + std::to_string(i + 1);
    if (d[0] == kDbfHeaderEnd)
      return Status::error(where + ": descriptors end before the header length says");
    size_t len = 0;
    while (len < static_cast<size_t>(kDbfNameSize) && d[len] != '\0') ++len;
    if (len == 0) return Status::error(where + " has an empty name");
    if (len > static_cast<size_t>(kMaxFieldNameLen))
      return Status::error(where + ": name is not NUL-terminated within 11 bytes");
    DbfField f;
    f.name.assign(d, len);
    for (char c : f.name) {
      uint8_t b = static_cast<uint8_t>(c);
      if (b <= 0x20 || b >= 0x7F)
        return Status::error(where + ": name holds the byte " + hex_byte(b));
    }
    where = name + ": field " + f.name;
    f.type = d[kDbfTypeOffset];
    if (!is_column_type(f.type)) return Status::error(where + ": unknown type " + shown_type(f.type));
    f.len = static_cast<uint8_t>(d[kDbfWidthOffset]);
    if (f.len == 0) return Status::error(where + " has width 0");
    f.dec = is_numeric_type(f.type) ? static_cast<uint8_t>(d[kDbfDecimalsOffset]) : 0;
    f.index_flag = d[kDbfFieldIndexFlagOffset] != 0;
    for (const DbfField& earlier : fields_)
      if (dos::ascii_iequal(earlier.name, f.name))
        return Status::error(name + ": field name " + f.name + " appears twice");
    if (f.type == 'M') needs_memo_ = true;
    f.offset = offset;
    offset += f.len;
    fields_.push_back(std::move(f));
  }
  if (offset != record_length_)
    return Status::error(name + ": record length " + std::to_string(record_length_) +
                         " disagrees with fields (" + std::to_string(offset) + ")");
  header_count_ = record_count_;
  std::copy(head, head + head_.size(), head_.begin());
  std::copy(head + kDbfOpenMarkOffset, head + kDbfOpenMarkOffset + mark_area_.size(), mark_area_.begin());
  counter_ = get_u32(head + kDbfChangeCounterOffset);
  if (head[kDbfOpenMarkOffset] == 1) {
    // The last writer did not finish: the records the file holds whole are
    // the table's, whatever the header counts.
    opened_unclean_ = marked_ = true;
    uint64_t whole = (file_size - static_cast<uint64_t>(header_length_)) / static_cast<uint64_t>(record_length_);
    uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX - 1));
    if (held != record_count_) {
      record_count_ = held;
      header_dirty_ = true;
    }
    // A partly written record or a lost end mark: cut and marked again at
    // the first flush.
    uint64_t end = static_cast<uint64_t>(header_length_) + uint64_t{held} * static_cast<uint64_t>(record_length_);
    if (file_size != end + 1) tail_dirty_ = header_dirty_ = true;
  }
  uint64_t needed = static_cast<uint64_t>(header_length_) +
                    static_cast<uint64_t>(record_count_) * static_cast<uint64_t>(record_length_);
  if (file_size < needed)
    return Status::error(name + ": " + std::to_string(record_count_) + " records of " +
                         std::to_string(record_length_) + " bytes need " + std::to_string(needed) +
                         " bytes, the file has " + std::to_string(file_size));
  written_count_ = record_count_;
  return Status();
}

Status DbfFile::read_record(uint32_t recno, std::span<char> out) const {
  size_t r = static_cast<size_t>(record_length_);
  if (recno >= run_first_ && recno < run_first_ + run_count_) {
    auto from = run_.begin() + static_cast<std::ptrdiff_t>((recno - run_first_) * r);
    std::copy(from, from + static_cast<std::ptrdiff_t>(r), out.begin());
    return Status();
  }
  if (recno > written_count_) {
    auto from = appends_.begin() + static_cast<std::ptrdiff_t>((recno - written_count_ - 1) * r);
    std::copy(from, from + static_cast<std::ptrdiff_t>(r), out.begin());
    return Status();
  }
  if (const char* held = ahead_of(recno)) {
    std::copy(held, held + r, out.begin());
    return Status();
  }
  // A window of records read at once stays true, as rewrites change it
  // too; lookups by index tend to land near one another. A walk
  // through the file gets ever larger windows; a jump, such as a lookup by
  // name, a small one: copying the large window for every such lookup made
  // each cost more the larger the file.
  if (recno < window_first_ || recno >= window_first_ + window_count_) {
    bool onward = window_count_ > 0 && recno == window_first_ + window_count_;
    window_bytes_ = onward ? std::min(window_bytes_ * 2, kReadWindowBytes) : kSmallReadWindowBytes;
    uint32_t count = static_cast<uint32_t>(std::max<size_t>(1, window_bytes_ / r));
    count = std::min(count, written_count_ - recno + 1);
    window_.resize(static_cast<size_t>(count) * r);
    uint64_t at = static_cast<uint64_t>(header_length_) +
                  static_cast<uint64_t>(recno - 1) * static_cast<uint64_t>(record_length_);
    window_count_ = 0;
    if (Status s = file_.read_at(at, window_); !s) return s;
    window_first_ = recno;
    window_count_ = count;
  }
  auto from = window_.begin() + static_cast<std::ptrdiff_t>((recno - window_first_) * r);
  std::copy(from, from + static_cast<std::ptrdiff_t>(r), out.begin());
  return Status();
}

namespace {

// Sorts `v` by the upper 32 bits of each item (a record number), keeping
// items of one number in their order: least significant byte first, one
// pass for each byte in which the numbers differ. `scratch` is room to work.
void sort_by_recno(std::vector<uint64_t>& v, std::vector<uint64_t>& scratch) {
  scratch.resize(v.size());
  std::array<std::array<uint32_t, 256>, 4> counts{};
  for (uint64_t x : v)
    for (int b = 0; b < 4; ++b) ++counts[b][(x >> (32 + 8 * b)) & 0xFF];
  for (int b = 0; b < 4; ++b) {
    std::array<uint32_t, 256>& c = counts[b];
    if (std::any_of(c.begin(), c.end(), [&](uint32_t k) { return k == v.size(); })) continue;
    uint32_t sum = 0;
    for (uint32_t& k : c) sum += std::exchange(k, sum);
    for (uint64_t x : v) scratch[c[(x >> (32 + 8 * b)) & 0xFF]++] = x;
    v.swap(scratch);
  }
}

}  // namespace

const char* DbfFile::ahead_of(uint32_t recno) const {
  // The walk's next record, or the one it read last (asked once more).
  for (size_t at : {ahead_next_, ahead_next_ - 1})
    if (at < ahead_order_.size() && ahead_order_[at] == recno) {
      ahead_next_ = at + 1;
      return ahead_.data() + at * static_cast<size_t>(record_length_);
    }
  const auto it = std::lower_bound(ahead_sorted_.begin(), ahead_sorted_.end(), uint64_t{recno} << 32);
  if (it == ahead_sorted_.end() || (*it >> 32) != recno) return nullptr;
  const size_t place = static_cast<uint32_t>(*it);
  if (ahead_order_[place] != recno) return nullptr;  // not read: past the file's records
  return ahead_.data() + place * static_cast<size_t>(record_length_);
}

void DbfFile::change_ahead(uint32_t recno, std::span<const char> record) {
  const size_t r = static_cast<size_t>(record_length_);
  for (auto it = std::lower_bound(ahead_sorted_.begin(), ahead_sorted_.end(), uint64_t{recno} << 32);
       it != ahead_sorted_.end() && (*it >> 32) == recno; ++it) {
    const size_t place = static_cast<uint32_t>(*it);
    if (ahead_order_[place] == recno) std::copy(record.begin(), record.end(), ahead_.begin() + static_cast<std::ptrdiff_t>(place * r));
  }
}

void DbfFile::drop_ahead() const {
  ahead_order_.clear();
  ahead_sorted_.clear();
  ahead_next_ = 0;
}

Status DbfFile::read_ahead(std::vector<uint32_t> recnos) const {
  // Records closer together than kAheadGap are read in one go with what
  // lies between them; a read takes at most kAheadRead bytes.
  constexpr uint64_t kGap = kAheadGap, kAheadRead = 1 << 20;
  const uint64_t r = static_cast<uint64_t>(record_length_);
  drop_ahead();
  if (recnos.size() > UINT32_MAX) recnos.resize(UINT32_MAX);
  // Each asked record with its place in the walk's order, in record order.
  ahead_sorted_.resize(recnos.size());
  for (size_t i = 0; i < recnos.size(); ++i) ahead_sorted_[i] = uint64_t{recnos[i]} << 32 | i;
  sort_by_recno(ahead_sorted_, ahead_scratch_);
  // The records are kept in the order asked, so that the walk reads them
  // from one place after the next: the scattering is done here, in one
  // tight loop, rather than by the walk's reads all over the copy.
  ahead_.resize(recnos.size() * r);
  std::vector<char>& span = ahead_read_;
  size_t i = 0;
  // Numbers no record has are never read; those still in memory (appended,
  // not yet written) are read from there.
  while (i < ahead_sorted_.size() && (ahead_sorted_[i] >> 32) == 0) recnos[static_cast<uint32_t>(ahead_sorted_[i++])] = 0;
  size_t end = ahead_sorted_.size();
  while (end > i && (ahead_sorted_[end - 1] >> 32) > written_count_) recnos[static_cast<uint32_t>(ahead_sorted_[--end])] = 0;
  while (i < end) {
    const uint64_t first = ahead_sorted_[i] >> 32;
    size_t j = i + 1;
    uint64_t last = first;
    while (j < end) {
      const uint64_t next = ahead_sorted_[j] >> 32;
      if ((next - last) * r > kGap + r || (next - first + 1) * r > kAheadRead) break;
      last = next;
      ++j;
    }
    span.resize((last - first + 1) * r);
    if (Status s = file_.read_at(static_cast<uint64_t>(header_length_) + (first - 1) * r, span); !s) {
      drop_ahead();
      return s;
    }
    for (size_t k = i; k < j; ++k) {
      const uint64_t recno = ahead_sorted_[k] >> 32;
      const size_t place = static_cast<uint32_t>(ahead_sorted_[k]);
      // A change still waiting to be written is newer than the file.
      const bool pending = run_count_ > 0 && recno >= run_first_ && recno < run_first_ + run_count_;
      const char* from = pending ? run_.data() + (recno - run_first_) * r : span.data() + (recno - first) * r;
      std::copy_n(from, r, ahead_.data() + place * r);
    }
    i = j;
  }
  ahead_order_ = std::move(recnos);
  return Status();
}

Status DbfFile::append_record(std::span<const char> record) {
  if (!file_.writable()) return Status::error(path() + ": file is read-only");
  if (record_count_ == UINT32_MAX)
    return Status::error(path() + ": the record count is at its limit");
  appends_.insert(appends_.end(), record.begin(), record.end());
  ++record_count_;
  header_dirty_ = true;
  if (appends_.size() + record.size() > kPendingBytes) return write_appends();
  return Status();
}

Status DbfFile::rewrite_record(uint32_t recno, std::span<const char> record) {
  if (!file_.writable()) return Status::error(path() + ": file is read-only");
  size_t r = static_cast<size_t>(record_length_);
  if (recno == 0 || recno > record_count_ || record.size() != r)
    return Status::error(path() + ": no record " + std::to_string(recno) + " to rewrite");
  header_dirty_ = true;
  if (recno > written_count_) {  // still in the appends in memory
    std::copy(record.begin(), record.end(),
              appends_.begin() + static_cast<std::ptrdiff_t>((recno - written_count_ - 1) * r));
    return Status();
  }
  if (recno >= window_first_ && recno < window_first_ + window_count_)
    std::copy(record.begin(), record.end(),
              window_.begin() + static_cast<std::ptrdiff_t>((recno - window_first_) * r));
  change_ahead(recno, record);
  if (run_count_ > 0 && recno >= run_first_ && recno < run_first_ + run_count_) {
    std::copy(record.begin(), record.end(),
              run_.begin() + static_cast<std::ptrdiff_t>((recno - run_first_) * r));
    return Status();
  }
  bool extends = run_count_ > 0 && recno == run_first_ + run_count_ && run_.size() + r <= kPendingBytes;
  if (!extends) {
    if (Status s = write_run(); !s) return s;
    run_first_ = recno;
  }
  run_.insert(run_.end(), record.begin(), record.end());
  ++run_count_;
  return Status();
}

// The mark and the counter in one write: a reader that sees any byte this
// session writes after it sees the counter moved too.
Status DbfFile::write_mark(bool on) {
  if (!file_.writable()) return Status::error(path() + ": file is read-only");
  // Moved on from the file's own value: the writer holds the table's lock,
  // and another writer of ours may have moved it since this open read it.
  const uint32_t next = look().counter + 1;
  std::array<char, 12> area = mark_area_;
  area[0] = on ? 1 : 0;
  put_u32(area.data() + (kDbfChangeCounterOffset - kDbfOpenMarkOffset), next);
  if (Status s = file_.write_at(kDbfOpenMarkOffset, area); !s) return s;
  mark_area_ = area;
  counter_ = next;
  return Status();
}

Status DbfFile::move_counter() {
  if (!file_.writable()) return Status::error(path() + ": file is read-only");
  const uint32_t next = look().counter + 1;
  char counter[4];
  put_u32(counter, next);
  if (Status s = file_.write_at(kDbfChangeCounterOffset, counter); !s) return s;
  put_u32(mark_area_.data() + (kDbfChangeCounterOffset - kDbfOpenMarkOffset), next);
  counter_ = next;
  return Status();
}

Status DbfFile::set_mark() {
  if (marked_) return Status();
  if (Status s = write_mark(true); !s) return s;
  marked_ = true;
  return Status();
}

Status DbfFile::clear_mark() {
  if (!marked_ || hold_mark_ || !file_.is_open()) return Status();
  if (Status s = write_mark(false); !s) return s;
  marked_ = false;
  return Status();
}

Status move_change_counter(File& file) {
  char counter[4];
  if (Status s = file.read_at(kDbfChangeCounterOffset, counter); !s) return s;
  put_u32(counter, get_u32(counter) + 1);
  return file.write_at(kDbfChangeCounterOffset, counter);
}

void DbfFile::map_header() { head_map_ = MappedPage::map(file_.descriptor()); }

DbfFile::View DbfFile::look() const {
  View v;
  if (head_map_) {
    // Acquire loads: what this open reads after them is read after them;
    // what it read before came through system calls, which these loads do
    // not pass.
    const char* h = head_map_.data();
    v.marked = __atomic_load_n(h + kDbfOpenMarkOffset, __ATOMIC_ACQUIRE) == 1;
    v.counter = le32toh(__atomic_load_n(reinterpret_cast<const uint32_t*>(h + kDbfChangeCounterOffset),
                                        __ATOMIC_ACQUIRE));
    return v;
  }
  std::array<char, 12> area{};
  if (!file_.is_open() || !file_.read_at(kDbfOpenMarkOffset, area)) {
    // Unreadable: as if another program were changing it, which sends the
    // reader to the lock and to reading the files afresh.
    v.marked = true;
    v.counter = counter_ + 1;
    return v;
  }
  v.marked = area[0] == 1;
  v.counter = get_u32(area.data() + (kDbfChangeCounterOffset - kDbfOpenMarkOffset));
  return v;
}

Status DbfFile::write_run() {
  if (run_count_ == 0) return Status();
  if (before_write_)
    if (Status s = before_write_(); !s) return s;  // kept, as for a failed write below
  if (Status s = set_mark(); !s) return s;
  uint64_t at = static_cast<uint64_t>(header_length_) +
                static_cast<uint64_t>(run_first_ - 1) * static_cast<uint64_t>(record_length_);
  Status s = file_.write_at(at, run_);
  if (!s) return s;  // kept: a later flush tries again, and reads still see the changes
  run_.clear();
  run_count_ = 0;
  run_first_ = 0;
  return Status();
}

Status DbfFile::write_appends() {
  if (appends_.empty()) return Status();
  if (before_write_)
    if (Status s = before_write_(); !s) return s;  // kept: nothing of it was written
  if (Status s = set_mark(); !s) return s;
  // The records and the end mark in one write.
  appends_.push_back(kDbfFileEnd);
  uint64_t at = static_cast<uint64_t>(header_length_) +
                static_cast<uint64_t>(written_count_) * static_cast<uint64_t>(record_length_);
  Status s = file_.write_at(at, appends_);
  appends_.pop_back();
  // Kept on a failure, as a run of changed records is: a later flush writes
  // them again at the same place, and the index's entries for them, which
  // the records' appends made, stay true.
  if (!s) return s;
  appends_.clear();
  written_count_ = record_count_;
  return Status();
}

Status DbfFile::identity(Identity* out) const {
  if (Status s = file_.stamp(&out->stamp); !s) return s;
  return file_.read_at(0, out->header);
}

Status DbfFile::own_identity(Identity* out) const {
  if (Status s = file_.stamp(&out->stamp); !s) return s;
  out->header = head_;
  return Status();
}

Status DbfFile::flush() {
  if (!header_dirty_) return Status();
  if (tail_dirty_ && appends_.empty()) {
    uint64_t end = static_cast<uint64_t>(header_length_) +
                   uint64_t{written_count_} * static_cast<uint64_t>(record_length_);
    const char mark = kDbfFileEnd;
    Status s = set_mark();
    if (s) s = file_.truncate(end);
    if (s) s = file_.write_at(end, std::span<const char>(&mark, 1));
    if (!s) return s;
    tail_dirty_ = false;
  }
  if (Status s = write_run(); !s) return s;
  Status appends = write_appends();
  // Appends not begun (the mark or the memos before them failed) are kept
  // for a retry, and so is the header that must count them.
  if (!appends && !appends_.empty()) return appends;
  if (Status s = set_mark(); !s) return appends.ok() ? s : appends;
  char bytes[7];  // offsets 1-7: date of last update, record count
  put_today(bytes);
  put_u32(bytes + 3, written_count_);
  if (Status s = file_.write_at(kDbfDateOffset, bytes); !s) return appends.ok() ? s : appends;
  std::copy(std::begin(bytes), std::end(bytes), head_.begin() + kDbfDateOffset);
  header_dirty_ = false;
  return appends;
}

Status DbfFile::close() {
  Status s = file_.is_open() ? flush() : Status();
  head_map_.reset();
  Status c = file_.close();
  return s.ok() ? c : s;
}

}  // namespace dbase
