// dbase/file.h: File, the engine's handle on one open host file. It owns the
// file descriptor and closes it in its destructor; every read and write names
// its offset (pread/pwrite), so a File keeps no position of its own. Reads are
// exact: a read that would pass the end of the file is an error, never a
// short buffer. Errors come back as Status messages that name the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dbase/status.h"

namespace dbase {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading and writing, or for reading only when
  // the file system refuses writing (a read-only copy can still be read).
  static Status open_existing(const std::string& path, File* out);
  // Creates a file that must not exist yet (O_EXCL): nothing is ever replaced.
  static Status create_new(const std::string& path, File* out);

  bool is_open() const { return fd_ >= 0; }
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }

  Status size(uint64_t* out) const;
  // Fills `out` from `offset`; fails when the file ends first.
  Status read_at(uint64_t offset, std::span<char> out) const;
  // Writes all of `data` at `offset`, growing the file as needed.
  Status write_at(uint64_t offset, std::span<const char> data);
  // Makes what was written reach the disk (fsync).
  Status sync();
  // Closes the descriptor; reports a failure of close() itself.
  Status close();

 private:
  File(int fd, std::string path, bool writable)
      : fd_(fd), writable_(writable), path_(std::move(path)) {}
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
};

}  // namespace dbase
