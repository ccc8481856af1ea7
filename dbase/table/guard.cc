// dbase/table/guard.cc: the report of an exception that reached an entry's
// guard (see guard.h).
#include "dbase/table/guard.h"

#include <cstdio>
#include <new>
#include <string_view>
#include <system_error>

namespace dbase {

void report_caught(const char* where) noexcept {
  // The entry's name, also out of a signature ("int d4pack(D4DATA*)").
  std::string_view name = where != nullptr ? where : "";
  name = name.substr(0, name.find('('));
  if (size_t blank = name.find_last_of(' '); blank != std::string_view::npos) name.remove_prefix(blank + 1);
  char line[240];
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::snprintf(line, sizeof line, "%.*s: out of memory", static_cast<int>(name.size()), name.data());
  } catch (const std::system_error& e) {
    std::snprintf(line, sizeof line, "%.*s: %s", static_cast<int>(name.size()), name.data(), e.what());
  } catch (const std::exception& e) {
    std::snprintf(line, sizeof line, "%.*s: failed: %s", static_cast<int>(name.size()), name.data(), e.what());
  } catch (...) {
    std::snprintf(line, sizeof line, "%.*s: failed", static_cast<int>(name.size()), name.data());
  }
  report_plain(line);
}

}  // namespace dbase
