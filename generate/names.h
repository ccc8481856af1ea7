// generate/names.h: the C names of one schema's generated code. Every name
// at file scope begins with the schema's name, so that the code of two
// schemas links into one program, and every name is a valid C identifier
// whatever the schema holds (names that begin with a digit, tag names with a
// period, names that differ only in case, C keywords and the words headers
// and dialects make keywords, names of the headers the code includes): a
// name that would clash gets a suffix _2, _3, ... (a member takes f_ first).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "generate/schema.h"

namespace generate {

struct FileNames {
  std::string lower;                 // schema_datafile: the functions' prefix
  std::string upper;                 // SCHEMA_DATAFILE: the types' and macros' prefix
  std::vector<std::string> members;  // per field: the record member
  std::vector<std::string> fields;   // per field: the macros' part (upper case)
  std::vector<std::string> tags;     // per tag: seek_<tag> and <tag>_TAG (lower case)
};

struct CodeNames {
  std::string guard;             // the header's include guard
  std::vector<FileNames> files;  // per data file, in the schema's order
};

// Lower case, every character but a letter, a digit or _ made _.
std::string c_part(std::string_view name);
std::string to_upper(std::string_view text);

CodeNames name_schema(const Schema& schema);

// The macros of a field and of a tag, from their parts.
inline std::string field_macro(const FileNames& f, size_t i, const char* what) {
  return f.upper + "_" + f.fields[i] + "_" + what;
}
inline std::string tag_macro(const FileNames& f, size_t i) {
  return f.upper + "_" + to_upper(f.tags[i]) + "_TAG";
}

// The static helpers every generated .c may hold; no generated name takes one.
inline constexpr const char* kHelperNames[] = {
    "zemta_text_fits", "zemta_date_ok", "zemta_number_fits", "zemta_keep_memo",
    "zemta_copy_trimmed", "zemta_open_table", "zemta_positioned",
};

}  // namespace generate
