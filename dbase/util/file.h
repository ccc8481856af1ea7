// dbase/util/file.h: File, the engine's handle on one open host file, and
// NewFiles, the guard of the files one create makes. A File owns the file
// descriptor and closes it in its destructor; every read and write names its
// offset (pread/pwrite), so a File keeps no position of its own. Reads are
// exact: a read that would pass the end of the file is an error, never a
// short buffer. Errors come back as Status messages that name the file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbase/util/overlay.h"
#include "dbase/util/status.h"

namespace dbase {

class NewFiles;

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
  // Opens an existing file for reading alone, whatever the file system
  // allows: a file nobody may change through this open (a backup).
  static Status open_read_only(const std::string& path, File* out);
  // Creates a file that must not exist yet (O_EXCL): nothing is ever replaced.
  static Status create_new(const std::string& path, File* out);
  // Flushes the existing file at `path` to the disk (one opened, written and
  // closed by another File): a file staged for a switch before its intent.
  static Status sync_named(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, for the locks of lock.h; the File keeps owning it.
  int descriptor() const { return fd_; }
  // Whether `path()` still names this open file: false once another
  // program's switch has put a new file under the name (or removed it).
  bool still_named() const;
  // Whether `other` is an open of the same file (both open).
  bool same_file(const File& other) const {
    return is_open() && other.is_open() && dev_ == other.dev_ && ino_ == other.ino_;
  }
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }

  Status size(uint64_t* out) const;
  // Its size and the time of its last change, to the nanosecond where the
  // file system keeps one.
  struct Stamp {
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    uint32_t mtime_nsec = 0;
  };
  Status stamp(Stamp* out) const;
  // Fills `out` from `offset`; fails when the file ends first.
  Status read_at(uint64_t offset, std::span<char> out) const;
  // Writes all of `data` at `offset`, growing the file as needed.
  Status write_at(uint64_t offset, std::span<const char> data);
  // Cuts the file to `size` bytes.
  Status truncate(uint64_t size);
  // Makes what was written reach the disk (fsync).
  Status sync();
  // Asks the system to start writing what was written so far to the disk,
  // without waiting: a sync() that follows has less left to wait for. Only
  // a hint, where the system has no such call.
  void start_writeback();
  // Closes the descriptor; reports a failure of close() itself.
  Status close();
  // Gives the open file the name `to`, which must not exist: an existing
  // file is never replaced, even by a rename racing with another program
  // (renameat2 RENAME_NOREPLACE, or link and unlink where the file system
  // lacks it). Later messages name `to`.
  Status move_to(const std::string& to);

  // A journalled batch (FORMAT.md section 6): from stage() on, writes and
  // cuts are held in memory by an overlay (dbase/util/overlay.h) and reads
  // and size() see them, while the disk keeps the file as it was; sync()
  // and start_writeback() have nothing to do. take_overlay() ends it and
  // hands the changes over, to be written in place; dropping them leaves the
  // file as it was.
  void stage(std::shared_ptr<OverlayBudget> budget);
  bool staged() const { return overlay_ != nullptr; }
  const Overlay* overlay() const { return overlay_.get(); }
  std::unique_ptr<Overlay> take_overlay();
  // Writes the file as this open sees it (its overlay's changes on the
  // disk's bytes) to the new file `path`, which joins `made`, flushed.
  Status copy_to(const std::string& path, NewFiles& made) const;

 private:
  File(int fd, std::string path, bool writable, uint64_t dev, uint64_t ino)
      : fd_(fd), writable_(writable), path_(std::move(path)), dev_(dev), ino_(ino) {}
  // The open of an existing file once `fd` is had: a regular file only.
  static Status adopt(int fd, const std::string& path, bool writable, File* out);
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
  // The file's identity, taken at open: a file keeps it while it is open.
  uint64_t dev_ = 0, ino_ = 0;
  std::unique_ptr<Overlay> overlay_;
};

// The files one create makes, removed again when the guard goes out of scope
// unless keep() was called: a create that fails part-way leaves nothing.
class NewFiles {
 public:
  NewFiles() = default;
  ~NewFiles();
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // File::create_new, and the file is the guard's until keep().
  Status create(const std::string& path, File* out);
  // The file now named `to` (after File::move_to) is the one removed.
  void renamed(const std::string& from, const std::string& to);
  void keep() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

}  // namespace dbase
