// dbase/util/file.cc: POSIX implementation of File (see file.h).
#include "dbase/util/file.h"

#include "dbase/util/overlay.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace dbase {
namespace {

// Wraps POSIX calls in a handle that owns one descriptor, with an optional overlay in memory that
// takes over reads, writes, cuts and size while the file is staged. The ways to open or create a
// file end by recording its device and inode numbers, which later tell whether the path still
// names it. The overlay is given the same descriptor, so it is dropped before that descriptor is
// closed. A failed system call becomes a Status with the path and the errno text, so errno has to
// be read before another call changes it.
Status io_error(const std::string& path, const std::string& what, int err) {
  return Status::error(path + ": " + what + ": " + std::strerror(err));
}

}  // namespace

File::~File() {
  // Members are destroyed only after this body, which would be after the close, hence the explicit
  // reset. A close error is lost here; a caller that needs it calls close() first.
  overlay_.reset();
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      writable_(other.writable_),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      overlay_(std::move(other.overlay_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a File to itself would close its own descriptor.
  if (this != &other) {
    overlay_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    writable_ = other.writable_;
    path_ = std::move(other.path_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    overlay_ = std::move(other.overlay_);
  }
  return *this;
}

Status File::open_existing(const std::string& path, File* out) {
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // Only a refusal of write access leads to the second try. A missing file, for instance, is
  // reported straight away.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return io_error(path, "cannot open", errno);
  return adopt(fd, path, writable, out);
}

Status File::open_read_only(const std::string& path, File* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(path, "cannot open", errno);
  return adopt(fd, path, false, out);
}

Status File::adopt(int fd, const std::string& path, bool writable, File* out) {
  struct stat st;
  // A directory can be opened for reading, so the type has to be checked here. adopt takes charge
  // of fd either way: it is closed on failure and owned by out on success.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::error(path + ": not a regular file");
  }
  *out = File(fd, path, writable, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  return Status();
}

Status File::sync_named(const std::string& path) {
  File f;
  if (Status s = open_existing(path, &f); !s) return s;
  // fsync acts on the file and not just on this descriptor, so bytes written through an earlier
  // one are flushed too.
  Status s = f.sync();
  Status c = f.close();
  // The close runs even after a failed sync, but the sync's error is the one returned.
  return s ? c : s;
}

Status File::create_new(const std::string& path, File* out) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return io_error(path, "cannot create", errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close and unlink may overwrite errno. The new file is removed since the
    // caller gets no handle to it.
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return io_error(path, "cannot stat", err);
  }
  *out = File(fd, path, true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  return Status();
}

Status File::size(uint64_t* out) const {
  if (overlay_) {
    *out = overlay_->size();
    return Status();
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return io_error(path_, "cannot stat", errno);
  *out = static_cast<uint64_t>(st.st_size);
  return Status();
}

bool File::still_named() const {
  struct stat named;
  if (fd_ < 0 || ::stat(path_.c_str(), &named) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return static_cast<uint64_t>(named.st_dev) == dev_ && static_cast<uint64_t>(named.st_ino) == ino_;
}

Status File::stamp(Stamp* out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return io_error(path_, "cannot stat", errno);
  // While staged, the size is the overlay's but the time is still that of the file on disk.
  out->size = overlay_ ? overlay_->size() : static_cast<uint64_t>(st.st_size);
  out->mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  out->mtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return Status();
}

Status File::read_at(uint64_t offset, std::span<char> out) const {
  if (overlay_) return overlay_->read(offset, out);
  size_t done = 0;
  while (done < out.size()) {
    // pread may return less than asked. If 4096 bytes are wanted and 1000 come, the next turn asks
    // for 3096 at offset + 1000. A signal before any data only repeats the call.
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(path_, "read failed", errno);
    }
    if (n == 0)
      return Status::error(path_ + ": file ends before offset " +
                           std::to_string(offset + out.size()));
    done += static_cast<size_t>(n);
  }
  return Status();
}

Status File::write_at(uint64_t offset, std::span<const char> data) {
  if (!writable_) return Status::error(path_ + ": file is read-only");
  // The function is copied because ending the overlay may release the budget that holds it while
  // it is still running.
  if (overlay_ && overlay_->would_pass(offset, data.size()) && overlay_->budget()->full) {
    // The budget's owner may take this very file off its overlay.
    const std::function<Status()> full = overlay_->budget()->full;
    if (Status s = full(); !s) return s;
  }
  // Tested afresh, since full() may have ended the overlay; the bytes then go straight to the file
  // below.
  if (overlay_) return overlay_->write(offset, data);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(path_, "write failed", errno);
    }
    done += static_cast<size_t>(n);
  }
  return Status();
}

Status File::truncate(uint64_t size) {
  if (!writable_) return Status::error(path_ + ": file is read-only");
  if (overlay_) return overlay_->truncate(size);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return io_error(path_, "cannot cut", errno);
  return Status();
}

Status File::sync() {
  if (fd_ < 0) return Status::error(path_ + ": file is closed");
  if (overlay_) return Status();  // nothing of it is on the disk yet
  if (::fsync(fd_) != 0) return io_error(path_, "flush to disk failed", errno);
  return Status();
}

// A length of 0 means up to the end of the file. A staged file is skipped, as its changes are only
// in memory.
void File::start_writeback() {
#ifdef __linux__
  // Failure is harmless here: sync() still waits for everything.
  if (fd_ >= 0 && !overlay_) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Status File::close() {
  // Staged changes not taken with take_overlay() before this are dropped.
  overlay_.reset();
  if (fd_ < 0) return Status();
  // fd_ is cleared before the call, so even after a failed close neither the destructor nor a
  // second close() uses a number the system may have given to another file.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return io_error(path_, "close failed", errno);
  return Status();
}

Status File::move_to(const std::string& to) {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // These two errors mean the flag or the call is not supported, so another way is tried. Other
    // errors are final.
    if (errno != EINVAL && errno != ENOSYS) return io_error(to, "cannot move " + path_ + " there", errno);
    // No RENAME_NOREPLACE here: a link fails just as well when `to` exists.
    if (::link(path_.c_str(), to.c_str()) == 0) {
      // For a moment the file has both names. If the old one cannot be removed, the new one is
      // taken away again, so a failed move leaves the file under its old name.
      if (::unlink(path_.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return io_error(path_, "cannot remove after linking", err);
      }
    } else if (errno == EEXIST) {
      return io_error(to, "cannot move " + path_ + " there", EEXIST);
    } else {
      // Nor hard links (FAT): look, then rename, the best such a file
      // system allows.
      struct stat st;
      // lstat does not follow links, so a symbolic link that points nowhere still counts as an
      // existing name.
      if (::lstat(to.c_str(), &st) == 0) return io_error(to, "cannot move " + path_ + " there", EEXIST);
      if (::rename(path_.c_str(), to.c_str()) != 0) return io_error(to, "cannot move " + path_ + " there", errno);
    }
  }
  // Changed only once the move has succeeded, as still_named() looks the file up by this path.
  path_ = to;
  return Status();
}

// An overlay already in place is replaced, and its changes go with it.
void File::stage(std::shared_ptr<OverlayBudget> budget) {
  uint64_t base = 0;
  struct stat st;
  if (::fstat(fd_, &st) == 0) base = static_cast<uint64_t>(st.st_size);
  overlay_ = std::make_unique<Overlay>(fd_, path_, base, std::move(budget));
}

// Leaves overlay_ null, so later reads and writes go to the disk again.
std::unique_ptr<Overlay> File::take_overlay() { return std::move(overlay_); }

Status File::copy_to(const std::string& path, NewFiles& made) const {
  constexpr uint64_t kChunk = 1 << 20;
  File out;
  if (Status s = made.create(path, &out); !s) return s;
  uint64_t total = 0;
  Status s = size(&total);
  std::vector<char> chunk;
  // Advances by the size of the chunk just copied: 2.5 MiB goes as two chunks of 1 MiB and one of
  // half that. An error in s ends the loop.
  for (uint64_t at = 0; s && at < total; at += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min(kChunk, total - at)));
    s = read_at(at, chunk);
    if (s) s = out.write_at(at, chunk);
  }
  if (s) s = out.sync();
  // The copy is closed in either case, and the earliest error wins. A failed copy stays listed in
  // made, whose destructor removes it.
  if (Status c = out.close(); s && !c) s = c;
  return s;
}

NewFiles::~NewFiles() {
  for (const std::string& path : paths_) ::unlink(path.c_str());
}

Status NewFiles::create(const std::string& path, File* out) {
  Status st = File::create_new(path, out);
  // Listed only after success. If creation failed because the path existed, listing it would make
  // the destructor delete a file that was there before.
  if (st) paths_.push_back(path);
  return st;
}

void NewFiles::renamed(const std::string& from, const std::string& to) {
  // A name that is not on the list changes nothing.
  std::replace(paths_.begin(), paths_.end(), from, to);
}

}  // namespace dbase
