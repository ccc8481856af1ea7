// update/update.cc: the update task's sequence (see update.h). Until the
// first table is switched in, nothing under TMP's real names is written:
// the schema is read into a catalogue in a scratch directory inside TMP,
// and every new table is built there too, so that a refusal, a failure, a
// break or a kill before the switches leaves the database as it was. The
// scratch directory is the update's own and goes at the end of every run.
#include "update/update.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/scratch.h"
#include "dos/path.h"
#include "parser/parser.h"
#include "update/build.h"
#include "console/console.h"
#include "update/install.h"
#include "update/layout.h"
#include "update/plan.h"

namespace update {

namespace {

namespace fs = std::filesystem;

// Inside the catalogue directory, so that its files can be renamed into
// place; a name with a dot, which no table can have.
constexpr char kScratchName[] = "UPDATE.DIR";

// The scratch directory, made empty at the start (a killed run may have
// left one) and removed with what it holds at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& dir)
      : dos_(dir + "\\" + kScratchName), host_(dos::host_path(dos_)) {
    std::error_code error;
    fs::remove_all(host_, error);
    ok_ = fs::create_directory(host_, error);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(host_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return ok_; }
  const std::string& dos() const { return dos_; }

 private:
  std::string dos_, host_;
  bool ok_ = false;
};

// The catalogue of `home` open again.
bool reopen_home(const std::string& home) {
  if (open_dbase(home.c_str()) != 1) return false;
  init_dbf_fields();
  return true;
}

bool is_file_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Tables whose production index is gone, each with the tags the catalogue
// in TMP gives it (what -create wrote): such a table is opened without its
// index, and its tags are taken to be those.
using LostIndexes = std::map<std::string, std::vector<Tag>>;

// Opens the table `path` on `code`, without its index when it is lost.
D4DATA* open_table(C4CODE* code, const std::string& path, bool lost) {
  const int16_t auto_open = code->auto_open;
  code->auto_open = lost ? 0 : auto_open;
  D4DATA* table = d4open(code, path.c_str());
  code->auto_open = auto_open;
  return table;
}

std::optional<Layout> layout_on_disk(C4CODE* code, const std::string& dir, const std::string& name,
                                     const LostIndexes& lost, bool* failed) {
  std::string path = dir + "\\" + name;
  if (!dos::find_existing(path + ".DBF")) return std::nullopt;
  auto at = lost.find(name);
  D4DATA* table = open_table(code, path, at != lost.end());
  if (table == nullptr) {
    err_line("Update failed: cannot open %s\n", path.c_str());
    *failed = true;
    return std::nullopt;
  }
  Layout layout = layout_of(table);
  d4close(table);
  if (at != lost.end()) layout.tags = at->second;
  return layout;
}

bool index_lost(const std::string& dir, const std::string& name) {
  const std::string path = dir + "\\" + name;
  return dos::find_existing(path + ".DBF") && !dos::find_existing(path + ".MDX");
}

// The tags the open catalogue of `dir` gives each table it lists whose
// .DBF is there and whose .MDX is not; false when the catalogue cannot be
// read (the message is written).
bool find_lost_indexes(const std::string& dir, const std::vector<std::string>& listed, LostIndexes* lost) {
  if (std::none_of(listed.begin(), listed.end(), [&](const std::string& n) { return index_lost(dir, n); }))
    return true;
  std::optional<std::vector<TableSchema>> tables = read_schema_tables();
  if (!tables) return false;
  for (const TableSchema& table : *tables)
    if (!table.layout.tags.empty() && is_file_name(table.name) && index_lost(dir, table.name))
      lost->emplace(table.name, table.layout.tags);
  return true;
}

// The tags as d4create and d4reindex_tags take them; they point into `tags`.
std::vector<T4TAG_INFO> tag_info(const std::vector<Tag>& tags) {
  std::vector<T4TAG_INFO> info;
  for (const Tag& t : tags)
    info.push_back(T4TAG_INFO{t.name.c_str(), t.expression.c_str(), t.filter.empty() ? nullptr : t.filter.c_str(),
                              static_cast<int16_t>(t.unique ? 20 : 0), static_cast<int16_t>(t.descending ? 1 : 0)});
  info.push_back(T4TAG_INFO{});
  return info;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
  return text;
}

// The report line of a table that was changed.
std::string describe(const TablePlan& plan, const Built& built) {
  switch (plan.action) {
    case Action::create:
      return plan.name + ": created";
    case Action::reindex:
      return plan.name + ": reindexed (" + joined(plan.tag_changes) + ")";
    case Action::restructure:
      break;
    case Action::unchanged:
      return "";
  }
  std::vector<std::string> changes = plan.field_changes;
  for (size_t k = 0; k < plan.dropped.size(); ++k) {
    std::string dropped = plan.current.fields[static_cast<size_t>(plan.dropped[k])].name + " dropped";
    for (std::string& change : changes)
      if (change == dropped)
        change += " (" + std::to_string(built.non_blank[k]) +
                  (built.non_blank[k] == 1 ? " non-blank value kept in " : " non-blank values kept in ") +
                  plan.name + ".DBK)";
  }
  bool added = false;
  for (int source : plan.source) added = added || source < 0;
  if (added && !plan.dropped.empty())
    changes.push_back("a field renamed in the schema is one dropped and one added");
  changes.insert(changes.end(), plan.tag_changes.begin(), plan.tag_changes.end());
  return plan.name + ": restructured, " + std::to_string(built.records) +
         (built.records == 1 ? " record carried (" : " records carried (") +
         joined(changes) + ")";
}

void refuse(const std::string& what, const std::vector<std::string>& lines, long count) {
  err_line("Update refused: %s; nothing was changed:\n", what.c_str());
  for (const std::string& line : lines) err_line("  %s\n", line.c_str());
  if (count > static_cast<long>(lines.size()))
    err_line("  ... and %ld more\n", count - static_cast<long>(lines.size()));
}

// The index of a table the schema leaves as it was, lost and written again
// with the tags the catalogue gives it, on the table held open without it.
bool rebuild_lost_index(const std::string& dir, const std::string& name, D4DATA* table,
                        const std::vector<Tag>& tags) {
  const std::vector<T4TAG_INFO> info = tag_info(tags);
  const int rc = d4reindex_tags(table, info.data());
  if (rc == D4_UNFINISHED) {
    err_line("Update failed: the new index of %s\\%s is recorded but not yet in place; the next run finishes it\n",
             dir.c_str(), name.c_str());
    return false;
  }
  if (rc != 0) {
    err_line("Update failed: the index of %s\\%s could not be rebuilt\n", dir.c_str(), name.c_str());
    return false;
  }
  out_line("%s: index rebuilt from the catalogue (%zu %s)\n", name.c_str(), tags.size(),
           tags.size() == 1 ? "tag" : "tags");
  return true;
}

// The engine's reports on the data files name the files it works on, the
// scratch copies among them ("TMP/UPDATE.DIR/CUSTOMER.DBF", staged names
// ending ".new~"); the user's table is what they stand for.
void report_users_files(void*, const char* line) {
  std::string text = line;
  for (const std::string& scratch : {std::string(kScratchName) + "/", std::string(kScratchName) + "\\"})
    for (size_t at; (at = text.find(scratch)) != std::string::npos;) text.erase(at, scratch.size());
  for (size_t at; (at = text.find(".new~")) != std::string::npos;) text.erase(at, 5);
  for (size_t at; (at = text.find(".jnl~")) != std::string::npos;) text.erase(at, 5);
  err_line("%s\n", text.c_str());
}

// The engine's root for the data files, apart from the catalogue's, so that
// closing the catalogue never closes a table being copied.
struct DataRoot {
  C4CODE code;
  DataRoot() {
    d4init(&code);
    code.open_error = 0;
    code.go_error = 0;
    code4report_sink(&code, report_users_files, nullptr);
  }
  ~DataRoot() { d4close_all(&code); }
};

// The update itself, with the scratch catalogue open: plans every table,
// refuses before writing anything when a value cannot be carried over, and
// installs the new tables and then the new catalogue. *names: the data
// files the schema describes.
bool update_in(GLOBALS* g, const std::string& dir, const std::string& scratch_dir,
               ScratchCatalogue& catalogue, const LostIndexes& lost, std::vector<std::string>* names) {
  g->parse_cmd = 2;
  if (parse_schema(g) == 0) return false;
  std::optional<std::vector<TableSchema>> tables = read_schema_tables();
  if (!tables) return false;
  for (const TableSchema& table : *tables) names->push_back(table.name);

  // Every table the update may replace is held from before it is read until
  // its new files are in place: no other program's change can land in a
  // file the switch then sets aside.
  DataRoot held;
  std::map<std::string, D4DATA*> held_tables;
  for (const TableSchema& table : *tables) {
    if (!is_file_name(table.name)) continue;  // refused below
    const std::string path = dir + "\\" + table.name;
    if (!dos::find_existing(path + ".DBF")) continue;
    D4DATA* t = open_table(&held.code, path, lost.count(table.name) > 0);
    if (t == nullptr) {
      err_line("Update failed: cannot open %s\n", path.c_str());
      return false;
    }
    if (const int rc = d4lock(t); rc != 0) {
      err_line(rc == D4_BUSY ? "Update failed: %s is in use by another program; nothing was changed\n"
                             : "Update failed: %s cannot be locked\n",
               path.c_str());
      return false;
    }
    held_tables[table.name] = t;
  }

  DataRoot root;
  std::vector<TablePlan> plans;
  std::vector<std::string> type_refusals;
  for (const TableSchema& table : *tables) {
    // The parser admits only such names; a name is a path here.
    if (!is_file_name(table.name)) {
      err_line("Update failed: %s is no name for a data file\n", table.name.c_str());
      return false;
    }
    bool failed = false;
    std::optional<Layout> disk = layout_on_disk(&root.code, dir, table.name, lost, &failed);
    if (failed) return false;
    plans.push_back(plan_table(table, disk));
    type_refusals.insert(type_refusals.end(), plans.back().refusals.begin(),
                         plans.back().refusals.end());
  }
  if (!type_refusals.empty()) {
    refuse("a field's type changes in a way no value can follow", type_refusals,
           static_cast<long>(type_refusals.size()));
    return false;
  }

  // A table the update writes again must hold no records past its header's
  // count: the new table would go without them.
  std::vector<std::string> uncounted;
  for (const TablePlan& plan : plans) {
    const bool writes = plan.action == Action::reindex || plan.action == Action::restructure ||
                        (plan.action == Action::unchanged && lost.count(plan.name) > 0);
    if (!writes) continue;
    const int rc = d4uncounted(held_tables.at(plan.name), "an update");
    if (rc == D4_FAULT)
      uncounted.push_back(dir + "\\" + plan.name + " holds records past its header's count; 'zdbf recount " +
                          dos::host_path(dir + "\\" + plan.name) + "' takes them in");
    else if (rc != 0) {
      err_line("Update failed: cannot read %s\\%s\n", dir.c_str(), plan.name.c_str());
      return false;
    }
  }
  if (!uncounted.empty()) {
    refuse("the update would drop records that lie past a header's count", uncounted,
           static_cast<long>(uncounted.size()));
    return false;
  }

  Refusals refusals;
  std::vector<Built> built(plans.size());
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].action == Action::unchanged) continue;
    // A table whose index is lost is read without it.
    root.code.auto_open = lost.count(plans[i].name) > 0 ? 0 : 1;
    const BuildResult result = build_table(&root.code, plans[i], dir, scratch_dir, refusals, built[i]);
    root.code.auto_open = 1;
    if (result == BuildResult::failed) return false;
  }
  if (refusals.count() > 0) {
    refuse(std::to_string(refusals.count()) + (refusals.count() == 1 ? " value" : " values") +
               " cannot be carried over",
           refusals.first(), refusals.count());
    return false;
  }

  bool changed = false;
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].action == Action::unchanged) {
      auto at = lost.find(plans[i].name);
      if (at != lost.end()) {
        if (!rebuild_lost_index(dir, plans[i].name, held_tables.at(plans[i].name), at->second)) return false;
        changed = true;  // its line said what changed
      }
      continue;
    }
    const std::string path = dir + "\\" + plans[i].name;
    const bool had_table = dos::find_existing(path + ".DBF").has_value();
    const bool had_memo = dos::find_existing(path + ".DBT").has_value();
    if (!install_table(dir, scratch_dir, plans[i].name)) return false;
    out_line("%s\n", describe(plans[i], built[i]).c_str());
    changed = true;
    // The old files stay as the backup: how to go back to them.
    if (had_table)
      out_line("%s: the old table is kept as %s.DBK%s; zdbf restore %s puts it back\n", plans[i].name.c_str(),
               plans[i].name.c_str(), had_memo ? (" and " + plans[i].name + ".TBK").c_str() : "",
               dos::host_path(path).c_str());
  }
  if (!changed) out_line("Nothing to change: every data file follows the schema\n");
  if (!catalogue.close()) {
    err_line("Update failed: the new catalogue could not be written\n");
    return false;
  }
  return install_catalogue(dir, scratch_dir);
}

}  // namespace

