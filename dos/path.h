// dos/path.h: DOS paths on a POSIX file system. The program forms DOS paths
// (TMP\__FDEF, SHOP.SCH); these helpers turn them into host paths. Only the
// last component is matched without regard to case, since DOS names carry no
// case and files made elsewhere may be in lower case; directories are taken
// as written. Messages keep showing the DOS path: only file calls see these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

// The DOS path with every backslash turned into '/'.
std::string host_path(std::string_view dos_path);

// The host path of an existing file or directory named by `dos_path`: the
// exact name when it exists, else the first entry of its directory whose name
// equals the last component without regard to ASCII case. nullopt when none.
std::optional<std::string> find_existing(std::string_view dos_path);

// The host path under which a new file named by `dos_path` is created: its
// last component in upper case, as DOS stores names (TMP/CUSTOMER.DBF).
std::string path_for_create(std::string_view dos_path);

// The existing file if there is one, else the name it would be created under.
std::string resolve(std::string_view dos_path);

}  // namespace dos
