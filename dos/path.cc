// dos/path.cc: DOS path mapping onto POSIX (see path.h).
#include "dos/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "dos/ascii.h"
#include "dos/listing.h"

namespace dos {
namespace {

// Splits a host path into its directory part (with the trailing '/', or
// empty) and its last component.
std::pair<std::string, std::string> split_last(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  // "TMP/SHOP.SCH" splits into "TMP/" and "SHOP.SCH", so joining the two parts gives the path back
  // unchanged.
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Any failure of stat counts as absence; stat follows links, so a link whose target is gone is
// absent here too.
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
  // A path that ends in '/' leaves no component to match against the directory's entries.
  if (name.empty()) return std::nullopt;
  std::string entry;
  switch (lookup_in_listing(dir, name, &entry)) {
    case ListingAnswer::kFound: return dir + entry;
    case ListingAnswer::kMissing: return std::nullopt;
    case ListingAnswer::kUnknown: break;
  }
  // An empty directory part means the current one, which opendir needs spelled as ".". The
  // unique_ptr closes the stream on the early return from the loop as well.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  while (const dirent* e = ::readdir(d.get())) {
    if (ascii_iequal(e->d_name, name)) return dir + e->d_name;
  }
  return std::nullopt;
}

std::string path_for_create(std::string_view dos_path) {
  auto [dir, name] = split_last(host_path(dos_path));
  // TMP\customer.dbf becomes TMP/CUSTOMER.DBF: the directory part keeps its case, as find_existing
  // also takes it as written.
  return dir + ascii_upper(name);
}

std::string resolve(std::string_view dos_path) {
  if (auto found = find_existing(dos_path)) return *found;
  return path_for_create(dos_path);
}

}  // namespace dos
