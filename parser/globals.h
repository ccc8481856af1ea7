// parser/globals.h: the program-wide record `globals`: the tasks asked for,
// the schema file, the break setting found at start, the record's place for
// a jump target of Ctrl-Break, the parser's pass counter and pass selector, the tokenizer
// reading the schema file, and the schema name. The driver owns it for the
// whole run (it fills it, runs the passes on it, and ends its tokenizer); it
// is declared here, beside the parser that reads and fills most of it, so
// that the parser's states reach it without depending on the driver. All zero
// at start. `jmpb` is kept for the record's shape but never filled or jumped
// to: a break returns to main by a thrown BreakReceived (driver/driver.h).
#pragma once

#include <csetjmp>
#include <cstdint>

class OLexWToken;

// Bits of GLOBALS::cmd: the tasks asked for on the command line.
enum : uint8_t {
  CMD_PARSE = 0x01,
  CMD_CREATE = 0x02,
  CMD_UPDATE = 0x04,
  CMD_BEAUTIFY = 0x10,
  CMD_GENERATE = 0x20,
};

struct GLOBALS {
  uint8_t cmd;                // CMD_* bits
  char schema_file[80];       // the schema-file argument without extension; empty when none
  int16_t cbrkval;            // extended break checking found at start (0 off, 1 on)
  std::jmp_buf jmpb;          // unused: a break unwinds to main instead (driver.h)
  uint8_t longjmp_activated;  // 1 once a Ctrl-Break has been honoured
  int16_t parse_cnt;          // parser passes that opened the schema file
  uint8_t parse_cmd;          // 0 none, 1 the first pass, 2 the full pass
  OLexWToken* lex;            // the tokenizer reading the schema file; null when none
  char db_file[13];           // the schema name read from the file's header
};

extern GLOBALS globals;
