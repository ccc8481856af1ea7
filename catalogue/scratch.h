// catalogue/scratch.h: an empty catalogue of its own for a pass whose records
// are not the run's: its directory under the system's temporary directory,
// and its tables while they are open in the catalogue's globals. The caller
// closes the run's catalogue first and opens it again afterwards. The tables
// are closed by close(), which writes trace lines and so is a safe point for
// Ctrl-Break: never from the destructor. A break that leaves them open
// leaves them to the driver's clean-up, which closes every table; the
// destructor only takes the directory away.
#pragma once

#include <string>

class ScratchCatalogue {
 public:
  ScratchCatalogue() = default;
  ~ScratchCatalogue();
  ScratchCatalogue(const ScratchCatalogue&) = delete;
  ScratchCatalogue& operator=(const ScratchCatalogue&) = delete;

  // Makes the directory; false with the message written.
  bool make();
  // Opens (creates) the tables in it; false with the message written.
  bool open();
  // A scratch table that cannot be written out loses nothing of the run's:
  // the close leaves catalogue_close_failed as it was.
  void close();

 private:
  std::string dir_;
  bool open_ = false;
};
