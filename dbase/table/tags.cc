// dbase/table/tags.cc: tag lists checked and compiled, keys made (see tags.h).
#include "dbase/table/tags.h"

#include <algorithm>
#include <string_view>

#include "dbase/format/column.h"
#include "dbase/index/keys.h"
#include "dbase/util/switch.h"
#include "dos/ascii.h"

namespace dbase {
namespace {

// Turns tag definitions into compiled keys and filters, then uses these to make key bytes for
// records. prepare_tags, compile_tag and compile_tags all go through compile_one, which works out
// type and length from the key expression; the last two then size the key buffer to the length
// already held. make_key tests the filter and leaves the key to fill_key. Both write into the
// CompiledTag's own value and bytes, so a tag must be compiled first and cannot serve two threads
// at once. seek_key needs no compiled tag, only the definition.
std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}


// Compiles one tag's key and filter and fills in what follows from them:
// key type, key length, whether the key is a bare column.
Status compile_one(TagDef* def, std::span<const ColumnLayout> columns, CompiledTag* out) {
  // def and out are filled in as the checks pass, so after an error either may be half set and
  // must not be used.
  std::string error;
  out->key = Expression::compile(def->expression, columns, &error);
  if (!out->key) return Status::error("tag " + def->name + ": key: " + error);
  switch (out->key->type()) {
    case ValueType::Character:
      def->type = KeyType::Character;
      // The length comes from the expression and not from the caller. The limit holds for tags
      // read from an index too: an expression that is too long is refused there whatever length
      // the file holds.
      def->key_len = out->key->length();
      if (def->key_len < 1 || def->key_len > kMaxCharKeyLen)
        return Status::error("tag " + def->name + ": key \"" + def->expression + "\" is " +
                             std::to_string(def->key_len) + " bytes long; a key holds 1 to " +
                             std::to_string(kMaxCharKeyLen));
      break;
    case ValueType::Numeric:
      def->type = KeyType::Numeric;
      def->key_len = kNumericKeyLen;
      break;
    case ValueType::Date:
      def->type = KeyType::Date;
      def->key_len = kDateKeyLen;
      break;
    case ValueType::Logical:
      return Status::error("tag " + def->name + ": key \"" + def->expression +
                           "\" is logical; a key must be character, numeric or date");
  }
  def->bare_field = out->key->is_bare_column();
  // A reused CompiledTag could still carry an earlier filter. make_key reads a null filter as
  // letting every record in, so it must be cleared when the definition has none.
  out->filter.reset();
  if (!def->filter.empty()) {
    out->filter = Expression::compile(def->filter, columns, &error);
    if (!out->filter) return Status::error("tag " + def->name + ": filter: " + error);
    if (out->filter->type() != ValueType::Logical)
      return Status::error("tag " + def->name + ": filter \"" + def->filter +
                           "\" is not logical");
  }
  // fill_key writes into this buffer without resizing it, so it gets its full size here.
  out->bytes.assign(static_cast<size_t>(def->key_len), 0);
  return Status();
}

}  // namespace

std::string header_table_name(const std::string& dbf_path) {
  constexpr size_t kIndexHeaderName = 16;  // what MdxFile::create takes: the field, NUL-padded
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  // For example /data/stock_items_archive.dbf becomes STOCK_ITEMS_ARCH, 16 of its 19 characters.
  std::string base = without_extension(dbf_path);
  return dos::ascii_upper(base.substr(base.find_last_of('/') + 1)).substr(0, kIndexHeaderName);
}

Status prepare_tags(const T4TAG_INFO* tags, std::span<const ColumnLayout> columns,
                    std::vector<TagDef>* defs, std::vector<CompiledTag>* compiled) {
  // The two lists grow in step: entry i of one belongs to entry i of the other. After an error
  // they hold the tags before the one that failed. A null list succeeds with no tags.
  defs->clear();
  compiled->clear();
  for (const T4TAG_INFO* t = tags; t != nullptr && t->name != nullptr; ++t) {
    // Tested before the entry is taken, so exactly kMaxTags tags pass and one more is an error.
    if (defs->size() == static_cast<size_t>(kMaxTags))
      return Status::error("more than " + std::to_string(kMaxTags) + " tags");
    TagDef def;
    // The uncut name is kept for the messages, so a caller can recognise what was passed in.
    std::string full = dos::ascii_upper(trim(t->name));
    def.name = full.substr(0, kMaxTagNameLen);
    if (!valid_tag_name(def.name))
      return Status::error("tag name \"" + full + "\" is not a letter followed by letters, "
                           "digits or _");
    // Names are compared as cut: customer_name and customer_nation both become CUSTOMER_N, so the
    // second is refused.
    for (const TagDef& other : *defs)
      if (other.name == def.name)
        return Status::error("tag name \"" + full + "\" is held as " + def.name +
                             ", which another tag has already");
    def.expression = trim(t->expression != nullptr ? t->expression : "");
    // A null filter and one of blanks both end up empty, which compile_one takes as no filter.
    def.filter = trim(t->filter != nullptr ? t->filter : "");
    if (def.expression.size() > kMaxExpressionText || def.filter.size() > kMaxExpressionText)
      return Status::error("tag " + def.name + ": expression longer than " +
                           std::to_string(kMaxExpressionText) + " characters");
    def.unique = t->unique != 0;
    def.descending = t->descending != 0;
    CompiledTag tag;
    // Must come before the moves below, as it sets the type, key length and bare_field in def.
    if (Status s = compile_one(&def, columns, &tag); !s) return s;
    defs->push_back(std::move(def));
    compiled->push_back(std::move(tag));
  }
  return Status();
}

