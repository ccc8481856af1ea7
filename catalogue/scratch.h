// catalogue/scratch.h: an empty catalogue of its own for a pass whose records
// are not the run's: its directory (one it makes under the system's
// temporary directory, or one the caller gives), and its tables while they
// are open in the catalogue's globals. The caller closes the run's catalogue
// first and opens it again afterwards. The tables are closed by close(),
// which writes trace lines and so is a safe point for Ctrl-Break: never from
// the destructor. A break that leaves them open leaves them to the driver's
// clean-up, which closes every table; the destructor only takes away the
// directory it made.
#pragma once

#include <string>
#include <utility>

class ScratchCatalogue {
 public:
  ScratchCatalogue() = default;
  // In `dir`, an empty directory that the caller made and takes away.
  explicit ScratchCatalogue(std::string dir) : dir_(std::move(dir)) {}
  ~ScratchCatalogue();
  ScratchCatalogue(const ScratchCatalogue&) = delete;
  ScratchCatalogue& operator=(const ScratchCatalogue&) = delete;

  // Makes a directory of its own; false with the message written.
  bool make();
  // Opens (creates) the tables in it; false with the message written.
  bool open();
  // A scratch table that cannot be written out loses nothing of the run's:
  // the close leaves catalogue_close_failed as it was, and says instead
  // whether every table was written out (true also when none was open).
  bool close();

 private:
  std::string dir_;
  bool made_ = false;  // dir_ is the scratch's own, to take away
  bool open_ = false;
};
