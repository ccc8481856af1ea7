// dbase/d4.h: the dBASE IV file engine's interface. A program creates, opens,
// appends to, positions in, seeks in and closes dBASE IV tables (.DBF) with
// their memo files (.DBT) and production indexes (.MDX) through these calls.
//
// Ownership: C4CODE is the caller's; every D4DATA it hands out stays the
// engine's until d4close or d4close_all. F4FIELD and TAG4 handles live as long
// as their table. Strings passed in stay the caller's; strings handed out
// (f4str, m4str) live until the next call on the same table.
//
// Record buffer: each open table has one. It is blank after d4open, d4create
// and each d4append; d4go and a successful d4seek load it; f4assign* write into
// it; d4append appends it. Nothing is ever updated in place.
//
// Reports: why an open or create failed, a damaged file, an input/output error
// go to standard error as single lines that begin with "dBASE engine: ".
#pragma once

#include <cstdint>

struct D4DATA;   // an open table
struct F4FIELD;  // a column of an open table
struct TAG4;     // a tag of an open table's production index

struct F4FIELD_INFO {
  const char* name;
  char type;
  int16_t len;
  int16_t dec;
};

struct T4TAG_INFO {
  const char* name;
  const char* expression;
  const char* filter;
  int16_t unique;
  int16_t descending;
};
// Both lists end with an entry whose name is nullptr.

struct C4CODE {
  int16_t open_error;  // 0: a missing data file opens as a quiet nullptr
  int16_t go_error;    // 0: d4go past the end is a quiet nonzero
  int16_t safety;      // nonzero: a create never replaces an existing file
  int16_t auto_open;   // nonzero: d4open opens the production index too
  // Engine state: the tables opened through this root, most recent first.
  D4DATA* open_tables;
};

void d4init(C4CODE*);                                  // defaults: all four settings 1
D4DATA* d4open(C4CODE*, const char* path);             // DOS path without extension
D4DATA* d4create(C4CODE*, const char* path, const F4FIELD_INFO*,
                 const T4TAG_INFO*);                   // tags may be nullptr
int d4close(D4DATA*);                                  // 0, or < 0 when writing failed
int d4close_all(C4CODE*);
F4FIELD* d4field(D4DATA*, const char* name);           // nullptr when there is no such column
int d4append(D4DATA*);                                 // 0, or < 0 on failure
int d4go(D4DATA*, long recno);                         // 0 positioned, else nonzero
TAG4* d4tag(D4DATA*, const char* name);                // nullptr when there is no such tag
void d4tag_select(D4DATA*, TAG4*);
int d4seek(D4DATA*, const char* key);                  // 0 found, else nonzero
void f4assign(F4FIELD*, const char*);
void f4assign_char(F4FIELD*, int);
void f4assign_int(F4FIELD*, int);
void f4assign_long(F4FIELD*, long);
const char* f4str(F4FIELD*);                           // whole column, NUL-terminated
int f4char(F4FIELD*);
int f4int(F4FIELD*);
long f4long(F4FIELD*);
const char* m4str(F4FIELD*);                           // memo text, "" when blank
