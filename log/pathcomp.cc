// log/pathcomp.cc: the DOS path splitter behind get_path_component.
#include "log/pathcomp.h"

#include <cassert>
#include <cstring>
#include <string_view>

namespace {

// The four parts of a split path; an empty view is a part not present.
struct PathParts {
  std::string_view drive, directory, filename, extension;
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

PathParts split_path(std::string_view path) {
  while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
  if (path.size() > PATH_MAX_CONSIDERED) path = path.substr(0, PATH_MAX_CONSIDERED);

  PathParts parts;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }

  size_t last_sep = path.size();
  for (size_t i = path.size(); i-- > 0;) {
    if (is_separator(path[i])) {
      last_sep = i;
      break;
    }
  }
  size_t dir_len = last_sep == path.size() ? 0 : last_sep + 1;
  std::string_view last = path.substr(dir_len);

  // "." and ".." name directories: they have no extension and no file name,
  // and belong with the directory part.
  if (last == "." || last == "..") {
    parts.directory = path;
    return parts;
  }
  parts.directory = path.substr(0, dir_len);

  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    parts.extension = last.substr(dot);
    last = last.substr(0, dot);
  }
  parts.filename = last;
  return parts;
}

// Appends `part` cut to `limit` characters at `out`; returns the new end.
char* append_cut(char* out, std::string_view part, size_t limit) {
  size_t n = part.size() < limit ? part.size() : limit;
  if (n > 0) std::memcpy(out, part.data(), n);  // an absent part may have no data at all
  return out + n;
}

}  // namespace

char* get_path_component(const char* path, std::int16_t selection, char* out) {
  assert(out != nullptr);
  PathParts parts = split_path(path ? std::string_view(path) : std::string_view());
  char* end = out;
  if (selection & PATH_DRIVE) end = append_cut(end, parts.drive, PATH_MAX_DRIVE);
  if (selection & PATH_DIRECTORY) end = append_cut(end, parts.directory, PATH_MAX_DIRECTORY);
  if (selection & PATH_FILENAME) end = append_cut(end, parts.filename, PATH_MAX_FILENAME);
  if (selection & PATH_EXTENSION) end = append_cut(end, parts.extension, PATH_MAX_EXTENSION);
  *end = '\0';
  return out;
}
