// update/layout.cc: how names and expressions of two layouts are matched.
#include "update/layout.h"

#include <cctype>

#include "update/text.h"

namespace update {

std::string tag_key(const std::string& name) { return upper(cut_blanks(name)).substr(0, 10); }

bool same_expression(const std::string& a, const std::string& b) {
  return upper(cut_blanks(a)) == upper(cut_blanks(b));
}

}  // namespace update
