// dos/staged.cc: files written aside and renamed in (see staged.h).
#include "dos/staged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace dos {

namespace {

constexpr std::string_view kMark = ".zemta-";
constexpr std::size_t kUniqueChars = 6;  // the X's mkstemp fills in

std::string directory_of(const std::string& target) {
  std::size_t slash = target.find_last_of('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

void remove_stale(const std::string& dir, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    std::string name = entry.path().filename().string();
    // The length must match exactly as well as the prefix: for SHOP.SCH the prefix
    // .SHOP.SCH.zemta- has 16 characters, so only names of 22 are removed.
    if (name.size() == prefix.size() + kUniqueChars && name.compare(0, prefix.size(), prefix) == 0)
      std::filesystem::remove(entry.path(), ec);
  }
}

mode_t mode_for(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a new
  // file 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

StagedFile::StagedFile(const std::string& target) : target_(target) {
  std::string dir = directory_of(target);
  std::string prefix = "." + target.substr(dir.size()) + std::string(kMark);
  remove_stale(dir, prefix);
  // The staged file shares the target's directory because rename cannot cross file systems.
  path_ = dir + prefix + std::string(kUniqueChars, 'X');
  fd_ = ::mkstemp(path_.data());
  if (fd_ < 0) {
    open_errno_ = errno;
    // An empty path tells rename_in and the destructor that there is no staged file.
    path_.clear();
  }
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool StagedFile::write(std::string_view text) {
  if (fd_ < 0) {
    errno = open_errno_ != 0 ? open_errno_ : EBADF;
    return false;
  }
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600, hence the fchmod. The fsync comes before any rename,
  // so that the target's name is not switched to text still unwritten on disk.
  if (::fchmod(fd_, mode_for(target_)) != 0 || ::fsync(fd_) != 0) return false;
  // The member is cleared before the close, so the destructor cannot close the descriptor again
  // even when close fails.
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

bool StagedFile::rename_in() {
  if (path_.empty() || ::rename(path_.c_str(), target_.c_str()) != 0) return false;
  // The staged name is gone once renamed; clearing it keeps the destructor from unlinking it.
  path_.clear();
  return true;
}

void flush_directory_of(const std::string& target) {
  std::string dir = directory_of(target);
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace dos
