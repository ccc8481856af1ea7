// generate/read_schema.cc: reads the schema for the generator. The parser
// writes what it reads into the catalogue, and the catalogue in TMP holds
// every earlier run's names too (a second definition of a name only warns),
// so the generator runs its own full pass into an empty scratch catalogue
// (parser/aside.h) and reads the schema back from there: the generated code
// follows this schema file, and nothing in TMP changes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "generate/schema.h"
#include "parser/aside.h"

namespace generate {
namespace {

// Standard output goes to the null device while it lives. After -parse the
// run has shown its pass already, and this second pass into the scratch
// catalogue has nothing to add; alone, the task shows its pass as -beautify
// does. Errors reach standard error either way.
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
  std::optional<MutedStdout> mute;
  if ((g->cmd & CMD_PARSE) != 0) mute.emplace();
  return parse_aside(g, catalogue_dir, [out] { return read_files(out); });
}

}  // namespace generate
