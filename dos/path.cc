// dos/path.cc: DOS path mapping onto POSIX (see path.h).
#include "dos/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

namespace dos {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Splits a host path into its directory part (with the trailing '/', or
// empty) and its last component.
std::pair<std::string, std::string> split_last(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string host_path(std::string_view dos_path) {
  std::string out(dos_path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::optional<std::string> find_existing(std::string_view dos_path) {
  std::string path = host_path(dos_path);
  if (path.empty()) return std::nullopt;
  if (exists(path)) return path;
  auto [dir, name] = split_last(path);
  if (name.empty()) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  while (const dirent* e = ::readdir(d.get())) {
    if (equal_ignoring_case(e->d_name, name)) return dir + e->d_name;
  }
  return std::nullopt;
}

std::string path_for_create(std::string_view dos_path) {
  auto [dir, name] = split_last(host_path(dos_path));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return dir + name;
}

std::string resolve(std::string_view dos_path) {
  if (auto found = find_existing(dos_path)) return *found;
  return path_for_create(dos_path);
}

}  // namespace dos
