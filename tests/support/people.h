// tests/support/people.h: the table PEOPLE that the update's stop tests and
// the update benchmark restructure: its schema before and after the edit
// (NAME widened from C 20 to C 24, NOTE C 10 added), and the records the
// engine fills it with, the same for the same count.
#pragma once

#include <cstdio>

#include "dbase/d4.h"

namespace testing_support {

inline constexpr const char* kPeopleSchema =
    "#SCHEMA BIG\n#DEFINITION\n  ID    N 8 0\n  NAME  C 20\n  CITY  C 12\n  SEEN  D 8\n"
    "  SCORE N 8 2\n#END DEFINITION\n#DATAFILE PEOPLE\n#FIELDS\n  ID NAME CITY SEEN SCORE\n"
    "#INDEXES\n  BY_ID Y ID\n  BY_NAME N NAME\n#END DATAFILE\n#END SCHEMA\n";
inline constexpr const char* kPeopleEdited =
    "#SCHEMA BIG\n#DEFINITION\n  ID    N 8 0\n  NAME  C 24\n  CITY  C 12\n  SEEN  D 8\n"
    "  SCORE N 8 2\n  NOTE  C 10\n#END DEFINITION\n#DATAFILE PEOPLE\n#FIELDS\n"
    "  ID NAME CITY NOTE SEEN SCORE\n#INDEXES\n  BY_ID Y ID\n  BY_NAME N NAME\n#END DATAFILE\n"
    "#END SCHEMA\n";

// Appends `records` people to the open table: ids in order, names in a
// scattered order (so the name tag's keys arrive unsorted), and every
// `delete_every`th record marked deleted (0: none). false when the engine
// refuses a call.
inline bool fill_people(D4DATA* people, long records, long delete_every) {
  F4FIELD* id = d4field(people, "ID");
  F4FIELD* name = d4field(people, "NAME");
  F4FIELD* city = d4field(people, "CITY");
  F4FIELD* seen = d4field(people, "SEEN");
  F4FIELD* score = d4field(people, "SCORE");
  if (!id || !name || !city || !seen || !score) return false;
  static const char* const cities[] = {"Lyon", "Oslo", "Quito", "Perth", "Accra"};
  char text[32];
  for (long i = 1; i <= records; ++i) {
    f4assign_long(id, i);
    std::snprintf(text, sizeof text, "Person %07ld", (i * 7919) % records);
    f4assign(name, text);
    f4assign(city, cities[i % 5]);
    std::snprintf(text, sizeof text, "20%02ld%02ld%02ld", i % 25, i % 12 + 1, i % 28 + 1);
    f4assign(seen, text);
    f4assign_double(score, static_cast<double>(i % 100000) / 100.0);
    if (d4append(people) != 0) return false;
  }
  // The mark belongs to a stored record.
  for (long i = delete_every; delete_every > 0 && i <= records; i += delete_every)
    if (d4go(people, i) != 0 || d4delete(people) != 0) return false;
  return d4flush(people) == 0;
}

}  // namespace testing_support
