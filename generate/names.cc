// generate/names.cc: derives the generated code's names (see names.h). Names
// are chosen data file by data file, in the schema's order, so that a
// schema's names stay the same as long as its earlier data files do.
#include "generate/names.h"

#include <set>

namespace generate {
namespace {

// Words a record member may not be (its name is lower case): C99's
// keywords, C11's all beginning with _ as no member does; the words C23
// made keywords and the macros C99 and C11 headers define for them; GNU C's
// asm and typeof, keywords in the compilers' default modes; and the other
// lower-case macros of the standard headers, which may be no plain names. A
// program may include any standard header before the generated one.
constexpr const char* kKeywords[] = {
    // C99
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
    "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
    "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef",
    "union", "unsigned", "void", "volatile", "while",
    // C23 (<stdbool.h>, <stdalign.h>), <complex.h>, <stdnoreturn.h>
    "bool", "true", "false", "alignas", "alignof", "constexpr", "nullptr", "typeof",
    "complex", "imaginary", "noreturn",
    // GNU C
    "asm",
    // <stdio.h>, <errno.h>
    "stdin", "stdout", "stderr", "errno",
};

// Names the generated code sees through dbase/d4.h and the C headers it
// includes (<stdio.h>, <stdlib.h>, <string.h>, and <stddef.h>, <stdint.h>
// through d4.h), wherever a generated name could take their form.
constexpr const char* kTaken[] = {
    "D4_SUCCESS", "D4_ERROR", "D4_NOT_FOUND", "D4_AFTER", "D4_EOF", "D4_BOF", "D4_UNIQUE",
    "D4_INTERRUPTED", "D4_TOO_LONG", "D4_NOT_NUMBER", "D4_NO_FIT", "D4_BAD_DATE",
    "D4_BAD_LOGICAL", "D4_FAULT", "F4FIELD_INFO", "T4TAG_INFO", "ZEMTA_DBASE_D4_H",
    "EXIT_SUCCESS", "EXIT_FAILURE", "RAND_MAX", "MB_CUR_MAX", "SEEK_SET", "SEEK_CUR",
    "SEEK_END", "TMP_MAX", "FILENAME_MAX", "FOPEN_MAX", "L_tmpnam", "SIZE_MAX", "PTRDIFF_MIN",
    "PTRDIFF_MAX", "WCHAR_MIN", "WCHAR_MAX", "WINT_MIN", "WINT_MAX", "SIG_ATOMIC_MIN",
    "SIG_ATOMIC_MAX", "INTPTR_MIN", "INTPTR_MAX", "UINTPTR_MAX", "INTMAX_MIN", "INTMAX_MAX",
    "UINTMAX_MAX", "INTMAX_C", "UINTMAX_C",
};

bool is_keyword(const std::string& s) {
  for (const char* k : kKeywords)
    if (s == k) return true;
  return false;
}

// The stdint.h limits and constant macros: INT8_MAX, UINT_LEAST16_MAX, INT32_C ...
void add_stdint_names(std::set<std::string>* taken) {
  for (const char* kind : {"", "_LEAST", "_FAST"})
    for (const char* bits : {"8", "16", "32", "64"}) {
      std::string i = std::string("INT") + kind + bits;
      taken->insert(i + "_MIN");
      taken->insert(i + "_MAX");
      taken->insert("U" + i + "_MAX");
      if (*kind == '\0') {
        taken->insert(i + "_C");
        taken->insert("U" + i + "_C");
      }
    }
}

std::string unique_in(const std::string& base, std::set<std::string>* used) {
  std::string name = base;
  for (int n = 2; used->count(name) != 0; ++n) name = base + "_" + std::to_string(n);
  used->insert(name);
  return name;
}

// Every file-scope name of a data file whose parts are those of `f`.
std::vector<std::string> global_names(const FileNames& f, const DataFile& file) {
  std::vector<std::string> names = {f.upper, f.upper + "_FILE", f.upper + "_DBF",
                                    f.upper + "_FIELDS", f.upper + "_TAGS"};
  for (const char* op : {"open", "close", "read", "append", "write", "first", "last", "next",
                         "previous", "order", "assign"})
    names.push_back(f.lower + "_" + op);
  for (size_t i = 0; i < file.fields.size(); ++i)
    for (const char* what : {"NAME", "WIDTH", "DECIMALS"}) names.push_back(field_macro(f, i, what));
  for (size_t i = 0; i < file.tags.size(); ++i) {
    names.push_back(f.lower + "_seek_" + f.tags[i]);
    names.push_back(tag_macro(f, i));
  }
  return names;
}

}  // namespace

std::string c_part(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else out += keep ? c : '_';
  }
  return out.empty() ? std::string("_") : out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

CodeNames name_schema(const Schema& schema) {
  std::set<std::string> taken(std::begin(kTaken), std::end(kTaken));
  add_stdint_names(&taken);
  for (const char* h : kHelperNames) taken.insert(h);

  // A name that begins with a digit is no identifier, and one that begins
  // with _ is reserved at file scope.
  std::string prefix = c_part(schema.name);
  if (prefix[0] == '_' || (prefix[0] >= '0' && prefix[0] <= '9')) prefix = "z" + prefix;

  CodeNames names;
  names.guard = unique_in(to_upper(prefix) + "_ZEMTA_H", &taken);
  for (const DataFile& file : schema.files) {
    FileNames f;
    std::set<std::string> parts, members, tags;
    for (const FieldDef& field : file.fields) {
      std::string part = unique_in(c_part(field.name), &parts);
      f.fields.push_back(to_upper(part));
      std::string member = part;
      if (member[0] == '_' || (member[0] >= '0' && member[0] <= '9') || is_keyword(member))
        member = "f_" + member;
      f.members.push_back(unique_in(member, &members));
    }
    for (const TagDef& tag : file.tags) f.tags.push_back(unique_in(c_part(tag.name), &tags));

    std::string base = prefix + "_" + c_part(file.name);
    for (int n = 1;; ++n) {
      f.lower = n == 1 ? base : base + "_" + std::to_string(n);
      f.upper = to_upper(f.lower);
      std::vector<std::string> mine = global_names(f, file);
      bool clash = false;
      for (const std::string& name : mine) clash = clash || taken.count(name) != 0;
      if (clash) continue;
      taken.insert(mine.begin(), mine.end());
      break;
    }
    names.files.push_back(std::move(f));
  }
  return names;
}

}  // namespace generate