std::vector<ColumnLayout> layout_of(const std::vector<DbfField>& fields) {
  std::vector<ColumnLayout> layout;
  for (const DbfField& f : fields) layout.push_back(ColumnLayout{f.name, f.type, f.len, f.dec, f.offset});
  return layout;
}

Status compile_tag(const TagDef& def, std::span<const ColumnLayout> columns, CompiledTag* out) {
  TagDef copy = def;  // compile_one works out the type and length afresh; the held ones count
  if (Status s = compile_one(&copy, columns, out); !s) return s;
  // Replaces the size compile_one chose. If the expression gives 12 bytes and def holds 10, the
  // buffer is 10 and fill_key cuts the value to fit.
  out->bytes.assign(static_cast<size_t>(def.key_len), 0);
  return Status();
}

Status compile_tags(const MdxFile& index, const std::string& index_path,
                    std::span<const ColumnLayout> columns, std::vector<CompiledTag>* compiled) {
  // Compiled tags keep the index's order, so position i here goes with index.tag(i).
  compiled->clear();
  for (size_t i = 0; i < index.tag_count(); ++i) {
    TagDef def = index.tag(i);  // a copy: what the expressions make of it is checked below
    CompiledTag tag;
    if (Status s = compile_one(&def, columns, &tag); !s)
      return Status::error(index_path + ": " + s.message());
    // Another engine may size a character key by rules of its own; keys are
    // then made to the length the file holds. A key of another type could
    // never be ordered with the keys already there.
    const TagDef& held = index.tag(i);
    if (def.type != held.type)
      return Status::error(index_path + ": tag " + held.name + " holds keys of type " +
                           static_cast<char>(held.type) + ", but its expression \"" +
                           held.expression + "\" gives type " + static_cast<char>(def.type));
    tag.bytes.assign(static_cast<size_t>(held.key_len), 0);
    compiled->push_back(std::move(tag));
  }
  return Status();
}

bool make_key(CompiledTag& tag, const TagDef& def, const RecordView& record) {
  if (tag.filter) {
    tag.filter->evaluate_into(record, &tag.value);
    // Returns before fill_key, so tag.bytes still holds the key of an earlier record and must not
    // be used. The result is read at once because the key is evaluated into the same tag.value.
    if (!tag.value.logical) return false;
  }
  fill_key(tag, def, record);
  return true;
}

// def.type chooses which part of the value is read, so def must be the definition this tag was
// compiled for.
void fill_key(CompiledTag& tag, const TagDef& def, const RecordView& record) {
  tag.key->evaluate_into(record, &tag.value);
  switch (def.type) {
    case KeyType::Character: {
      // The evaluator pads character values to the expression's length,
      // which is the key length; copy defensively all the same.
      size_t n = std::min(tag.value.text.size(), tag.bytes.size());
      // With a 10-byte buffer, a 12-character value loses its last two characters and a
      // 7-character one gets three blanks.
      std::copy_n(tag.value.text.begin(), n, tag.bytes.begin());
      std::fill(tag.bytes.begin() + static_cast<std::ptrdiff_t>(n), tag.bytes.end(), ' ');
      break;
    }
    case KeyType::Numeric:
      // The span covers kNumericKeyLen bytes whatever the vector's size, so the buffer must
      // already be that long. The date case needs the same of kDateKeyLen.
      encode_numeric_key(tag.value.number, std::span<uint8_t, kNumericKeyLen>(tag.bytes.data(),
                                                                              kNumericKeyLen));
      break;
    case KeyType::Date:
      encode_date_key(tag.value.date,
                      std::span<uint8_t, kDateKeyLen>(tag.bytes.data(), kDateKeyLen));
      break;
  }
}

bool seek_key(const TagDef& def, std::string_view text, std::vector<uint8_t>* out) {
  switch (def.type) {
    case KeyType::Character:
      // Trailing blanks count: 11 characters against a 10-byte key are refused even if the last is
      // blank. A shorter text is not padded, so SMI gives three bytes. On false, out is left as it
      // was.
      if (text.size() > static_cast<size_t>(def.key_len)) return false;
      out->assign(text.begin(), text.end());
      return true;
    case KeyType::Numeric:
      out->assign(kNumericKeyLen, 0);
      encode_numeric_key(read_number(text), std::span<uint8_t, kNumericKeyLen>(out->data(), kNumericKeyLen));
      return true;
    case KeyType::Date: {
      long jdn = 0;
      read_date(text, &jdn);  // blank, or no day: the blank date
      out->assign(kDateKeyLen, 0);
      encode_date_key(jdn, std::span<uint8_t, kDateKeyLen>(out->data(), kDateKeyLen));
      return true;
    }
  }
  return false;
}

}  // namespace dbase
