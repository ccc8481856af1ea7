// dbase/util/switch.cc: the file switch of switch.h: the intent record, the
// renames it stands for, and their recovery after a kill.
#include "dbase/util/switch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "dos/ascii.h"
#include "dos/path.h"

namespace dbase {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStagedSuffix = ".new~";
constexpr const char* kIntentSuffix = ".switch~";
constexpr const char* kMagic = "zemta switch 1";
// The files of a table that are ever staged, the record's own staging, and
// the index a batch builds beside its staged copy (its keys built at once).
constexpr const char* kStagedExtensions[] = {".DBF", ".DBT", ".MDX", kIntentSuffix, ".MDX.new~"};

Status errno_error(const std::string& path, const char* what, int err) {
  return Status::error(path + ": " + what + ": " + std::strerror(err));
}

std::string directory_of(const std::string& path) {
  std::string dir = fs::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status sync_path(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno_error(path, "cannot open to flush", errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return errno_error(path, "flush failed", err);
  return Status();
}

// One replacement as the intent records it: names within the directory.
struct Entry {
  std::string target, staged, backup;
};

// The record: the magic line, the number of entries, then per entry three
// names, each as "<length> <name>", and "end".
std::string encode(const std::vector<Entry>& entries) {
  std::string out = std::string(kMagic) + "\n" + std::to_string(entries.size()) + "\n";
  for (const Entry& e : entries)
    for (const std::string* name : {&e.target, &e.staged, &e.backup})
      out += std::to_string(name->size()) + " " + *name + "\n";
  return out + "end\n";
}

bool decode(const std::string& text, std::vector<Entry>* out) {
  size_t pos = 0;
  auto line = [&](std::string* s) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;
    *s = text.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  auto name = [&](std::string* s) {
    size_t space = text.find(' ', pos);
    if (space == std::string::npos || space == pos || space - pos > 9) return false;
    size_t len = 0;
    for (size_t i = pos; i < space; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      len = len * 10 + static_cast<size_t>(text[i] - '0');
    }
    if (space + 1 + len >= text.size() || text[space + 1 + len] != '\n') return false;
    *s = text.substr(space + 1, len);
    pos = space + 2 + len;
    // A name is a plain name within the directory, never a path.
    return s->find('/') == std::string::npos && *s != "." && *s != "..";
  };
  std::string s;
  if (!line(&s) || s != kMagic || !line(&s) || s.empty() || s.size() > 6 ||
      s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  size_t count = std::stoul(s);
  if (count == 0) return false;
  out->clear();
  for (size_t i = 0; i < count; ++i) {
    Entry e;
    if (!name(&e.target) || !name(&e.staged) || !name(&e.backup) || e.target.empty() || e.staged.empty())
      return false;
    out->push_back(std::move(e));
  }
  return line(&s) && s == "end" && pos == text.size();
}

Status read_whole(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(path, "cannot open", errno);
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return errno_error(path, "read failed", err);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > (1u << 20)) {
      ::close(fd);
      return Status::error(path + ": switch record is too large");
    }
  }
  ::close(fd);
  return Status();
}

// Writes `text` to a new file `path`, flushed; removes it again on failure.
Status write_flushed(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error(path, "cannot create", errno);
  size_t done = 0;
  Status st;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = errno_error(path, "write failed", errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (st.ok() && ::fsync(fd) != 0) st = errno_error(path, "flush failed", errno);
  if (::close(fd) != 0 && st.ok()) st = errno_error(path, "close failed", errno);
  if (!st.ok()) ::unlink(path.c_str());
  return st;
}

// Whether two names hold one file.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Keeps the file at `target` under the name `backup` too, so that the name
// `target` never goes missing: a reader opening the table in the middle of
// the switch finds the old file or the new one, never none. A file system
// without hard links gets the rename, with its moment of no file.
Status keep_as_backup(const std::string& target, const std::string& backup) {
  if (same_file(target, backup)) return Status();  // done before a kill
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT) return errno_error(backup, "cannot remove", errno);
  if (::link(target.c_str(), backup.c_str()) == 0) return Status();
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
    return errno_error(target, "cannot keep as backup", errno);
  if (::rename(target.c_str(), backup.c_str()) != 0) return errno_error(target, "cannot rename to backup", errno);
  return Status();
}

// Puts one entry in place. Safe to repeat after a kill at any point: a staged
// file that is gone has been renamed already; a backup that holds the
// target's file was made already; a target that is gone while its staged
// file remains (a switch without hard links) has been moved to its backup
// already.
Status apply(const std::string& dir, const Entry& e) {
  std::string staged = join(dir, e.staged), target = join(dir, e.target);
  if (!exists(staged)) return Status();
  if (!e.backup.empty() && exists(target))
    if (Status st = keep_as_backup(target, join(dir, e.backup)); !st.ok()) return st;
  if (::rename(staged.c_str(), target.c_str()) != 0) return errno_error(staged, "cannot rename into place", errno);
  return Status();
}

Status apply_all(const std::string& dir, const std::vector<Entry>& entries) {
  for (const Entry& e : entries)
    if (Status st = apply(dir, e); !st.ok()) return st;
  return sync_path(dir, O_RDONLY | O_DIRECTORY);
}

// Removes the intent after its switch is done, and flushes the directory.
Status retire(const std::string& intent) {
  if (::unlink(intent.c_str()) != 0 && errno != ENOENT) return errno_error(intent, "cannot remove", errno);
  return sync_path(directory_of(intent), O_RDONLY | O_DIRECTORY);
}

std::string stem_of(const std::string& name) { return name.substr(0, name.find('.')); }

// The staged files that the switches recorded in `dir` still need: a
// record may name files of other tables than its own (the catalogue's four
// switch as one, under a name of none of them), and those are no strays.
std::vector<std::string> staged_of_records(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    const size_t n = std::strlen(kIntentSuffix);
    if (name.size() <= n || !dos::ascii_iequal(name.substr(name.size() - n), kIntentSuffix)) continue;
    std::string text;
    std::vector<Entry> entries;
    if (!read_whole(entry.path().string(), &text).ok() || !decode(text, &entries)) {
      names.push_back("*");  // unreadable: it may name anything, so keep everything
      continue;
    }
    for (const Entry& e : entries) names.push_back(e.staged);
  }
  return names;
}

// Removes staged files of the intent's table that no unfinished record names:
// the staged names of its files and of the record itself, looked up without
// regard to case through the DOS layer's kept listings, so that opening or
// creating each of n tables in one directory never reads the directory n
// times.
Status remove_strays(const std::string& intent) {
  std::string dir = directory_of(intent), stem = stem_of(name_of(intent));
  bool removed = false;
  std::optional<std::vector<std::string>> needed;  // listed once, when a stray is met
  for (const char* ext : kStagedExtensions) {
    std::string wanted = join(dir, stem + ext + kStagedSuffix);
    // Names that differ only in case are each a stray: a few rounds at most.
    for (int round = 0; round < 4; ++round) {
      std::optional<std::string> found = dos::find_existing(wanted);
      if (!found) break;
      if (!needed) needed = staged_of_records(dir);
      const std::string name = name_of(*found);
      bool recorded = false;
      for (const std::string& n : *needed) recorded = recorded || n == "*" || n == name;
      if (recorded) break;
      if (::unlink(found->c_str()) != 0 && errno != ENOENT) return errno_error(*found, "cannot remove", errno);
      removed = true;
    }
  }
  if (!removed) return Status();
  return sync_path(dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace

std::string staged_path(const std::string& target) { return target + kStagedSuffix; }

std::string without_extension(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  size_t dot = host_path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? host_path.substr(0, dot)
                                                                                 : host_path;
}

std::string intent_path(const std::string& base) { return base + kIntentSuffix; }

StagedFiles::~StagedFiles() {
  if (::access(intent.c_str(), F_OK) == 0) return;
  for (const std::string& p : paths) ::unlink(p.c_str());
}

Status sync_directory_of(const std::string& path) { return sync_path(directory_of(path), O_RDONLY | O_DIRECTORY); }

Status commit_switch(const std::string& intent, std::span<const Replacement> items) {
  if (items.empty()) return Status();
  std::string dir = directory_of(intent);
  fs::path dir_norm = fs::path(dir).lexically_normal();
  if (exists(intent))
    return Status::error(intent + ": an earlier switch of these files is unfinished; open the table to finish it");
  std::vector<Entry> entries;
  for (const Replacement& r : items) {
    for (const std::string* p : {&r.target, &r.staged, &r.backup}) {
      if (p->empty()) continue;
      if (fs::path(directory_of(*p)).lexically_normal() != dir_norm)
        return Status::error(*p + ": not in the directory of " + intent);
    }
    if (r.target.empty() || r.staged.empty()) return Status::error(intent + ": a replacement lacks a file name");
    struct stat st;
    if (::stat(r.staged.c_str(), &st) != 0) return errno_error(r.staged, "staged file is missing", errno);
    if (!S_ISREG(st.st_mode)) return Status::error(r.staged + ": staged file is not a regular file");
    if (Status s = sync_path(r.staged, O_RDONLY); !s.ok()) return s;
    entries.push_back({name_of(r.target), name_of(r.staged), r.backup.empty() ? "" : name_of(r.backup)});
  }

  // Until the rename of the record, a kill leaves only staged files and the
  // record's own staged copy, which recovery removes: nothing has changed.
  std::string pending = staged_path(intent);
  if (Status st = write_flushed(pending, encode(entries)); !st.ok()) return st;
  if (::rename(pending.c_str(), intent.c_str()) != 0) {
    Status st = errno_error(pending, "cannot rename into place", errno);
    ::unlink(pending.c_str());
    return st;
  }
  // From here on the switch happens. A failed flush of the record leaves it
  // on disk or not: finishing the switch is the one outcome that agrees with
  // both. A step that fails is tried once more, so that a passing fault
  // still ends in a whole switch the caller can call done; the renames of a
  // finished step are not repeated (apply_all goes on from where it is).
  (void)sync_path(dir, O_RDONLY | O_DIRECTORY);
  Status applied = apply_all(dir, entries);
  if (!applied.ok()) applied = apply_all(dir, entries);
  if (!applied.ok())
    return Status::error(applied.message() + " (the switch stays recorded in " + intent +
                         " and is finished when the table is next opened)");
  // Every file is in place and flushed there. A record that cannot be
  // removed names a done switch, which the next open retires again.
  if (!retire(intent).ok()) (void)retire(intent);
  return Status();
}

bool switch_recorded(const std::string& intent) { return exists(intent); }

bool has_staged_files(const std::string& intent) {
  std::string dir = directory_of(intent), stem = stem_of(name_of(intent));
  for (const char* ext : kStagedExtensions)
    if (dos::find_existing(join(dir, stem + ext + kStagedSuffix))) return true;
  return false;
}

Status recover_switch(const std::string& intent, bool* found) {
  *found = false;
  if (exists(intent)) {
    std::string text;
    if (Status st = read_whole(intent, &text); !st.ok()) return st;
    std::vector<Entry> entries;
    if (!decode(text, &entries)) return Status::error(intent + ": damaged switch record; the files it names are left as they are");
    if (Status st = apply_all(directory_of(intent), entries); !st.ok()) return st;
    if (Status st = retire(intent); !st.ok()) return st;
    *found = true;
  }
  return remove_strays(intent);
}

}  // namespace dbase
