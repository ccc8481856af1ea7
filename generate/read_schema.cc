// generate/read_schema.cc: reads the schema for the generator. The parser
// writes what it reads into the catalogue, and the catalogue in TMP holds
// every earlier run's names too (a second definition of a name only warns),
// so the generator runs its own full pass into an empty catalogue made for
// it under the system's temporary directory and reads the schema back from
// there: the generated code follows this schema file, and nothing in TMP
// changes. The catalogue's tables are globals, so TMP's are closed for that
// time and opened again after; a break during the pass leaves them closed,
// which the driver's clean-up expects.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "generate/schema.h"
#include "parser/parser.h"

namespace generate {
namespace {

// Standard output goes to the null device while it lives: the pass's line,
// its warnings and the trace lines about the scratch tables are not this
// run's to show (a user who wants the pass's lines asks for -parse). Errors
// still reach standard error.
class MutedStdout {
 public:
  MutedStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
    if (null_fd >= 0) ::close(null_fd);
  }
  ~MutedStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  MutedStdout(const MutedStdout&) = delete;
  MutedStdout& operator=(const MutedStdout&) = delete;

 private:
  int saved_ = -1;
};

// The scratch catalogue: its directory, and its tables while they are open.
// The tables are closed by close(), which writes trace lines and so is a
// safe point for Ctrl-Break: never from the destructor. A break that leaves
// them open leaves them to the driver's clean-up, which closes every table;
// the destructor only takes the directory away.
class ScratchCatalogue {
 public:
  ~ScratchCatalogue() {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  // Makes the directory; false with the message written.
  bool make() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::filesystem::path("/tmp") : base) / "zemta-schema-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      err_line("** Unable to make a scratch directory: %s\n", pattern.c_str());
      return false;
    }
    dir_ = pattern;
    return true;
  }
  bool open() {
    open_ = true;
    if (open_dbase(dir_.c_str()) != 1) return false;
    init_dbf_fields();
    return true;
  }
  // A scratch table that cannot be written out loses nothing of this run's.
  void close() {
    if (!open_) return;
    open_ = false;
    bool failed_before = catalogue_close_failed;
    close_dbase();
    catalogue_close_failed = failed_before;
  }

 private:
  std::string dir_;
  bool open_ = false;
};

std::string trimmed(const char* text) {
  std::string s(text);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

struct BlockRelease {
  void operator()(DBASE_BLOCK* dbp) const {
    free_dbp_items(dbp);
    delete dbp;
  }
};

// Every data file of the scratch catalogue, in its order; 0 with the
// builder's message when a list cannot be gathered.
int16_t read_files(Schema* out) {
  std::unique_ptr<DBASE_BLOCK, BlockRelease> dbp(new (std::nothrow) DBASE_BLOCK{});
  if (!dbp) {
    err_line("Unable to allocate memory\n");
    return 0;
  }
  for (int32_t recno = 1; read_dfile_dbf(recno, dbp->dfname, nullptr, nullptr) == 1; ++recno) {
    if (!fetch_fields(dbp.get()) || !fetch_indexes(dbp.get())) return 0;
    DataFile file;
    file.name = trimmed(dbp->dfname);
    for (const F4FIELD_INFO* f = dbp->field_info; f->name != nullptr; ++f)
      file.fields.push_back(FieldDef{trimmed(f->name), f->type, f->len, f->dec});
    for (const T4TAG_INFO* t = dbp->tag_info; t->name != nullptr; ++t)
      file.tags.push_back(TagDef{trimmed(t->name), trimmed(t->expression), t->unique != 0});
    out->files.push_back(std::move(file));
    free_dbp_items(dbp.get());
  }
  return 1;
}

}  // namespace

int16_t read_schema(GLOBALS* g, const char* catalogue_dir, Schema* out) {
  *out = Schema{};
  out->name = g->db_file;
  MutedStdout mute;
  ScratchCatalogue scratch;
  close_dbase();
  bool ok = scratch.make() && scratch.open();
  if (ok) {
    uint8_t parse_cmd = g->parse_cmd;
    g->parse_cmd = 2;
    ok = parse_schema(g) != 0;
    g->parse_cmd = parse_cmd;
    ok = ok && read_files(out) != 0;
  }
  scratch.close();
  if (!ok || open_dbase(catalogue_dir) != 1) return 0;
  init_dbf_fields();
  return 1;
}

}  // namespace generate
