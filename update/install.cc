// update/install.cc: moving built files into place (see install.h).
#include "update/install.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "dbase/internal.h"
#include "dos/ascii.h"
#include "dos/path.h"
#include "console/console.h"

namespace update {

namespace {

namespace fs = std::filesystem;

// The file of `dir` named `file` (DOS path), whatever its case when it
// exists; else the upper-case name a create would give it.
std::string target_of(const std::string& dir, const std::string& file) {
  std::string dos_path = dir + "\\" + file;
  return dos::find_existing(dos_path).value_or(dos::path_for_create(dos_path));
}

// Moves `built` beside `target` under a staged name, adding the switch of
// it to `items`.
bool stage(const std::string& built, const std::string& target, const std::string& backup,
           std::vector<dbase::Replacement>& items) {
  std::string staged = dbase::staged_path(target);
  if (std::rename(built.c_str(), staged.c_str()) != 0) {
    err_line("Update failed: cannot move %s to %s\n", built.c_str(), staged.c_str());
    return false;
  }
  items.push_back(dbase::Replacement{target, staged, backup});
  return true;
}

// The catalogue's four tables switch as one: their intent is named after
// none of them, with a stem no data file can have.
constexpr char kCatalogueStem[] = "__CATALOG";

std::string table_intent(const std::string& dir, const std::string& stem) {
  return dbase::intent_path(dos::host_path(dir) + "/" + stem);
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The staged data files' locks, held through the switch: an open that
// finds the switch recorded waits for the lock of the file under the
// table's name before it finishes the switch itself, and once the staged
// file has taken the name that lock is this one. (The old files' locks are
// the ones d4lock took.)
struct StagedLocks {
  std::vector<dbase::File> files;
  std::vector<dbase::HeldLock> locks;
};

bool lock_staged(const std::vector<dbase::Replacement>& items, StagedLocks* held) {
  for (const dbase::Replacement& item : items) {
    if (item.target.size() < 4 || !dos::ascii_iequal(item.target.substr(item.target.size() - 4), ".DBF")) continue;
    dbase::File file;
    dbase::HeldLock lock;
    dbase::Status s = dbase::File::open_existing(item.staged, &file);
    // Nobody else knows the file yet: it is free.
    if (s) s = dbase::HeldLock::take(file.descriptor(), item.staged, dbase::kTableLock, dbase::LockKind::Exclusive,
                                     dbase::LockWait(0), &lock);
    if (!s) {
      err_line("Update failed: %s\n", s.message().c_str());
      return false;
    }
    held->files.push_back(std::move(file));
    held->locks.push_back(std::move(lock));
  }
  return true;
}

bool commit(const std::string& intent, const std::vector<dbase::Replacement>& items,
            const std::string& what) {
  StagedLocks held;
  if (!lock_staged(items, &held)) {
    for (const dbase::Replacement& item : items) std::remove(item.staged.c_str());
    return false;
  }
  dbase::Status status = dbase::commit_switch(intent, items);
  if (!status) {
    err_line("Update failed: %s could not be switched in: %s\n", what.c_str(),
               status.message().c_str());
    // A recorded switch needs its staged files: the next run finishes it.
    if (!dbase::switch_recorded(intent))
      for (const dbase::Replacement& item : items) std::remove(item.staged.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool finish_interrupted(const std::string& dir) {
  std::error_code missing;
  if (!fs::is_directory(dos::host_path(dir), missing)) return true;  // nothing was ever switched there
  // Only recorded switches: staged files without a record are the engine's
  // to remove when it next opens their table. The catalogue's goes first:
  // it names files of four tables, which the open of any one of them would
  // take for strays.
  std::vector<std::string> stems;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dos::host_path(dir), error)) {
    std::string name = entry.path().filename().string();
    if (!ends_with(name, ".switch~")) continue;
    std::string stem = name.substr(0, name.find('.'));
    if (dos::ascii_iequal(stem, kCatalogueStem))
      stems.insert(stems.begin(), stem);
    else
      stems.push_back(stem);
  }
  for (const std::string& stem : stems) {
    // A table's switch is its writer's while the writer lives: it holds the
    // data file's lock, and finishes the switch itself. Only a switch nobody
    // holds is an interrupted run's, and it is finished under that lock.
    dbase::File lock_file;
    dbase::HeldLock lock;
    if (!dos::ascii_iequal(stem, kCatalogueStem))
      if (std::optional<std::string> dbf = dos::find_existing(dir + "\\" + stem + ".DBF"))
        if (dbase::File::open_existing(*dbf, &lock_file) &&
            !dbase::HeldLock::take(lock_file.descriptor(), *dbf, dbase::kTableLock, dbase::LockKind::Exclusive,
                                   dbase::LockWait(0), &lock))
          continue;  // a live writer's: the open of its table waits for it
    bool found = false;
    dbase::Status status = dbase::recover_switch(table_intent(dir, stem), &found);
    std::string what = dos::ascii_iequal(stem, kCatalogueStem) ? "the catalogue in " + dir
                                                               : dir + "\\" + stem;
    if (!status) {
      err_line("** The switch of %s that an interrupted run left cannot be finished: %s\n",
               what.c_str(), status.message().c_str());
      return false;
    }
    if (found) out_line("Finished the switch of %s that an interrupted run left.\n", what.c_str());
  }
  return true;
}

bool install_table(const std::string& dir, const std::string& scratch, const std::string& name) {
  struct Part {
    const char* ext;
    const char* backup;  // nullptr: the old file is dropped
  };
  std::vector<dbase::Replacement> items;
  // Old files the new table has no counterpart of, each with its backup
  // name ("" to drop it).
  std::vector<std::pair<std::string, std::string>> leftovers;
  for (Part part : {Part{".DBF", ".DBK"}, Part{".DBT", ".TBK"}, Part{".MDX", nullptr}}) {
    std::string file = name + part.ext;
    std::optional<std::string> built = dos::find_existing(scratch + "\\" + file);
    std::optional<std::string> old = dos::find_existing(dir + "\\" + file);
    std::string backup = part.backup != nullptr ? target_of(dir, name + part.backup) : "";
    if (built) {
      if (!stage(*built, target_of(dir, file), old ? backup : "", items)) {
        for (const dbase::Replacement& item : items) std::remove(item.staged.c_str());
        return false;
      }
    } else if (old) {
      leftovers.emplace_back(*old, backup);
    }
  }
  if (!commit(table_intent(dir, name), items, dir + "\\" + name)) return false;
  // A memo file or index the new table does not use: the memo file is kept
  // as the backup, the index goes. Left in place they would harm nothing.
  for (const auto& [old, backup] : leftovers) {
    std::error_code ignored;
    if (backup.empty())
      fs::remove(old, ignored);
    else
      fs::rename(old, backup, ignored);
  }
  return true;
}

bool catalogue_switch_pending(const std::string& dir) {
  return dbase::switch_recorded(table_intent(dir, kCatalogueStem));
}

bool install_catalogue(const std::string& dir, const std::string& scratch) {
  std::vector<dbase::Replacement> items;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dos::host_path(scratch), error)) {
    if (!entry.is_regular_file()) continue;
    if (!stage(entry.path().string(), target_of(dir, entry.path().filename().string()), "",
               items)) {
      for (const dbase::Replacement& item : items) std::remove(item.staged.c_str());
      return false;
    }
  }
  if (error) {
    err_line("Update failed: cannot read %s\n", scratch.c_str());
    return false;
  }
  return commit(table_intent(dir, kCatalogueStem), items, "the catalogue");
}

}  // namespace update
