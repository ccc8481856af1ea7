// dos/listing.cc: the kept directory listings of listing.h, each brought up
// to date from an inotify queue before it answers.
#include "dos/listing.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "dos/ascii.h"

namespace dos {
namespace {

// The listings kept, one per watched directory (see listing.h).
class Listings {
 public:
  using Answer = ListingAnswer;

  Listings() = default;
  Listings(const Listings&) = delete;
  Listings& operator=(const Listings&) = delete;
  ~Listings() {
    if (fd_ >= 0 && owner_ == ::getpid()) ::close(fd_);
  }

  // Looks `name` up without regard to case in the directory `dir` ("" for
  // the current one); on kFound *entry is the name as the directory holds it.
  Answer lookup(const std::string& dir, std::string_view name, std::string* entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    start_in_this_process();
    if (fd_ >= 0) drain();
    const char* where = dir.empty() ? "." : dir.c_str();
    struct stat st;
    if (::stat(where, &st) != 0 || !S_ISDIR(st.st_mode)) return Answer::kUnknown;
    Listing* listing = nullptr;
    for (auto& [wd, l] : by_watch_)
      if (l.dev == st.st_dev && l.ino == st.st_ino && !l.stale) listing = &l;
    if (listing == nullptr) {
      if (reads_.size() > kMaxCounted) reads_.clear();
      if (++reads_[{st.st_dev, st.st_ino}] <= kReadsBeforeWatch || !open_instance()) return Answer::kUnknown;
      listing = load(where, st);
    }
    if (listing == nullptr) return Answer::kUnknown;
    listing->last_use = ++clock_;
    auto it = listing->by_upper.find(ascii_upper(name));
    if (it == listing->by_upper.end()) return Answer::kMissing;
    *entry = it->second.first_name;
    return Answer::kFound;
  }

 private:
  // Entries of one upper-case name: the first in the directory's order, and
  // how many there are. Two or more leave the order to a fresh read.
  struct Names {
    std::string first_name;
    long count = 0;
  };
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    std::unordered_map<std::string, Names> by_upper;
    bool stale = false;
    unsigned long last_use = 0;
  };
  static constexpr size_t kMaxListings = 8;
  static constexpr long kReadsBeforeWatch = 3;
  static constexpr size_t kMaxCounted = 64;

  struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
  };
  struct DirIdHash {
    size_t operator()(const DirId& id) const {
      return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.ino) * 31u +
                                              static_cast<unsigned long long>(id.dev));
    }
  };

  // A child after fork shares its parent's inotify queue, and reading it
  // would steal the parent's events: the child starts afresh.
  void start_in_this_process() {
    pid_t me = ::getpid();
    if (owner_ == me) return;
    owner_ = me;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unavailable_ = false;
    by_watch_.clear();
    reads_.clear();
  }

  bool open_instance() {
    if (fd_ < 0 && !unavailable_) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      unavailable_ = fd_ < 0;
    }
    return fd_ >= 0;
  }

  // File systems on which inotify sees every change, whoever makes it.
  static bool local_file_system(int dir_fd) {
    struct statfs fs;
    if (::fstatfs(dir_fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53UL:      // ext2, ext3, ext4
      case 0x58465342UL:  // xfs
      case 0x9123683EUL:  // btrfs
      case 0x01021994UL:  // tmpfs
      case 0xF2F52010UL:  // f2fs
      case 0x794C7630UL:  // overlayfs
        return true;
      default:
        return false;
    }
  }

  Listing* load(const char* where, const struct stat& st) {
    if (by_watch_.size() >= kMaxListings) {
      auto oldest = by_watch_.begin();
      for (auto it = by_watch_.begin(); it != by_watch_.end(); ++it)
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      ::inotify_rm_watch(fd_, oldest->first);
      by_watch_.erase(oldest);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(where), ::closedir);
    if (!d) return nullptr;
    struct stat opened;
    if (::fstat(::dirfd(d.get()), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        !local_file_system(::dirfd(d.get())))
      return nullptr;
    // The watch before the read: what changes during the read is queued.
    int wd = ::inotify_add_watch(fd_, where,
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return nullptr;
    Listing fresh;
    fresh.dev = st.st_dev;
    fresh.ino = st.st_ino;
    while (const dirent* e = ::readdir(d.get())) add(&fresh, e->d_name, true);
    Listing& listing = by_watch_[wd] = std::move(fresh);
    drain();
    auto it = by_watch_.find(wd);
    if (it == by_watch_.end() || it->second.stale) return nullptr;
    return &listing;
  }

  // An entry read from the directory (`read`) or reported by an event. Of
  // two names that differ only in case a read knows which comes first; an
  // event does not, and leaves the answer to a fresh read.
  static void add(Listing* l, std::string_view name, bool read) {
    Names& n = l->by_upper[ascii_upper(name)];
    // A name the listing already holds exactly: the create came while the
    // directory was being read, or a rename replaced the entry.
    if (n.count > 0 && n.first_name == name) return;
    if (n.count++ == 0) n.first_name = name;
    else if (!read) l->stale = true;
  }

  static void remove(Listing* l, std::string_view name) {
    auto it = l->by_upper.find(ascii_upper(name));
    if (it == l->by_upper.end()) return;
    if (it->second.count > 1) l->stale = true;
    else if (it->second.first_name == name) l->by_upper.erase(it);
  }

  // Applies every queued event to its listing.
  void drain() {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) return;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
        struct inotify_event ev;
        std::memcpy(&ev, buf + at, sizeof ev);
        const char* name = buf + at + sizeof ev;
        at += static_cast<ssize_t>(sizeof ev + ev.len);
        if (ev.mask & IN_Q_OVERFLOW) {
          for (auto& entry : by_watch_) entry.second.stale = true;
          continue;
        }
        auto it = by_watch_.find(ev.wd);
        if (it == by_watch_.end()) continue;
        if (ev.mask & IN_IGNORED) {
          by_watch_.erase(it);
          continue;
        }
        Listing& l = it->second;
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) l.stale = true;
        if (ev.len == 0) continue;
        std::string_view entry(name, ::strnlen(name, ev.len));
        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) add(&l, entry, false);
        if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) remove(&l, entry);
      }
    }
  }

  std::mutex mutex_;
  pid_t owner_ = 0;
  int fd_ = -1;
  bool unavailable_ = false;
  std::unordered_map<DirId, long, DirIdHash> reads_;  // reads of each directory not yet watched
  std::unordered_map<int, Listing> by_watch_;
  unsigned long clock_ = 0;
};

Listings& listings() {
  static Listings* kept = new Listings();  // never destroyed: lookups may run from exit handlers
  return *kept;
}

}  // namespace

ListingAnswer lookup_in_listing(const std::string& dir, std::string_view name, std::string* entry) {
  return listings().lookup(dir, name, entry);
}

}  // namespace dos
