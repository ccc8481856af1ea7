// dos/staged.h: a text file replaced whole or not at all. StagedFile writes
// the new version aside, in the directory of its target, as
// .TARGET.zemta-XXXXXX, flushed to disk; rename_in puts it in place in one
// rename. A staged file that was not renamed in is removed by its
// destructor; one that a killed run left behind is removed by the next
// StagedFile for the same target. A replaced file keeps its permissions; a
// new one gets those the process's umask allows.
#pragma once

#include <string>
#include <string_view>

namespace dos {

class StagedFile {
 public:
  explicit StagedFile(const std::string& target);  // a host path
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes and flushes the whole text; false with errno set.
  bool write(std::string_view text);
  // Renames the written file over the target; false with errno set.
  bool rename_in();

 private:
  std::string target_, path_;
  int fd_ = -1;
  int open_errno_ = 0;  // why the staged file could not be made
};

// Flushes the directory that holds `target`, so that renames into it last.
void flush_directory_of(const std::string& target);

}  // namespace dos
