// parser/definition_states.cc: states 0 to 8, the schema header and the
// definition section. A field definition is gathered by states 3 to 6 and
// written by state 7 when the first word after it arrives (comments aside),
// so a definition cut off by the end of the file is never written. Each
// state takes its step from the grammar (parser/grammar.h) and judges what
// the step takes.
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

bool is_name(const char* word, std::size_t max_len) {
  return verify_identifier(word) != 0 && std::strlen(word) <= max_len;
}

int16_t decimal_error(const PARSER_CONTROL_BLOCK* pcb) {
  err_line("Line %ld, Invalid field decimal (%s)!\nField decimal is a number less or equal to 17.\n"
          "Or number 2 less than the field's width.\n",
          static_cast<long>(pcb->line), pcb->token);
  return 0;
}

}  // namespace

// State 0. "#SCHEMA" leads to 1; every other word is skipped.
int16_t wait_schema(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_schema", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  return follow(pcb, step);
}

// State 1. An identifier of 1 to 8 characters becomes the schema name and
// leads to 2; anything else fails.
int16_t wait_schema_name(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_schema_name", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (!is_name(pcb->token, kSchemaNameMax)) {
    err_line("Line %ld, Invalid schema name: %s\n", static_cast<long>(pcb->line), pcb->token);
    err_line("Schema name must be 8 characters long\nand contain only \"_\", and alphanumeric characters.\n");
    return 0;
  }
  std::snprintf(globals.db_file, sizeof globals.db_file, "%s", pcb->token);
  return follow(pcb, step);
}

// State 2. "#DEFINITION" leads to 3, "#END" to 19 (a schema without
// definitions); every other word is skipped.
int16_t wait_definition(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_definition", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  return follow(pcb, step);
}

// State 3. An identifier of 1 to 10 characters starts a field definition and
// leads to 4; anything else fails.
int16_t wait_def_field_name(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_def_field_name", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (!is_name(pcb->token, kFieldNameMax)) {
    err_line("Line %ld, Invalid field name (%s)!\nField name is composed of \"_\", digit, and alpha characters\n"
            "The length should be no more than 10 characters.\n",
            static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  pcb->fline = pcb->line;
  std::snprintf(pcb->fname, sizeof pcb->fname, "%s", pcb->token);
  pcb->ftype = '*';
  pcb->fwidth = 0;
  pcb->fdecimal = 0;
  return follow(pcb, step);
}

// State 4, no comments. One of the letters C, D, L, M, N, F in either case
// becomes the type and leads to 5; anything else, ";" too, fails.
int16_t wait_def_field_type(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_def_field_type", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse) {
    err_line("Line %ld, Invalid field type (%s)!\nField type is one character either C, D, L, M, N, or F\n"
            "C stands for character, D for date, L for logic,\nM for memo, N for numeric, and F for floating point\n",
            static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  pcb->ftype = static_cast<char>(step.value);
  return follow(pcb, step);
}

// State 5, no comments. A number of at most 254 becomes the width and leads
// to 6; anything else fails. There is no lower bound.
int16_t wait_def_field_width(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_def_field_width", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse || step.value > kMaxFieldWidth) {
    err_line("Line %ld, Invalid field width (%s)!\nField width is a number less or equal to 254.\n"
            "In case of numeric fields, it is less or equal to 19.\n",
            static_cast<long>(pcb->line), pcb->token);
    return 0;
  }
  pcb->fwidth = step.value;
  return follow(pcb, step);
}

// State 6, no comments; always leads to 7 unless it fails. N and F fields
// need a number here: one of 0 or below gives 0 decimals, a positive one is
// taken when it is at most width - 2, anything else fails. Other types take a
// number and ignore it, and give any other word back (a ";" there then starts
// a comment in state 7).
int16_t wait_def_field_decimal(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_def_field_decimal", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse) return decimal_error(pcb);
  if (step.move == Move::take && step.value > 0) {
    if (step.value > pcb->fwidth - 2) return decimal_error(pcb);
    pcb->fdecimal = step.value;
  }
  return follow(pcb, step);
}

// State 7. Any word but ";" completes the definition gathered, which is
// written first; then "#END" leads to 8, and any other word is given back
// and leads to 3, which reads it as the next field name.
int16_t wait_def_field_comment(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_def_field_comment", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  trace_line(4, "Field information Gathered ...\n           Line: %ld\n           Name: %s\n"
                "           Type: %c\n          Width: %d\n        Decimal: %d\n",
                static_cast<long>(pcb->fline), pcb->fname, pcb->ftype, pcb->fwidth, pcb->fdecimal);
  if (write_def_dbf(pcb->fname, pcb->ftype, pcb->fwidth, pcb->fdecimal, nullptr, pcb->fline) == 0) {
    err_line("** Unable to write field definition %s at line %ld\n", pcb->fname, static_cast<long>(pcb->fline));
    return 0;
  }
  return follow(pcb, step);
}

// State 8. "DEFINITION" closes the section and leads to 9; anything else
// fails.
int16_t wait_end_definition(PARSER_CONTROL_BLOCK* pcb) {
  trace_state("wait_end_definition", pcb);
  Step step;
  if (int16_t c = read_step(pcb, &step); c >= 0) return c;
  if (step.move == Move::refuse) {
    err_line("** Line %ld, Need \"#END DEFINITION\"!", static_cast<long>(pcb->line));
    return 0;
  }
  return follow(pcb, step);
}
