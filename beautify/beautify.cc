// beautify/beautify.cc: the formatter's file task: reads NAME.SCH as the
// parser reads it, formats it, and puts NAME.BEA in place by writing a
// staged copy in the same directory, flushing it, and renaming it over the
// target (then flushing the directory), so that a run stopped at any point
// leaves the old NAME.BEA or the new one, never a part.
#include "beautify/beautify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "beautify/document.h"
#include "beautify/words.h"
#include "console/console.h"
#include "dos/brk.h"
#include "dos/path.h"

namespace beautify {

namespace {

// CRLF when the first line of the text (as far as a Ctrl-Z) ends so, else LF.
std::string_view line_end_of(std::string_view bytes) {
  std::size_t end = bytes.find('\x1a');
  std::size_t lf = bytes.substr(0, end).find('\n');
  return lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::optional<std::string> format_words(std::string_view bytes, const std::vector<Word>& words) {
  std::optional<Document> doc = read_document(words);
  if (!doc) return std::nullopt;
  return render_document(*doc, line_end_of(bytes));
}

bool read_whole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

constexpr std::string_view kStagedSuffix = "-XXXXXX";  // mkstemp fills in the X's

// The staged copy, removed unless it has been renamed in.
class StagedFile {
 public:
  explicit StagedFile(const std::string& target) : path_(target + std::string(kStagedSuffix)) {
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) path_.clear();
  }
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  bool write_all(std::string_view text, mode_t mode) {
    if (::fchmod(fd_, mode) != 0) return false;
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  bool rename_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The mode a new file gets from the process's umask; a file replaced keeps
// its own.
mode_t mode_for(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void flush_directory_of(const std::string& target) {
  std::string dir = std::filesystem::path(target).parent_path().string();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Staged copies that a killed run left behind: the target's name, a dash
// and mkstemp's six characters.
void remove_stale_copies(const std::string& target) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(target).parent_path();
  std::string base = fs::path(target).filename().string() + "-";
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() == base.size() + kStagedSuffix.size() - 1 && name.compare(0, base.size(), base) == 0 &&
        it->is_regular_file(ec))
      fs::remove(it->path(), ec);
  }
}

// 0 on success, else the errno of the step that failed.
int replace_file(const std::string& target, std::string_view text) {
  remove_stale_copies(target);
  StagedFile staged(target);
  if (!staged.opened()) return errno;
  mode_t mode = mode_for(target);
  if (!staged.write_all(text, mode)) return errno != 0 ? errno : EIO;
  if (!staged.rename_to(target)) return errno;
  flush_directory_of(target);
  return 0;
}

}  // namespace

std::optional<std::string> format_schema(std::string_view bytes) { return format_words(bytes, scan_words(bytes)); }

}  // namespace beautify

int16_t beautify_file(const char* schema_file) {
  using namespace beautify;
  std::string source = std::string(schema_file) + ".SCH";
  std::string target = std::string(schema_file) + ".BEA";

  std::optional<std::string> source_path = dos::find_existing(source);
  std::string bytes;
  if (!source_path || !read_whole(*source_path, &bytes)) {
    err_line("** Unable to read %s\n", source.c_str());
    return 0;
  }
  std::vector<Word> words = scan_words(bytes);
  // The parser read the file through the tokenizer: a layout of other words
  // would be another schema.
  if (!tokenizer_agrees(source, words)) {
    err_line("** Unable to beautify %s: it no longer reads as it did\n", source.c_str());
    return 0;
  }
  std::optional<std::string> text = format_words(bytes, words);
  if (!text) {
    err_line("** %s did not pass to \"#END SCHEMA\": %s not written\n", source.c_str(), target.c_str());
    return 0;
  }
  dos::break_point();
  if (int error = replace_file(dos::resolve(target), *text); error != 0) {
    err_line("** Unable to write %s: %s\n", target.c_str(), std::strerror(error));
    return 0;
  }
  return 1;
}
