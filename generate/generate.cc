// generate/generate.cc: the generate task (generate.h): reads the schema,
// checks what the C code needs of it (a width of at least 1, a key whose
// type the engine knows), and puts NAME.H and NAME.C in place.
#include "generate/generate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "dbase/expr.h"
#include "dos/path.h"
#include "generate/emit.h"
#include "generate/names.h"
#include "generate/schema.h"

namespace generate {
namespace {

// Per data file, per tag, the type of its key: what its seek function takes.
bool key_types_of(const Schema& schema, std::vector<std::vector<char>>* out) {
  for (const DataFile& file : schema.files) {
    std::vector<dbase::ColumnLayout> columns;
    int offset = 1;  // byte 0 is the deletion flag
    for (const FieldDef& f : file.fields) {
      if (f.width < 1) {
        err_line("** Datafile %s, field %s: width %d is below 1, no code generated!\n",
                file.name.c_str(), f.name.c_str(), f.width);
        return false;
      }
      columns.push_back(
          dbase::ColumnLayout{to_upper(f.name), f.type, f.width, f.decimals, offset});
      offset += f.width;
    }
    std::vector<char> types;
    for (const TagDef& tag : file.tags) {
      std::string error;
      std::unique_ptr<dbase::Expression> key =
          dbase::Expression::compile(tag.key, columns, &error);
      if (!key || key->type() == dbase::ValueType::Logical) {
        if (key) error = "a logical key";
        err_line("** Datafile %s, tag %s: %s, no code generated!\n", file.name.c_str(),
                tag.name.c_str(), error.c_str());
        return false;
      }
      types.push_back(static_cast<char>(key->type()));
    }
    out->push_back(std::move(types));
  }
  return true;
}

// The last component of a DOS path: what the files name themselves by.
std::string last_component(const std::string& path) {
  size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_upper(a.substr(i, 1)) != to_upper(b.substr(i, 1))) return false;
  return true;
}

// A target that may be replaced: none yet, or one that begins with the line
// zemta writes (the schema file's name compared without regard to case).
bool replaceable(const std::string& host, const std::string& line) {
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  std::ifstream in(host, std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first)) return false;
  return same_ignoring_case(first, line);
}

void remove_stale(const std::string& dir, const std::string& mark) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() == mark.size() + 6 && name.compare(0, mark.size(), mark) == 0)
      std::filesystem::remove(entry.path(), ec);
  }
}

// A file written aside, in the directory of its target, as .TARGET.zemta-XXXXXX;
// removed unless it has been renamed in. A run killed before its renames
// leaves its staged files behind: the next run for the same target removes
// them.
class Staged {
 public:
  explicit Staged(const std::string& target) : target_(target) {
    size_t slash = target.find_last_of('/');
    std::string dir = target.substr(0, slash + 1);
    std::string mark = "." + target.substr(slash + 1) + ".zemta-";
    remove_stale(dir.empty() ? "." : dir, mark);
    path_ = dir + mark + "XXXXXX";
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) path_.clear();
  }
  ~Staged() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  // Writes and flushes the whole text; false with errno set.
  bool write(const std::string& text) {
    if (fd_ < 0) return false;
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  bool rename_in() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string target_, path_;
  int fd_ = -1;
};

struct Target {
  std::string shown;  // the DOS path, as messages name it
  std::string host;
  const std::string* text;
};

}  // namespace

int16_t generate_code_files(GLOBALS* g, const char* catalogue_dir) {
  Schema schema;
  if (read_schema(g, catalogue_dir, &schema) == 0) return 0;
  std::vector<std::vector<char>> key_types;
  if (!key_types_of(schema, &key_types)) return 0;

  std::string base = g->schema_file;
  std::string schema_file_name = last_component(base) + ".SCH";
  std::string line = first_line(schema_file_name);
  Target targets[2] = {{base + ".H", dos::resolve(base + ".H"), nullptr},
                       {base + ".C", dos::resolve(base + ".C"), nullptr}};
  for (const Target& t : targets)
    if (!replaceable(t.host, line)) {
      err_line("** %s was not generated by zemta: not replaced!\n", t.shown.c_str());
      return 0;
    }

  Sources sources = emit(schema, name_schema(schema), key_types, schema_file_name,
                         last_component(targets[0].host));
  targets[0].text = &sources.header;
  targets[1].text = &sources.source;
  std::unique_ptr<Staged> staged[2];
  for (int i = 0; i < 2; ++i) {
    staged[i] = std::make_unique<Staged>(targets[i].host);
    if (!staged[i]->write(*targets[i].text)) {
      err_line("** Unable to write %s: %s!\n", targets[i].shown.c_str(), std::strerror(errno));
      return 0;
    }
  }
  for (int i = 0; i < 2; ++i)
    if (!staged[i]->rename_in()) {
      err_line("** Unable to write %s: %s!\n", targets[i].shown.c_str(), std::strerror(errno));
      return 0;
    }
  // The renames are made durable with the directory.
  std::string dir = targets[0].host.substr(0, targets[0].host.find_last_of('/') + 1);
  int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return 1;
}

}  // namespace generate
