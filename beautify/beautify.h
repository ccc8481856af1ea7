// beautify/beautify.h: the schema formatter. beautify_file writes NAME.BEA
// beside NAME.SCH: the same schema laid out the one canonical way, which
// read as a schema gives the catalogue the original gives and which formats
// to itself. The file is written aside and renamed in, so an existing
// NAME.BEA is replaced whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace beautify {

// The canonical text of the schema in `bytes`, its lines ended as the
// first line of `bytes` is (CRLF or LF); nullopt when the words do not read
// as a whole schema up to "#END SCHEMA". REQUIRES: a parser pass over the
// same bytes met no error.
std::optional<std::string> format_schema(std::string_view bytes);

}  // namespace beautify

// Formats the schema file named by `schema_file` (".SCH" appended, a DOS
// path) into `schema_file` + ".BEA". 1 when written; 0 after writing why to
// standard error. REQUIRES: a parser pass over the file met no error.
int16_t beautify_file(const char* schema_file);
