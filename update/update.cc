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

std::optional<Layout> layout_on_disk(C4CODE* code, const std::string& dir, const std::string& name,
                                     bool* failed) {
  std::string path = dir + "\\" + name;
  if (!dos::find_existing(path + ".DBF")) return std::nullopt;
  D4DATA* table = d4open(code, path.c_str());
  if (table == nullptr) {
    err_line("Update failed: cannot open %s\n", path.c_str());
    *failed = true;
    return std::nullopt;
  }
  Layout layout = layout_of(table);
  d4close(table);
  return layout;
}

bool is_file_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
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
        change += " (" + std::to_string(built.non_blank[k]) + " non-blank values kept in " +
                  plan.name + ".DBK)";
  }
  bool added = false;
  for (int source : plan.source) added = added || source < 0;
  if (added && !plan.dropped.empty())
    changes.push_back("a field renamed in the schema is one dropped and one added");
  changes.insert(changes.end(), plan.tag_changes.begin(), plan.tag_changes.end());
  return plan.name + ": restructured, " + std::to_string(built.records) + " records carried (" +
         joined(changes) + ")";
}

void refuse(const std::string& what, const std::vector<std::string>& lines, long count) {
  err_line("Update refused: %s; nothing was changed:\n", what.c_str());
  for (const std::string& line : lines) err_line("  %s\n", line.c_str());
  if (count > static_cast<long>(lines.size()))
    err_line("  ... and %ld more\n", count - static_cast<long>(lines.size()));
}

// The engine's root for the data files, apart from the catalogue's, so that
// closing the catalogue never closes a table being copied.
struct DataRoot {
  C4CODE code;
  DataRoot() {
    d4init(&code);
    code.open_error = 0;
    code.go_error = 0;
  }
  ~DataRoot() { d4close_all(&code); }
};

// The update itself, with the scratch catalogue open: plans every table,
// refuses before writing anything when a value cannot be carried over, and
// installs the new tables and then the new catalogue. *names: the data
// files the schema describes.
bool update_in(GLOBALS* g, const std::string& dir, const std::string& scratch_dir,
               ScratchCatalogue& catalogue, std::vector<std::string>* names) {
  g->parse_cmd = 2;
  if (parse_schema(g) == 0) return false;
  std::optional<std::vector<TableSchema>> tables = read_schema_tables();
  if (!tables) return false;
  for (const TableSchema& table : *tables) names->push_back(table.name);

  // Every table the update may replace is held from before it is read until
  // its new files are in place: no other program's change can land in a
  // file the switch then sets aside.
  DataRoot held;
  for (const TableSchema& table : *tables) {
    if (!is_file_name(table.name)) continue;  // refused below
    const std::string path = dir + "\\" + table.name;
    if (!dos::find_existing(path + ".DBF")) continue;
    D4DATA* t = d4open(&held.code, path.c_str());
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
    std::optional<Layout> disk = layout_on_disk(&root.code, dir, table.name, &failed);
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

  Refusals refusals;
  std::vector<Built> built(plans.size());
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].action == Action::unchanged) continue;
    if (build_table(&root.code, plans[i], dir, scratch_dir, refusals, built[i]) ==
        BuildResult::failed)
      return false;
  }
  if (refusals.count() > 0) {
    refuse(std::to_string(refusals.count()) + (refusals.count() == 1 ? " value" : " values") +
               " cannot be carried over",
           refusals.first(), refusals.count());
    return false;
  }

  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].action == Action::unchanged) continue;
    const std::string path = dir + "\\" + plans[i].name;
    const bool had_table = dos::find_existing(path + ".DBF").has_value();
    const bool had_memo = dos::find_existing(path + ".DBT").has_value();
    if (!install_table(dir, scratch_dir, plans[i].name)) return false;
    out_line("%s\n", describe(plans[i], built[i]).c_str());
    // The old files stay as the backup: how to go back to them.
    if (had_table)
      out_line("%s: the old table is kept as %s.DBK%s; zdbf restore %s puts it back\n", plans[i].name.c_str(),
               plans[i].name.c_str(), had_memo ? (" and " + plans[i].name + ".TBK").c_str() : "",
               dos::host_path(path).c_str());
  }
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
  const bool updated = catalogue.open() && update_in(g, dir, scratch.dos(), catalogue, &names);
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
