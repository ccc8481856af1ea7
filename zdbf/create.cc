// zdbf/create.cc: zdbf create TABLE FIELD:TYPE[:WIDTH[:DEC]]... [--code-page N]
// [--tag NAME=KEY] [--unique-tag NAME=KEY], a new empty table with its memo
// file and production index as they are needed. Its language driver names
// code page 437 unless --code-page names another; an existing file of the
// table is never replaced.
#include <cstdio>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dos/ascii.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"

namespace zdbf {

namespace {

// The widths a type has when the field names none.
int default_width(char type) {
  // The 0 fails run_create's test for a positive width, so "NAME:C" is refused while "DUE:D"
  // becomes 8 wide. A width the user gives replaces these, also for D, L and M.
  switch (type) {
    case 'D': return 8;
    case 'L': return 1;
    case 'M': return 10;
    default: return 0;  // C, N and F need theirs
  }
}

// Keeps empty parts: "A::5" gives "A", "" and "5", and an empty text gives one empty part, so the
// result always has a first element.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

// Reads every argument before calling the engine, so a bad command line creates nothing.
int run_create(const std::string& name, const Args& args) {
  std::vector<std::string> names, exprs;  // kept alive for the engine's lists
  std::vector<F4FIELD_INFO> fields;
  std::vector<std::string> tag_names, tag_exprs;
  std::vector<int16_t> tag_unique;
  int language = code4language_of_page(437);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--code-page") {
      const long page = i + 1 < args.size() ? parse_recno(args[i + 1]) : 0;
      // A missing or malformed number arrives as page 0 and is refused below, whatever this lookup
      // answers for it.
      language = code4language_of_page(static_cast<int>(page));
      if (page == 0 || language < 0)
        return bad_command_line("create: --code-page takes a code page a language driver names "
                                "(437, 850, 852, 865, 866, 1250, 1251, 1252, ...)");
      ++i;
      continue;
    }
    if (a == "--tag" || a == "--unique-tag") {
      // Splits at the first '=', so the key may hold more of them: T=A=B is tag T on A=B. With no
      // word following, eq is npos and the test below stops before it touches args[i + 1].
      const size_t eq = i + 1 < args.size() ? args[i + 1].find('=') : std::string::npos;
      if (eq == std::string::npos || eq == 0 || eq + 1 == args[i + 1].size())
        return bad_command_line("create: " + a + " takes NAME=KEY");
      tag_names.push_back(args[i + 1].substr(0, eq));
      tag_exprs.push_back(args[i + 1].substr(eq + 1));
      tag_unique.push_back(a == "--unique-tag" ? 1 : 0);
      ++i;
      continue;
    }
    const std::vector<std::string> parts = split(a, ':');
    // Clearing bit 0x20 makes an ASCII letter upper case: 'n' (0x6E) becomes 'N' (0x4E). 0 marks a
    // missing type or one longer than a letter.
    const char type = parts.size() >= 2 && parts[1].size() == 1 ? static_cast<char>(parts[1][0] & ~0x20) : 0;
    const long width = parts.size() >= 3 ? parse_recno(parts[2]) : default_width(type);
    const long dec = parts.size() >= 4 ? (parts[3] == "0" ? 0 : parse_recno(parts[3])) : 0;
    // Tells a DEC that failed to parse from a real "0", since both give dec 0.
    const bool bad_dec = parts.size() >= 4 && parts[3] != "0" && dec == 0;
    // Capping both numbers at 255 keeps the casts to int16_t below exact. "BALANCE:N:10:2" passes
    // with width 10 and 2 decimals.
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || type == 0 || width <= 0 ||
        width > 255 || bad_dec || dec > 255)
      return bad_command_line("create: not FIELD:TYPE[:WIDTH[:DEC]]: " + a);
    names.push_back(parts[0]);
    // The name stays null for now: names may still grow and move its strings, which would leave a
    // pointer taken here dangling.
    fields.push_back(F4FIELD_INFO{nullptr, type, static_cast<int16_t>(width), static_cast<int16_t>(dec)});
  }
  if (fields.empty()) return bad_command_line("create: no FIELD:TYPE[:WIDTH[:DEC]]");
  // names is complete, so its pointers now hold until the engine has read them.
  for (size_t i = 0; i < fields.size(); ++i) fields[i].name = names[i].c_str();
  // The entry with a null name ends the list for the engine, and is why the counts printed below
  // take one off.
  fields.push_back(F4FIELD_INFO{nullptr, 0, 0, 0});
  std::vector<T4TAG_INFO> tags;
  for (size_t i = 0; i < tag_names.size(); ++i)
    tags.push_back(T4TAG_INFO{tag_names[i].c_str(), tag_exprs[i].c_str(), nullptr, tag_unique[i], 0});
  tags.push_back(T4TAG_INFO{nullptr, nullptr, nullptr, 0, 0});

  std::string base = name;
  // "shop.dbf" becomes "shop"; a name that is only ".DBF" is kept whole.
  if (base.size() > 4 && dos::ascii_iequal(std::string_view(base).substr(base.size() - 4), ".DBF"))
    base.resize(base.size() - 4);
  C4CODE code;
  d4init(&code);
  // A list holding nothing but its terminator is passed as nullptr, meaning no tags.
  D4DATA* d = d4create_language(&code, base.c_str(), fields.data(), tags.size() > 1 ? tags.data() : nullptr,
                                language);
  if (d == nullptr) {
    diagnose_after_engine("nothing created: " + name);
    return kFailure;
  }
  // Asked of the new table itself, and before d4close, after which d may not be used.
  const int page = code4page_of_language(d4language(d));
  // A failed close ends with status 1 and without the "created" line.
  if (d4close(d) != 0) return kFailure;
  std::printf("%s created: %zu %s, code page %d\n", name.c_str(), fields.size() - 1,
              fields.size() == 2 ? "field" : "fields", page);
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
