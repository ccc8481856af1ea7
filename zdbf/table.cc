// zdbf/table.cc: opening a table for a command, and the value helpers the
// changing commands share.
#include "zdbf/table.h"

#include <filesystem>
#include <vector>

#include "dos/ascii.h"
#include "dos/path.h"
#include "zdbf/diag.h"
#include "zdbf/values.h"

namespace zdbf {

namespace {

// The engine's name for a table: the path without ".DBF" in any case. A
// backup keeps its ".DBK": the engine opens it as a table of its own.
std::string base_of(const std::string& name) {
  if (name.size() > 4 && dos::ascii_iequal(std::string_view(name).substr(name.size() - 4), ".DBF"))
    return name.substr(0, name.size() - 4);
  return name;
}

long lock_wait_ms = -1;  // -1: the engine's default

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
  if (plain == nullptr) return nullptr;
  d4close(plain);
  t->data_ = open_with(&t->code_, t->base_, true);
  if (t->data_ != nullptr) return t;
  t->index_ok_ = false;
  t->index_problem_ = dos::find_existing(t->base_ + ".MDX") ? "damaged" : "missing";
  if (index == Index::Required) {
    diagnose(name + ": production index " + t->index_file() + " is " + t->index_problem_ +
             "; zdbf reindex rebuilds it");
    return nullptr;
  }
  t->data_ = open_with(&t->code_, t->base_, false);
  if (t->data_ == nullptr) return nullptr;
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

void set_lock_wait(long milliseconds) { lock_wait_ms = milliseconds; }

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

int put_value(F4FIELD* field, const std::string& value) {
  const char type = f4type(field);
  if (type == 'M') return m4assign_n(field, value.data(), value.size());
  // A NUL would end the text the engine sees: nothing after it could be
  // kept.
  if (value.find('\0') != std::string::npos) return kHoldsNul;
  // Only a date changes form; every other value goes as it is, uncopied.
  if (type == 'D') return f4assign_value(field, engine_text(type, value).c_str());
  return f4assign_value(field, value.c_str());
}

std::vector<UniqueKey> unique_keys(D4DATA* data) {
  std::vector<UniqueKey> keys;
  for (int j = 1; j <= d4num_tags(data); ++j) {
    TAG4* tag = d4tag_j(data, j);
    if (!t4unique(tag)) continue;
    std::string expr = t4expr(tag);
    while (!expr.empty() && expr.back() == ' ') expr.pop_back();
    if (F4FIELD* f = find_field(data, expr); f != nullptr && f4type(f) == 'C')
      keys.push_back({tag, f, f4str(f)});
  }
  return keys;
}

std::string unique_refusal(D4DATA* data, const std::vector<UniqueKey>& keys) {
  TAG4* selected = d4tag_selected(data);
  for (const UniqueKey& k : keys) {
    d4tag_select(data, k.tag);
    if (d4seek(data, k.stored.c_str()) == 0) {
      d4tag_select(data, selected);
      std::string scratch;
      return "field " + std::string(f4name(k.field)) + ": value " +
             shown(readable('C', k.stored, scratch)) + ": already held by unique tag " +
             t4name(k.tag);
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
