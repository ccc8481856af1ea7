// log/pathcomp.h: get_path_component, which picks parts out of a DOS path
// (drive, directory, file name, extension) and joins the chosen ones in their
// natural order. The path is split by the DOS rules: backslash and slash both
// end a directory, a leading "X:" is the drive, the extension is the last "."
// of the last component and what follows it. Only the first 80 characters of
// the path count, and each part is cut to the length DOS allows it.
// Pure text work: it touches no file and keeps no state. The log (log.h)
// names its backup with it; like the log, no other subsystem calls it, by
// design.
#pragma once

#include <cstdint>

// Selection bits; the same values the DOS path splitter reports for the parts
// it found.
inline constexpr std::int16_t PATH_WILDCARDS = 0x01;  // "*" or "?" seen: selects nothing
inline constexpr std::int16_t PATH_EXTENSION = 0x02;  // ".EXT", dot included
inline constexpr std::int16_t PATH_FILENAME = 0x04;   // last component without extension
inline constexpr std::int16_t PATH_DIRECTORY = 0x08;  // up to and including the last separator
inline constexpr std::int16_t PATH_DRIVE = 0x10;      // "C:"

// Longest parts DOS keeps, terminator excluded.
inline constexpr int PATH_MAX_CONSIDERED = 80;  // characters of the path looked at
inline constexpr int PATH_MAX_DRIVE = 2;
inline constexpr int PATH_MAX_DIRECTORY = 65;
inline constexpr int PATH_MAX_FILENAME = 8;
inline constexpr int PATH_MAX_EXTENSION = 4;
// Room the output needs for any selection: all four parts and the terminator.
inline constexpr int PATH_COMPONENT_BUFFER =
    PATH_MAX_DRIVE + PATH_MAX_DIRECTORY + PATH_MAX_FILENAME + PATH_MAX_EXTENSION + 1;

// Writes into `out` the parts of `path` that are both selected and present,
// zero-terminated (empty when none), and returns `out`. A null path counts as
// empty. The path is not changed.
// REQUIRES: out != nullptr and has room for PATH_COMPONENT_BUFFER characters
// (fewer suffice when fewer parts are selected).
char* get_path_component(const char* path, std::int16_t selection, char* out);
