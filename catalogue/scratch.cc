// catalogue/scratch.cc: a scratch catalogue (see scratch.h).
#include "catalogue/scratch.h"

#include <cstdlib>
#include <filesystem>

#include "catalogue/catalogue.h"
#include "console/console.h"

// Gives a pass its own tables through the catalogue's globals: a directory comes from make() or
// the constructor, then open() and close() bracket the work.
ScratchCatalogue::~ScratchCatalogue() {
  if (made_) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool ScratchCatalogue::make() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::string pattern = (ec ? std::filesystem::path("/tmp") : base) / "zemta-schema-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern afterwards holds the real directory name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    err_line("** Unable to make a scratch directory: %s\n", pattern.c_str());
    return false;
  }
  dir_ = pattern;
  made_ = true;
  return true;
}

bool ScratchCatalogue::open() {
  // Set before the attempt, because open_dbase can fail at a later table with earlier ones open,
  // and close() must still release those.
  open_ = true;
  if (open_dbase(dir_.c_str()) != 1) return false;
  init_dbf_fields();
  return true;
}

bool ScratchCatalogue::close() {
  if (!open_) return true;
  open_ = false;
  bool failed_before = catalogue_close_failed;
  close_dbase();
  bool failed = catalogue_close_failed && !failed_before;
  catalogue_close_failed = failed_before;
  return !failed;
}