int16_t finish_interrupted_update(const char* dir) {
  return finish_interrupted(dir) ? 1 : 0;
}

int16_t update_database(GLOBALS* g, const char* dir_text) {
  const std::string dir = dir_text;
  if (!finish_interrupted(dir)) return 0;
  const std::vector<std::string> listed = read_catalogue_names();
  LostIndexes lost;
  if (!find_lost_indexes(dir, listed, &lost)) return 0;

  Scratch scratch(dir);
  if (!scratch.ok()) {
    err_line("Update failed: cannot make the directory %s\n", scratch.dos().c_str());
    return 0;
  }
  // While the schema is read afresh, the catalogue that is open is the
  // scratch one; on every way out but a break the catalogue of `dir` is
  // open again (a break leaves every table to the driver's clean-up), and
  // never from a destructor, as opening and closing write trace lines.
  close_dbase();
  ScratchCatalogue catalogue(scratch.dos());
  std::vector<std::string> names;
  const bool updated = catalogue.open() && update_in(g, dir, scratch.dos(), catalogue, lost, &names);
  catalogue.close();
  // Half switched, the catalogue stays closed: the next run finishes its
  // switch before it opens anything.
  if (!updated && catalogue_switch_pending(dir)) return 0;
  if (!reopen_home(dir) || !updated) return 0;

  for (const std::string& name : listed)
    if (std::find(names.begin(), names.end(), name) == names.end())
      out_line("%s: left untouched, no longer in the schema\n", name.c_str());
  return 1;
}

}  // namespace update
