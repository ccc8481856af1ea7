// log/log.h: a dated log file. log_open starts (or continues) a text file,
// log_info appends time-stamped entries to it, log_close ends it. After each
// entry the file is committed to disk, and once it has grown past max_size it
// becomes a backup (NAME.BAK beside it) and a fresh, empty file takes its
// place. The caller owns the LOG_BLOCK; the module keeps no state outside it
// and holds only the record's one file handle, which log_close releases.
//
// No subsystem of zemta calls this library, by design: it is a facility of
// its own for programs built on these libraries, kept whole and tested
// (tests/log) as the rest is, and the program's runs write no log. That
// nothing else includes it is no sign of dead code.
//
// Names are DOS paths, kept in `name` as DOS holds them (upper case). On this
// host: a leading drive ("C:") is dropped, so C:\LOGS\RUN.TXT is /LOGS/RUN.TXT
// and C:RUN.LOG is RUN.LOG in the current directory; backslashes separate
// directories; and, DOS names carrying no case, each component is matched
// against the existing entries without regard to case (an exact match
// first), so LOGS\RUN.LOG finds logs/run.log. A file that does not exist yet
// is created under its upper-case name.
//
// Lines end in a single line feed. The file holds time-stamp lines
//   "DATE  mm/dd/yyyy   TIME  hh:mm:ss.hh   TEXT" (month and hour blank-padded),
// empty lines around the "LOG OPENED" stamp, and the caller's messages.
#pragma once

#include <cstdint>

// Limits of the record's text fields, terminator excluded.
inline constexpr int LOG_NAME_MAX = 80;      // a DOS path
inline constexpr int LOG_BAK_NAME_MAX = 12;  // 8.3 file name
inline constexpr std::int32_t LOG_DEFAULT_MAX_SIZE = 60000;  // bytes before rotation

// One open log. log_open fills every field. The caller may change max_size,
// commit_every and stamp_info between entries; each entry reads them.
struct LOG_BLOCK {
  char name[LOG_NAME_MAX + 1];  // the log's path, upper case, ".LOG" added when dotless
  char bak_name[LOG_BAK_NAME_MAX + 1];  // backup's file name (no directory): NAME.BAK
  std::int16_t handle;        // open file's handle; -1 when none
  std::int32_t max_size;      // rotate once the file is larger than this
  std::int16_t commit_every;  // commit after this many entries
  std::int16_t commit_cnt;    // entries since the last commit
  std::uint8_t stamp_info;    // 1: a "LOG INFO" stamp line precedes each entry
};

// Opens (creating when missing, never emptying) the log named `file_name`:
// the name is cut to 80 characters and upper-cased, and gets ".LOG" when it
// holds no dot anywhere (a dotless name longer than 76 characters is cut to 76
// first so that ".LOG" fits). Writes an empty line, a "LOG OPENED" stamp and an
// empty line. Returns `record`, or nullptr when either argument is null or the
// file can't be opened (the record is then reset, with `name` filled).
// A record that holds an open file must be closed with log_close first.
LOG_BLOCK* log_open(LOG_BLOCK* record, const char* file_name);

// Appends one entry: a "LOG INFO" stamp when stamp_info is set, the formatted
// message (any length) and a line feed; then commits and rotates when due.
// Returns the number of message bytes written (saturated at 32767 for longer
// messages), -1 when writing failed, 0 when the record is null, the message
// can't be formatted or no memory is left.
std::int16_t log_info(LOG_BLOCK* record, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes a "LOG CLOSED" stamp and an empty line, closes the file and resets
// the record. Does nothing for a null record.
void log_close(LOG_BLOCK* record);
