// beautify/beautify.cc: the formatter's file task: reads NAME.SCH as the
// parser reads it, formats it, and puts NAME.BEA in place by writing a
// staged copy in the same directory, flushing it, and renaming it over the
// target (then flushing the directory), so that a run stopped at any point
// leaves the old NAME.BEA or the new one, never a part.
#include "beautify/beautify.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "beautify/document.h"
#include "beautify/words.h"
#include "console/console.h"
#include "dos/brk.h"
#include "dos/path.h"
#include "dos/staged.h"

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

// 0 on success, else the errno of the step that failed.
int replace_file(const std::string& target, std::string_view text) {
  dos::StagedFile staged(target);
  if (!staged.write(text) || !staged.rename_in()) return errno != 0 ? errno : EIO;
  dos::flush_directory_of(target);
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
  std::optional<Document> doc = read_document(words);
  std::vector<Word>().swap(words);  // the document holds what the layout needs
  if (!doc) {
    err_line("** %s did not pass to \"#END SCHEMA\": %s not written\n", source.c_str(), target.c_str());
    return 0;
  }
  std::string text = render_document(*doc, line_end_of(bytes));
  doc.reset();
  dos::break_point();
  if (int error = replace_file(dos::resolve(target), text); error != 0) {
    err_line("** Unable to write %s: %s\n", target.c_str(), std::strerror(error));
    return 0;
  }
  return 1;
}
