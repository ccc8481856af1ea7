// parser/pcb.h: the parser's own interface, for its files and its tests.
// A pass owns one PARSER_CONTROL_BLOCK and the state stack it points to;
// `token` borrows the tokenizer's buffer and is valid until the next read.
// Each state function is called with the control block once for every word
// that arrives while it is the current state: it returns 1 to go on, or 0
// once it has written its message and the pass has failed. The states reach
// the driver's `globals` directly (the schema name, the tokenizer for the
// words they give back). Every transition and the comment rule are the
// grammar's (parser/grammar.h): a state takes its step from there and adds
// the checks, the messages and the catalogue's records.
#pragma once

#include <array>
#include <cstdint>

#include "parser/globals.h"
#include "parser/grammar.h"

class OStack;

// Sizes of the gathered names and key, each with its terminating zero: the
// widths of the catalogue columns they are written to.
inline constexpr int kSchemaNameMax = 8;
inline constexpr int kFieldNameMax = 10;
inline constexpr int kDatafileNameMax = 8;
inline constexpr int kTagNameMax = 12;
inline constexpr int kKeyMax = 80;
inline constexpr int16_t kMaxFieldWidth = 254;

struct PARSER_CONTROL_BLOCK {
  char* token;                       // the current word, in the tokenizer's buffer
  int16_t state;                     // current state, 0 to 21
  OStack* stack;                     // 2-byte states, 128 of them: the state a comment interrupted
  int32_t line;                      // line of the current word, read right after it
  int32_t cmt_start_line;            // line of the comment being skipped
  int32_t fline;                     // field definition being gathered: line of its name
  char fname[kFieldNameMax + 1];     //   its name
  char ftype;                        //   type letter in upper case; '*' until the type is read
  int16_t fwidth;                    //   width
  int16_t fdecimal;                  //   decimals
  int16_t fcnt;                      // field references of the current data file so far
  int32_t dbline;                    // line of the current data file's name
  char dbname[kDatafileNameMax + 1]; // the current data file's name
  int16_t dbcnt;                     // data files of this pass so far
  int32_t indexline;                 // index entry being gathered: line of its tag name
  char indexname[kTagNameMax + 1];   //   its tag name
  int16_t indexunique;               //   1 unique, 0 not
  char indexkey[kKeyMax + 1];        //   its key expression
  int16_t indexcnt;                  // index entries of the current data file so far
};

using FUNC_TYPE = int16_t (*)(PARSER_CONTROL_BLOCK*);

// 1: ready (token null, state 0, a new stack, dbcnt 0); 0: no memory for the
// stack. The caller owns pcb->stack afterwards.
int16_t init_pcb(PARSER_CONTROL_BLOCK* pcb);
// Replaces g->lex with a tokenizer on g->schema_file + ".SCH" whose first
// word has been read and given back, with ";" installed as the delimiter.
// 1 on success; 0 with its message written.
int16_t open_schema(GLOBALS* g);
// 0: the word is not ";". 1: a comment has started (state saved, state 21).
// -1: the state could not be saved; the message is written.
int16_t comment_symbol(PARSER_CONTROL_BLOCK* pcb);

int16_t wait_schema(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_schema_name(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_definition(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_def_field_name(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_def_field_type(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_def_field_width(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_def_field_decimal(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_def_field_comment(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_end_definition(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_datafile(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_df_name(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_df_fields(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_df_field(PARSER_CONTROL_BLOCK* pcb);
int16_t end_fields(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_df_index_name(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_df_index_unique(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_df_index_key(PARSER_CONTROL_BLOCK* pcb);
int16_t end_indexes(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_end_datafile(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_end_schema(PARSER_CONTROL_BLOCK* pcb);
int16_t wait_ok(PARSER_CONTROL_BLOCK* pcb);
int16_t skip_comments(PARSER_CONTROL_BLOCK* pcb);

// The state functions, indexed by state number: keep in the order of State.
inline constexpr std::array<FUNC_TYPE, kStateCount> st_func = {
    wait_schema,          wait_schema_name,     wait_definition,        wait_def_field_name,
    wait_def_field_type,  wait_def_field_width, wait_def_field_decimal, wait_def_field_comment,
    wait_end_definition,  wait_datafile,        wait_df_name,           wait_df_fields,
    wait_df_field,        end_fields,           wait_df_index_name,     wait_df_index_unique,
    wait_df_index_key,    end_indexes,          wait_end_datafile,      wait_end_schema,
    wait_ok,              skip_comments,
};
static_assert(kStateCount == 22, "one state function per state, 0 to 21");
// A missing entry would leave the last ones null and shift the others.
static_assert(st_func[state_number(State::wait_end_definition)] == wait_end_definition &&
                  st_func[state_number(State::wait_end_schema)] == wait_end_schema &&
                  st_func[state_number(State::wait_ok)] == wait_ok &&
                  st_func[state_number(State::skip_comments)] == skip_comments,
              "st_func follows the order of State");

// Helpers shared by the state files.
namespace parser_detail {

// Gives the current word back to the tokenizer; writes "Unable to unreadt"
// and returns false when that fails.
bool give_back(PARSER_CONTROL_BLOCK* pcb);
// comment_symbol, folded into a state's result: 1 when the word started a
// comment, 0 when that failed, -1 when the word is not ";" and the state
// goes on to treat it.
int16_t comment_result(PARSER_CONTROL_BLOCK* pcb);
// The current state's step with the current word. Where the grammar gives
// the state comments, a ";" starts one first (comment_result): 1 then, or 0
// when that failed; otherwise -1 with *step set, for the state to follow.
int16_t read_step(PARSER_CONTROL_BLOCK* pcb, grammar::Step* step);
// Takes the step: gives the word back first when the step says so (0 when
// that fails, with its message), then enters the step's next state; 1.
int16_t follow(PARSER_CONTROL_BLOCK* pcb, const grammar::Step& step);

}  // namespace parser_detail
