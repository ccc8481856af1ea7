// parser/grammar.h: the schema language's grammar, its one home: the parser's
// states, which of them know comments, how a comment ends, and what each
// state does with a word (passes over it, takes it, reads it as a keyword,
// gives it back, or refuses it) and which state follows. The parser's state
// functions (parser/pcb.h) take every transition from here and add what
// belongs to a pass: the checks of names and limits, the messages and the
// catalogue's records. The formatter (beautify/) takes the same transitions
// to place each word of a schema that has passed. Nothing here has effects.
//
// States, and the words that move between them:
//    0 --#SCHEMA--> 1 --name--> 2 --#DEFINITION--> 3 --name--> 4 --type--> 5
//    5 --width--> 6 --decimals, or another word given back--> 7
//    7 --#END--> 8, or the word given back --> 3;  8 --DEFINITION--> 9
//    2 --#END--> 19;  9 --#DATAFILE--> 10, --#END--> 19
//   10 --name--> 11 --#FIELDS--> 12 --field--> 13
//   13 --#INDEXES--> 14, --#END--> 18, or the word given back --> 12
//   14 --tag--> 15 --unique flag--> 16 --key--> 17
//   17 --#END--> 18, or the word given back --> 14;  18 --DATAFILE--> 9
//   19 --SCHEMA--> 20, which takes every later word.
// States 0, 2 and 9 pass over any other word. A ";" in a state that knows
// comments (all but 4, 5, 6, 15, 16, 20 and 21) saves that state and enters
// 21, which restores it once a word on a later line has arrived.
#pragma once

#include <cstddef>
#include <cstdint>

// State numbers; the values index the parser's st_func.
enum class State : int16_t {
  wait_schema,
  wait_schema_name,
  wait_definition,
  wait_def_field_name,
  wait_def_field_type,
  wait_def_field_width,
  wait_def_field_decimal,
  wait_def_field_comment,
  wait_end_definition,
  wait_datafile,
  wait_df_name,
  wait_df_fields,
  wait_df_field,
  end_fields,
  wait_df_index_name,
  wait_df_index_unique,
  wait_df_index_key,
  end_indexes,
  wait_end_datafile,
  wait_end_schema,
  wait_ok,
  skip_comments,
  count  // not a state: the number of states
};

inline constexpr std::size_t kStateCount = static_cast<std::size_t>(State::count);
inline constexpr int16_t state_number(State s) { return static_cast<int16_t>(s); }

namespace grammar {

// ---- words

// Case-blind keyword test; `keyword` is written in upper case.
bool is_keyword(const char* word, const char* keyword);
// Reads a signed 16-bit decimal number at the start of `word` (optional sign,
// then digits; the rest of the word is ignored). False when there is none or
// it does not fit 16 bits.
bool read_number(const char* word, int16_t* value);
// The field type `word` names, in upper case: one of the letters C, D, L,
// M, N, F in either case, alone; 0 when the word is none of them.
char type_letter(const char* word);
// Whether a field of `type` (upper case) has decimals: N and F.
bool takes_decimals(char type);
// The unique flag `word` is: 1 for 1, Y or y; 0 for 0, N or n (alone); -1
// when it is none.
int unique_flag(const char* word);

// ---- comments

// Whether ";" starts a comment where `state` waits.
bool knows_comments(State state);
// Whether `word` is the comment mark ";".
inline bool is_comment_mark(const char* word) { return word[0] == ';'; }

// What a word read inside a comment does, by the line numbers the tokenizer
// gave it (`line`) and the comment's ";" (`comment_line`).
enum class InComment : uint8_t {
  inside,  // on the comment's line: skipped
  again,   // a ";" on a later line: a new comment starts on that line
  ends,    // any other word on a later line: skipped, and the comment is over
};
InComment comment_step(int32_t line, int32_t comment_line, const char* word);

// ---- transitions

enum class Move : uint8_t {
  pass_over,  // a word the state passes over; the state stays
  take,       // the state's item: a name, type, width, decimals, flag or key
  keyword,    // one of the keywords the state waits for
  give_back,  // belongs to what follows: given back, to be read again in `next`
  refuse,     // cannot stand here: the pass fails
};

struct Step {
  Move move = Move::refuse;
  State next = State::wait_ok;  // the state after the word (the same state when refused)
  // What a take reads the word as: the type letter, the width, the decimals
  // the field gets (0 for types without them, and for a number of 0 or
  // below), or the unique flag (1 or 0); 0 for other words.
  int16_t value = 0;
};

// What `state` does with `word`, when the word starts no comment there
// (state 21 is comment_step's). `type` is the type letter of the field being
// defined, which decides what state 6 does.
Step step(State state, const char* word, char type);

}  // namespace grammar
