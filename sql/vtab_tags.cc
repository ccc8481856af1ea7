// sql/vtab_tags.cc: the tags of a virtual table and their keys (see
// vtab_tags.h). Expression keys are evaluated by the engine's own compiler
// on the record as the buffer holds it, so a hidden column's value is the
// key the tag holds, byte for byte, and a seek's stop compares the same.
#include "sql/vtab_tags.h"


#include "sql/index_form.h"

namespace sql {

namespace {

bool all_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

// A number counts as blank when, once the blanks at both ends are cut, nothing is left or only
// asterisks are: "  ***" is blank, " 1*" is not.
bool blank_number(std::string_view stored) {
  const size_t from = stored.find_first_not_of(' ');
  if (from == std::string_view::npos) return true;
  const size_t to = stored.find_last_not_of(' ');
  return stored.substr(from, to - from + 1).find_first_not_of('*') == std::string_view::npos;
}

// Each usable tag either serves a real column, when its key is that column alone, or becomes a
// hidden column with a compiled key. Descending tags, other key types and expressions that do not
// compile are passed over.
TableTags::TableTags(D4DATA* data, const std::vector<Column>& columns, bool show_deleted, int first_hidden,
                     const std::vector<std::string>& taken)
    : data_(data), columns_(columns) {
  int offset = 1;  // byte 0: the deletion flag
  // Columns of 10 and 5 bytes get offsets 1 and 11, and the record image is then 16 bytes.
  for (const Column& c : columns) {
    layout_.push_back({ascii_upper(c.name), c.type, c.len, c.dec, offset});
    offset += c.len;
  }
  record_.assign(static_cast<size_t>(offset), ' ');
  std::vector<std::string> names;
  for (const std::string& n : taken) names.push_back(ascii_upper(n));
  int hidden = first_hidden;
  for (int j = 1; j <= d4num_tags(data); ++j) {
    TAG4* tag = d4tag_j(data, j);
    const char type = t4type(tag);
    if (t4descending(tag) || (type != 'C' && type != 'N' && type != 'D')) continue;
    WalkTag t;
    t.tag = tag;
    t.type = type;
    t.unique = t4unique(tag) != 0;
    const std::string filter = t4filter(tag);
    // A filter matters only if it drops a record SQL would show; .NOT.DELETED() drops none while
    // deleted records are hidden.
    const bool leaves_shown_out = !filter.empty() && !(not_deleted_filter(filter) && !show_deleted);
    const int field = single_field(t4expr(tag), columns);
    if (field >= 0 && !leaves_shown_out &&
        std::string_view("CNFD").find(columns[field].type) != std::string_view::npos) {
      t.field = t.column = field;
      t.key_length = columns[field].len;
      tags_.push_back(std::move(t));
      continue;
    }
    // A hidden column number is taken only after key and filter have both compiled, so skipped
    // tags leave no gap in the numbering.
    std::string error;
    t.key = dbase::Expression::compile(t4expr(tag), layout_, &error);
    if (!t.key) continue;
    if (!filter.empty()) {
      t.filter = dbase::Expression::compile(filter, layout_, &error);
      if (!t.filter) continue;
    }
    t.filtered = leaves_shown_out;
    t.key_length = t.key->length();
    // Named after the tag; a tag named as a column (NAME keyed on
    // UPPER(NAME)) gets _KEY after its name.
    std::string name = t4name(tag);
    // The names tried are NAME, NAME_KEY, NAME_KEY2, NAME_KEY3 and so on, compared without regard
    // to case against the taken names and the hidden ones already given.
    for (int n = 1;; ++n) {
      const std::string candidate = n == 1 ? name : name + (n == 2 ? "_KEY" : "_KEY" + std::to_string(n - 1));
      bool clash = false;
      for (const std::string& used : names) clash = clash || used == ascii_upper(candidate);
      if (!clash) {
        name = candidate;
        break;
      }
    }
    names.push_back(ascii_upper(name));
    t.name = name;
    t.column = hidden++;
    tags_.push_back(std::move(t));
  }
}

// The pointers lead into tags_, in ascending order of column number.
std::vector<WalkTag*> TableTags::hidden() {
  std::vector<WalkTag*> out;
  for (WalkTag& t : tags_)
    if (t.field < 0) out.push_back(&t);
  return out;
}

void TableTags::record_view() {
  record_[0] = d4deleted(data_) ? '*' : ' ';
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string_view s = f4str(columns_[i].field);
    const auto& l = layout_[i];
    // The bytes removed and inserted are equal in number, so record_ keeps its size and the later
    // offsets hold.
    record_.replace(static_cast<size_t>(l.offset), std::min(s.size(), static_cast<size_t>(l.len)), s.substr(0, l.len));
  }
}

// Takes the key from the current record's buffer. Only the value member matching the tag's type is
// set, so callers must go by t.type.
void TableTags::key_of(const WalkTag& t, TagKey* key) {
  key->in_tag = true;
  if (t.field >= 0) {
    const Column& c = columns_[static_cast<size_t>(t.field)];
    const std::string_view s = f4str(c.field);
    if (t.type == 'C') {
      key->text.assign(s);
      key->blank = all_blank(s);
    } else if (t.type == 'N') {
      key->blank = blank_number(s);
      key->number = key->blank ? 0 : f4double(c.field);
    } else {
      // An all-blank date finds no first character; the min turns that into an empty substring at
      // the end instead of an out-of-range position.
      const size_t from = std::min(s.find_first_not_of(' '), s.size());
      const size_t to = s.find_last_not_of(' ');
      long jdn = 0;
      dbase::read_date(s.substr(from, to == std::string_view::npos ? 0 : to - from + 1), &jdn);
      key->date = jdn;
      key->blank = jdn == 0;
    }
    return;
  }
  record_view();
  const dbase::RecordView view{std::span<const char>(record_.data(), record_.size()), d4recno(data_)};
  if (t.filter) {
    t.filter->evaluate_into(view, &value_);
    // Filter and key share value_, so the filter's answer must be read before the key is
    // evaluated.
    key->in_tag = value_.logical;
  }
  t.key->evaluate_into(view, &value_);
  if (t.type == 'C') {
    key->text = value_.text;
    key->blank = all_blank(key->text);
  } else if (t.type == 'N') {
    key->number = value_.number;
    key->blank = false;
  } else {
    key->date = value_.date;
    key->blank = value_.date == 0;
  }
}

// Each byte's character, taken in the order of the bytes, must come later
// in Unicode (so in UTF-8's bytes, SQLite's BINARY order) than the one
// before; a byte below the blank would stand before a shorter key's padding.
bool TableTags::bytes_in_order(const std::array<bool, 256>& used) const {
  char32_t last = 0;
  for (int b = 0; b < 256; ++b) {
    if (!used[static_cast<size_t>(b)]) continue;
    if (b < 0x20) return false;
    if (codec_ == nullptr || !codec_->converts()) continue;  // the bytes themselves
    std::string one(1, static_cast<char>(b)), text;
    codec_->to_utf8(one, &text);
    char32_t point = 0;
    if (dbase::utf8_sequence(text, &point) != text.size() || text.empty()) return false;
    // In code page 437, 0x81 is U+00FC and 0x82 is U+00E9: either alone passes, both together
    // fail, since the tag would put them the other way round from SQL.
    if (point <= last) return false;
    last = point;
  }
  return true;
}

// Answers whether walking the tag gives SQL's order, and caches it in t.order: 0 not yet known, 1
// yes, -1 no. A first call may scan the table and move the current record; only the selected tag
// is put back.
bool TableTags::order_agrees(WalkTag& t, const dbase::TextCodec& codec) {
  if (t.order != 0) return t.order > 0;
  codec_ = &codec;
  bool ok = t.field < 0 || columns_[static_cast<size_t>(t.field)].kind != Kind::DecimalText;
  long entries = 0;
  t.used.fill(false);
  // Number and date tags that are not unique need no scan; character keys are read for their
  // bytes, unique tags for their entry count.
  if (ok && (t.type == 'C' || t.unique)) {
    TAG4* was = d4tag_selected(data_);
    d4tag_select(data_, t.tag);
    TagKey key;
    int rc;
    for (rc = d4top(data_); rc == 0; rc = d4skip(data_, 1)) {
      ++entries;
      if (t.type != 'C') continue;
      key_of(t, &key);
      for (char ch : key.text) t.used[static_cast<unsigned char>(ch)] = true;
    }
    // Any end other than D4_EOF means the walk broke off, so its bytes and count prove nothing.
    ok = rc == D4_EOF;
    d4tag_select(data_, was);
  }
  if (ok && t.type == 'C') ok = bytes_in_order(t.used);
  if (ok && t.unique) {
    // A unique tag holds one record per key: with 10 records and 9 entries, a walk would lose a
    // row, so the counts must match.
    long expected = d4reccount(data_);
    const std::string filter = t4filter(t.tag);
    if (!filter.empty()) {
      std::string error;
      auto condition = dbase::Expression::compile(filter, layout_, &error);
      TAG4* was = d4tag_selected(data_);
      // With no tag selected the walk goes through the records themselves, including those the
      // unique tag left out.
      d4tag_select(data_, nullptr);
      expected = 0;
      int rc;
      for (rc = d4top(data_); rc == 0 && condition; rc = d4skip(data_, 1)) {
        record_view();
        condition->evaluate_into({std::span<const char>(record_.data(), record_.size()), d4recno(data_)}, &value_);
        if (value_.logical) ++expected;
      }
      ok = condition && rc == D4_EOF;
      d4tag_select(data_, was);
    }
    ok = ok && entries == expected;
  }
  t.order = ok ? 1 : -1;
  return ok;
}

// Keeps the cached answers true across a write; the buffer must already hold the new values, as
// key_of reads them from there.
void TableTags::before_write(bool append, bool unique_refused) {
  TagKey key;
  for (WalkTag& t : tags_) {
    if (t.order < 0) t.order = 0;  // the write may have mended it: ask again
    if (t.order <= 0) continue;
    if (append && t.unique && !unique_refused) {
      t.order = 0;  // the tag may keep another record of the key
      continue;
    }
    if (t.type != 'C') continue;
    key_of(t, &key);
    if (!key.in_tag) continue;
    bool added = false;
    for (char ch : key.text) {
      // Bytes are only ever added here, so t.used may hold more than the tag's present keys, which
      // can cost a rescan but not a wrong yes.
      auto& u = t.used[static_cast<unsigned char>(ch)];
      added = added || !u;
      u = true;
    }
    // Back to 0 rather than -1: the next order_agrees collects the bytes afresh from the keys then
    // in the tag.
    if (added && !bytes_in_order(t.used)) t.order = 0;
  }
}

}  // namespace sql
