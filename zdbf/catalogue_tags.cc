// zdbf/catalogue_tags.cc: the tags zemta's catalogue gives a table (see
// catalogue_tags.h), gathered as zemta's builder gathers them for -create:
// the table is the first record of __DFILE whose DNAME names it, and its
// tags are the live records of __IFILE under that DNAME by PRIOR 1, 2, 3 ...
// up to the first priority the catalogue lacks. The catalogue's tables are
// read in record order with their indexes left shut, so that a catalogue
// whose own index is gone still answers.
#include "zdbf/catalogue_tags.h"

#include <filesystem>
#include <map>
#include <memory>

#include "dos/ascii.h"
#include "dos/path.h"

namespace zdbf {

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void quiet(void*, const char*) {}

// One catalogue table opened on a root of its own, closed with it.
class CatalogueTable {
 public:
  CatalogueTable(const std::string& dir, const char* name) : path_(dir + "/" + name) {
    d4init(&code_);
    code_.auto_open = 0;
    code_.open_error = 0;
    code4report_sink(&code_, quiet, nullptr);
    if (dos::find_existing(path_ + ".DBF")) {
      present_ = true;
      data_ = d4open(&code_, path_.c_str());
      if (data_ == nullptr) trouble_ = *d4error_text(&code_) ? d4error_text(&code_) : path_ + " cannot be opened";
    }
  }
  ~CatalogueTable() { d4close_all(&code_); }
  CatalogueTable(const CatalogueTable&) = delete;
  CatalogueTable& operator=(const CatalogueTable&) = delete;

  bool present() const { return present_; }
  // Calls `each` on every record in record order until it answers false;
  // false with the trouble said when the table cannot be read.
  template <typename Each>
  bool walk(Each each) {
    int rc = d4top(data_);
    for (; rc == 0; rc = d4skip(data_, 1))
      if (!each()) return true;
    if (rc == D4_EOF) return true;
    trouble_ = d4error_text(&code_);
    return false;
  }
  D4DATA* data() const { return data_; }
  const std::string& trouble() const { return trouble_; }
  // The column `name`, or nullptr with the trouble said.
  F4FIELD* column(const char* name) {
    F4FIELD* f = d4field(data_, name);
    if (f == nullptr && trouble_.empty()) trouble_ = path_ + " has no column " + name;
    return f;
  }

 private:
  C4CODE code_{};
  std::string path_;
  D4DATA* data_ = nullptr;
  bool present_ = false;
  std::string trouble_;
};

// Unique as the catalogue stores it (T or F; a catalogue written before
// holds the builder's code, 20 or 0), as the builder hands it on.
int16_t unique_code(int stored) {
  const bool unique = stored == 'T' || stored == 't' || stored == 'Y' || stored == 'y' || stored == 20;
  return unique ? 20 : 0;
}

}  // namespace

std::vector<T4TAG_INFO> CatalogueTags::info() const {
  std::vector<T4TAG_INFO> list;
  for (const CatalogueTag& t : tags) list.push_back(T4TAG_INFO{t.name.c_str(), t.expression.c_str(), nullptr, t.unique, 0});
  list.push_back(T4TAG_INFO{nullptr, nullptr, nullptr, 0, 0});
  return list;
}

CatalogueTags catalogue_tags(const std::string& table) {
  CatalogueTags found;
  const std::filesystem::path host(dos::host_path(table));
  const std::string dir = host.has_parent_path() ? host.parent_path().string() : ".";
  const std::string stem = host.filename().string();

  CatalogueTable files(dir, "__DFILE");
  if (!files.present()) return found;
  if (files.data() == nullptr) {
    found.trouble = files.trouble();
    return found;
  }
  F4FIELD* file_name = files.column("DNAME");
  if (file_name == nullptr) {
    found.trouble = files.trouble();
    return found;
  }
  std::string dname;  // as stored, blanks and all: the key the builder seeks with
  if (!files.walk([&] {
        if (!dos::ascii_iequal(trimmed(f4str(file_name)), stem)) return true;
        dname = f4str(file_name);
        return false;
      })) {
    found.trouble = files.trouble();
    return found;
  }
  if (dname.empty()) return found;
  found.described = true;

  CatalogueTable indexes(dir, "__IFILE");
  if (!indexes.present()) {
    found.trouble = dir + "/__IFILE.DBF is missing";
    return found;
  }
  F4FIELD *owner = nullptr, *name = nullptr, *unique = nullptr, *key = nullptr, *prior = nullptr;
  if (indexes.data() != nullptr) {
    owner = indexes.column("DNAME");
    name = indexes.column("INAME");
    unique = indexes.column("UNIQUE");
    key = indexes.column("KEY");
    prior = indexes.column("PRIOR");
  }
  if (!indexes.trouble().empty()) {
    found.trouble = indexes.trouble();
    return found;
  }
  // The first live record of each priority, as a seek in the builder's
  // priority tag (which leaves deleted records out) finds it.
  std::map<long, CatalogueTag> by_priority;
  if (!indexes.walk([&] {
        if (!d4deleted(indexes.data()) && f4str(owner) == dname)
          by_priority.try_emplace(f4long(prior), CatalogueTag{f4str(name), f4str(key), unique_code(f4char(unique))});
        return true;
      })) {
    found.trouble = indexes.trouble();
    return found;
  }
  for (long p = 1;; ++p) {
    auto at = by_priority.find(p);
    if (at == by_priority.end()) break;
    found.tags.push_back(at->second);
  }
  return found;
}

}  // namespace zdbf
