// zdbf/table.cc: opening a table for a command, and the value helpers the
// changing commands share.
#include "zdbf/table.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "dos/ascii.h"
#include "dos/path.h"
#include "zdbf/catalogue_tags.h"
#include "zdbf/diag.h"
#include "zdbf/values.h"

namespace zdbf {

std::string base_of(const std::string& name) {
  if (name.size() > 4 && dos::ascii_iequal(std::string_view(name).substr(name.size() - 4), ".DBF"))
    return name.substr(0, name.size() - 4);
  return name;
}

namespace {

long lock_wait_ms = -1;  // -1: the engine's default
std::string encoding;    // --encoding, "" when not given

D4DATA* open_with(C4CODE* code, const std::string& base, bool index) {
  code->auto_open = index ? 1 : 0;
  return d4open(code, base.c_str());
}

}  // namespace

std::unique_ptr<Table> Table::open(const std::string& name, Index index, bool unique_error) {
  std::unique_ptr<Table> t(new Table());
  t->name_ = name;
  t->base_ = base_of(name);
  d4init(&t->code_);
  t->code_.unique_error = unique_error ? 1 : 0;
  if (lock_wait_ms >= 0) t->code_.lock_wait = static_cast<int32_t>(lock_wait_ms);
  const bool backup = name.size() > 4 &&
                      dos::ascii_iequal(std::string_view(name).substr(name.size() - 4), ".DBK");
  if (!dos::find_existing(backup ? name : t->base_ + ".DBF")) {
    diagnose(name + ": no such table");
    return nullptr;
  }
  // The data file and memo file alone first: what fails after that is the
  // index, which gets a message of its own.
  D4DATA* plain = open_with(&t->code_, t->base_, false);
  if (plain == nullptr) {
    diagnose_open_failed(name, d4open_result(&t->code_));
    return nullptr;
  }
  d4close(plain);
  t->data_ = open_with(&t->code_, t->base_, true);
  if (t->data_ != nullptr) {
    tell_engine_reports(false);  // what the open repaired or rebuilt
    return t;
  }
  // An index that could not be brought in step with the records is no
  // damaged one: the next open tries again.
  if (diagnose_open_failed(name, d4open_result(&t->code_))) return nullptr;
  t->index_ok_ = false;
  t->index_problem_ = dos::find_existing(t->base_ + ".MDX") ? "damaged" : "missing";
  if (index == Index::Required) {
    diagnose(name + ": production index " + t->index_file() + " is " + t->index_problem_ + t->index_advice());
    return nullptr;
  }
  t->data_ = open_with(&t->code_, t->base_, false);
  if (t->data_ == nullptr) return nullptr;
  tell_engine_reports(false);
  return t;
}

Table::~Table() {
  if (data_ != nullptr) d4close(data_);
}

std::string Table::index_file() const {
  std::optional<std::string> found = dos::find_existing(base_ + ".MDX");
  std::string host = found ? *found : dos::host_path(base_ + ".MDX");
  return std::filesystem::path(host).filename().string();
}

std::string Table::index_advice() const {
  if (index_problem_ != "missing") return "; zdbf reindex rebuilds it";
  const CatalogueTags catalogue = catalogue_tags(base_);
  if (!catalogue.trouble.empty())
    return ", and the catalogue beside the table that gives its tags cannot be read (" + catalogue.trouble +
           "): put back a copy of " + index_file();
  if (!catalogue.described) return ", and no catalogue beside the table gives its tags: put back a copy of " + index_file();
  if (catalogue.tags.empty())
    return ", and the catalogue beside the table gives it no tags: put back a copy of " + index_file();
  return "; zdbf reindex rebuilds it from the catalogue beside the table";
}

void set_lock_wait(long milliseconds) { lock_wait_ms = milliseconds; }

bool set_encoding(const std::string& name, std::string* error) {
  if (!dbase::TextCodec::named(name, error)) return false;
  encoding = name;
  return true;
}

const dbase::TextCodec* Table::text() {
  if (text_) return text_.get();
  std::string error;
  if (!encoding.empty()) {
    text_ = dbase::TextCodec::named(encoding, &error);
  } else {
    text_ = dbase::TextCodec::for_code_page(code4page_of_language(d4language(data_)), &error);
    if (!text_) error += " (the table's language driver); --encoding NAME says how to read it";
  }
  if (!text_) diagnose(name_ + ": " + error);
  return text_.get();
}

std::string Table::code_page_text() {
  const int language = d4language(data_);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", language & 0xFF);
  const int page = code4page_of_language(language);
  std::string text = std::string(hex) + (page > 0    ? " (code page " + std::to_string(page) + ")"
                                         : page == 0 ? " (no code page stated: text as stored)"
                                                     : " (a code page not known here: text as stored)");
  if (!encoding.empty())
    if (const dbase::TextCodec* codec = this->text(); codec != nullptr)
      text += "; text read as " + codec->description() + " (--encoding)";
  return text;
}

bool Table::stray_index() const {
  return index_ok_ && data_ != nullptr && d4num_tags(data_) == 0 &&
         dos::find_existing(base_ + ".MDX").has_value();
}

bool Table::close() {
  D4DATA* d = data_;
  data_ = nullptr;
  return d == nullptr || d4close(d) == 0;
}

F4FIELD* find_field(D4DATA* data, std::string_view name) {
  for (int j = 1; j <= d4num_fields(data); ++j) {
    F4FIELD* f = d4field_j(data, j);
    if (dos::ascii_iequal(f4name(f), name)) return f;
  }
  return nullptr;
}

namespace {

// Whether `value` holds a NUL byte: asked of every value an import puts,
// most of them a few bytes long, for which a loop costs less than a call.
bool holds_nul(const std::string& value) {
  for (const char c : value)
    if (c == '\0') return true;
  return false;
}

int put_stored_text(F4FIELD* field, char type, const std::string& stored) {
  if (type == 'M') return m4assign_n(field, stored.data(), stored.size());
  // A NUL would end the text the engine sees: nothing after it could be
  // kept.
  if (holds_nul(stored)) return kHoldsNul;
  return f4assign_value(field, stored.c_str());
}

}  // namespace

int put_stored_text(F4FIELD* field, const std::string& stored) {
  return put_stored_text(field, f4type(field), stored);
}

int put_value(F4FIELD* field, const std::string& value, const dbase::TextCodec& codec,
              dbase::TextRefusal* why) {
  return put_value(field, f4type(field), value, codec, why);
}

int put_value(F4FIELD* field, char type, const std::string& value, const dbase::TextCodec& codec,
              dbase::TextRefusal* why) {
  if (type == 'M' || type == 'C') {
    // Text goes in the table's code page; its width counts those bytes.
    thread_local std::string converted;
    const bool as_is = codec.same_both_ways(value);
    if (!as_is && !codec.from_utf8(value, &converted, why)) return kNotInCodePage;
    return put_stored_text(field, type, as_is ? value : converted);
  }
  if (holds_nul(value)) return kHoldsNul;
  // Only a date changes form; every other value goes as it is, uncopied.
  if (type == 'D') return f4assign_value(field, engine_text(type, value).c_str());
  return f4assign_value(field, value.c_str());
}

std::string refusal_of(int code, F4FIELD* field, const dbase::TextRefusal& why,
                       const dbase::TextCodec& codec) {
  if (code == D4_ERROR) {
    // The engine said why (a memo file that cannot hold the text, a failed
    // write): that is the reason to give.
    const std::string reason = engine_reason();
    if (!reason.empty()) return refusal(code, f4type(field), f4len(field), f4decimals(field)) + ": " + reason;
  }
  if (code != kNotInCodePage) return refusal(code, f4type(field), f4len(field), f4decimals(field));
  return text_refusal(why, codec);
}

std::string text_refusal(const dbase::TextRefusal& why, const dbase::TextCodec& codec) {
  char at[64];
  if (why.not_utf8) {
    std::snprintf(at, sizeof at, "byte 0x%02X at byte %zu", static_cast<unsigned>(why.code_point),
                  why.offset + 1);
    return std::string("not UTF-8 (") + at + ")";
  }
  std::snprintf(at, sizeof at, "U+%04X", static_cast<unsigned>(why.code_point));
  return "character \"" + why.character + "\" (" + at + ") is not in " + codec.description();
}

std::vector<UniqueKey> unique_keys(D4DATA* data) {
  std::vector<UniqueKey> keys;
  for (int j = 1; j <= d4num_tags(data); ++j) {
    TAG4* tag = d4tag_j(data, j);
    if (!t4unique(tag)) continue;
    std::string expr = t4expr(tag);
    while (!expr.empty() && expr.back() == ' ') expr.pop_back();
    if (F4FIELD* f = find_field(data, expr); f != nullptr && f4type(f) != 'L' && f4type(f) != 'M')
      keys.push_back({tag, f, f4str(f)});
  }
  return keys;
}

std::string unique_refusal(D4DATA* data, const std::vector<UniqueKey>& keys,
                           const dbase::TextCodec* codec) {
  TAG4* selected = d4tag_selected(data);
  for (const UniqueKey& k : keys) {
    // A character key is sought as stored; a number by its text, a date
    // as YYYYMMDD, which is how both are stored, blanks aside.
    const char type = f4type(k.field);
    std::string key = k.stored;
    if (type != 'C') {
      while (!key.empty() && key.front() == ' ') key.erase(0, 1);
      while (!key.empty() && key.back() == ' ') key.pop_back();
    }
    d4tag_select(data, k.tag);
    if (d4seek(data, key.c_str()) == 0) {
      d4tag_select(data, selected);
      std::string scratch, text;
      const std::string_view value = readable(type, k.stored, scratch);
      if (codec != nullptr && type == 'C') codec->to_utf8(value, &text);
      else text.assign(value);
      return "field " + std::string(f4name(k.field)) + ": value " + shown(text) +
             ": already held by unique tag " + t4name(k.tag);
    }
  }
  d4tag_select(data, selected);
  std::string names;
  for (int j = 1; j <= d4num_tags(data); ++j)
    if (TAG4* tag = d4tag_j(data, j); t4unique(tag))
      names += (names.empty() ? "" : ", ") + std::string(t4name(tag));
  return "key already held by unique tag " + names;
}

}  // namespace zdbf
