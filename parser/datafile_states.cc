// parser/datafile_states.cc: states 9 to 19, the data-file sections and the
// end of the schema. A data file, each of its field references and each of
// its index entries is written the moment it is read, numbered from 1 in file
// order: data files within the pass, field references and index entries
// within their data file. These numbers are the priorities the database is
// built by. Each state takes its step from the grammar (parser/grammar.h)
// and judges what the step takes.
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "parser/pcb.h"
#include "parser/verify.h"

using grammar::Move;
using grammar::Step;
using parser_detail::follow;
using parser_detail::read_step;

namespace {

void trace_state(const char* name, const PARSER_CONTROL_BLOCK* pcb) {
  trace_line(3, "%s(%d, %s)\n", name, pcb->state, pcb->token);
}

}  // namespace

// State 9. "#DATAFILE" leads to 10, "#END" to 19; every other word is
// skipped (a second definition section among them).
int16_t wait_datafile(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_datafile", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  return follow(pcb, step);
}

// State 10. An identifier of 1 to 8 characters names the data file, which
// is written at once, and leads to 11; anything else fails.
int16_t wait_df_name(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_df_name", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (verify_identifier(pcb->token) == 0 || std::strlen(pcb->token) > kDatafileNameMax) {
    err_line("Line %ld, Invalid datafile name (%s)!\nDatafile name is composed of \"_\", digit, and alpha characters\n"
            "The length of the name must be equal or less than 8.\n",
            static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  pcb->dbline = pcb->line;
  std::snprintf(pcb->dbname, sizeof pcb->dbname, "%s", pcb->token);
  ++pcb->dbcnt;
  pcb->fcnt = 0;
  pcb->indexcnt = 0;
  if (write_dfile_dbf(pcb->token, pcb->line, pcb->dbcnt) == 0) {
    err_line("** Unable to write datafile %s at line %ld\n", pcb->token, static_cast<long>(pcb->dbline));
    return 0;
  }
  return follow(pcb, step);
}

// State 11. "#FIELDS" leads to 12; anything else fails.
int16_t wait_df_fields(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_df_fields", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse) {
    err_line("** Line %ld, Need \"#FIELDS\"\n", static_cast<long>(pcb->line));
    return 0;
  }
  return follow(pcb, step);
}

// State 12. A defined field's name is written as the data file's next field
// and leads to 13; anything else, a keyword too, fails.
int16_t wait_df_field(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_df_field", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (verify_field(pcb->token) == 0) {
    err_line("** Line %ld, Undefined field name (%s)\n", static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  trace_line(4, "==> Field (%s) at Line %ld belongs to datafile (%s)\n", pcb->token,
                static_cast<long>(pcb->line), pcb->dbname);
  ++pcb->fcnt;
  if (write_df_dbf(pcb->dbname, pcb->token, pcb->line, pcb->fcnt) == 0) {
    err_line("** Unable to write field item %s at line %ld for datafile %s\n", pcb->token,
            static_cast<long>(pcb->line), pcb->dbname);
    return 0;
  }
  return follow(pcb, step);
}

// State 13. "#INDEXES" leads to 14, "#END" to 18; any other word is given
// back and leads to 12, which reads it as the next field.
int16_t end_fields(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("end_fields", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  return follow(pcb, step);
}

// State 14. A name of at most 12 characters, with at most one period, is
// the tag name and leads to 15; anything else fails, a longer name too,
// since the catalogue's column holds 12.
int16_t wait_df_index_name(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_df_index_name", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  bool valid = verify_identifier(pcb->token) != 0 || verify_file_name(pcb->token) != 0;
  if (!valid || std::strlen(pcb->token) > kTagNameMax) {
    err_line("Line %ld, Invalid index tag name (%s)\nTag name is compose of \"_\", digit, and alpha characters.\n",
            static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  pcb->indexline = pcb->line;
  std::snprintf(pcb->indexname, sizeof pcb->indexname, "%s", pcb->token);
  return follow(pcb, step);
}

// State 15, no comments. 1 or Y (either case) marks the tag unique, 0 or N
// not unique; both lead to 16. Anything else, ";" too, fails.
int16_t wait_df_index_unique(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_df_index_unique", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse) {
    err_line("Line %ld, Unkown value (%s) for unique field\nUnique field only accepts 1 or Y as unique,\n"
            "and 0 or N as not unique!\n",
            static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  pcb->indexunique = step.value;
  return follow(pcb, step);
}

// State 16, no comments. Any word of at most 80 characters, ";" and "#END"
// included, is the key: the index entry is written and leads to 17. A longer
// key fails, since the catalogue's column holds 80.
int16_t wait_df_index_key(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_df_index_key", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (std::strlen(pcb->token) > kKeyMax) {
    err_line("Line %ld, Invalid index key (%s)\nIndex key is a dBASE expression of no more than 80 characters.\n",
            static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  std::snprintf(pcb->indexkey, sizeof pcb->indexkey, "%s", pcb->token);
  trace_line(4, "==> Index for database (%s) ...\n    Line: %ld\n    Name: %s  Unique: %d\n     Key: %s\n",
                pcb->dbname, static_cast<long>(pcb->indexline), pcb->indexname, pcb->indexunique,
                pcb->indexkey);
  ++pcb->indexcnt;
  // The catalogue gets the key word's line; the trace above shows the tag's.
  if (write_ifile_dbf(pcb->dbname, pcb->indexname, static_cast<char>(pcb->indexunique), pcb->indexkey,
                      pcb->line, pcb->indexcnt) == 0) {
    err_line("** Unable to write index tag %s at line %ld for datafile %s\n", pcb->indexname,
            static_cast<long>(pcb->line), pcb->dbname);
    return 0;
  }
  return follow(pcb, step);
}

// State 17. "#END" leads to 18; any other word is given back and leads to
// 14, which reads it as the next tag name.
int16_t end_indexes(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("end_indexes", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  return follow(pcb, step);
}

// State 18. "DATAFILE" closes the data file and leads to 9; anything else
// fails.
int16_t wait_end_datafile(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_end_datafile", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse) {
    err_line("** Line %ld, Need \"#END DATAFILE\"!", static_cast<long>(pcb->line));
    return 0;
  }
  return follow(pcb, step);
}

// State 19. "SCHEMA" closes the schema and leads to 20; anything else fails.
int16_t wait_end_schema(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_end_schema", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse) {
    err_line("** Line %ld, Need \"#END SCHEMA\"!", static_cast<long>(pcb->line));
    return 0;
  }
  return follow(pcb, step);
}
