// parser/grammar.cc: the grammar's table, one row a state, and the word
// classes it is written in (see grammar.h).
#include "parser/grammar.h"

#include <array>
#include <cstring>

#include "dos/ascii.h"

namespace grammar {

namespace {

// What a state makes of a word that is none of its keywords.
enum class Other : uint8_t {
  passed_over,  // passed over; the state stays
  any,          // taken, whatever it is: the state judges names and keys itself
  type,         // taken when it is a type letter, else refused
  number,       // taken when it reads as a number, else refused
  decimals,     // a number is taken; any other word is given back, or refused after an N or F type
  flag,         // taken when it is a unique flag, else refused
  given_back,   // given back, to be read again in the row's next state
  refused,
};

struct Exit {
  const char* keyword = nullptr;
  State next = State::wait_ok;
};

struct Row {
  State state;  // the row's own state, for the order check below
  bool comments;
  std::array<Exit, 2> exits;  // the keywords the state waits for
  Other other;
  State next;  // where any other word leads
};

using S = State;

constexpr Row kRows[] = {
    {S::wait_schema, true, {{{"#SCHEMA", S::wait_schema_name}}}, Other::passed_over, S::wait_schema},
    {S::wait_schema_name, true, {}, Other::any, S::wait_definition},
    {S::wait_definition, true, {{{"#DEFINITION", S::wait_def_field_name}, {"#END", S::wait_end_schema}}},
     Other::passed_over, S::wait_definition},
    {S::wait_def_field_name, true, {}, Other::any, S::wait_def_field_type},
    {S::wait_def_field_type, false, {}, Other::type, S::wait_def_field_width},
    {S::wait_def_field_width, false, {}, Other::number, S::wait_def_field_decimal},
    {S::wait_def_field_decimal, false, {}, Other::decimals, S::wait_def_field_comment},
    {S::wait_def_field_comment, true, {{{"#END", S::wait_end_definition}}}, Other::given_back,
     S::wait_def_field_name},
    {S::wait_end_definition, true, {{{"DEFINITION", S::wait_datafile}}}, Other::refused, S::wait_end_definition},
    {S::wait_datafile, true, {{{"#DATAFILE", S::wait_df_name}, {"#END", S::wait_end_schema}}}, Other::passed_over,
     S::wait_datafile},
    {S::wait_df_name, true, {}, Other::any, S::wait_df_fields},
    {S::wait_df_fields, true, {{{"#FIELDS", S::wait_df_field}}}, Other::refused, S::wait_df_fields},
    {S::wait_df_field, true, {}, Other::any, S::end_fields},
    {S::end_fields, true, {{{"#INDEXES", S::wait_df_index_name}, {"#END", S::wait_end_datafile}}},
     Other::given_back, S::wait_df_field},
    {S::wait_df_index_name, true, {}, Other::any, S::wait_df_index_unique},
    {S::wait_df_index_unique, false, {}, Other::flag, S::wait_df_index_key},
    // The key is any word: ";" and "#END" too.
    {S::wait_df_index_key, false, {}, Other::any, S::end_indexes},
    {S::end_indexes, true, {{{"#END", S::wait_end_datafile}}}, Other::given_back, S::wait_df_index_name},
    {S::wait_end_datafile, true, {{{"DATAFILE", S::wait_datafile}}}, Other::refused, S::wait_end_datafile},
    {S::wait_end_schema, true, {{{"SCHEMA", S::wait_ok}}}, Other::refused, S::wait_end_schema},
    // After "#END SCHEMA" every word, ";" too, is passed over.
    {S::wait_ok, false, {}, Other::passed_over, S::wait_ok},
    // Words inside a comment follow comment_step, never this row.
    {S::skip_comments, false, {}, Other::refused, S::skip_comments},
};

constexpr bool rows_in_order() {
  std::size_t i = 0;
  for (const Row& row : kRows) {
    if (static_cast<std::size_t>(row.state) != i++) return false;
  }
  return i == kStateCount;
}
static_assert(rows_in_order(), "one row a state, in the order of State");

const Row& row_of(State state) { return kRows[static_cast<std::size_t>(state)]; }

}  // namespace

bool is_keyword(const char* word, const char* keyword) {
  for (;; ++word, ++keyword) {
    char a = dos::ascii_upper(*word);
    char b = *keyword;
    if (a != b) return false;
    if (a == '\0') return true;
  }
}

bool read_number(const char* word, int16_t* value) {
  const char* p = word;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > 32768) return false;  // no longer fits, whatever follows
  }
  if (negative) n = -n;
  if (n > INT16_MAX) return false;
  *value = static_cast<int16_t>(n);
  return true;
}

char type_letter(const char* word) {
  char type = dos::ascii_upper(word[0]);
  if (word[0] == '\0' || word[1] != '\0' || std::strchr("CDLMNF", type) == nullptr) return 0;
  return type;
}

bool takes_decimals(char type) { return type == 'N' || type == 'F'; }

int unique_flag(const char* word) {
  if (word[0] == '\0' || word[1] != '\0') return -1;
  if (word[0] == '1' || word[0] == 'Y' || word[0] == 'y') return 1;
  if (word[0] == '0' || word[0] == 'N' || word[0] == 'n') return 0;
  return -1;
}

bool knows_comments(State state) { return row_of(state).comments; }

InComment comment_step(int32_t line, int32_t comment_line, const char* word) {
  if (line <= comment_line) return InComment::inside;
  if (is_comment_mark(word)) return InComment::again;
  return InComment::ends;
}

Step step(State state, const char* word, char type) {
  const Row& row = row_of(state);
  for (const Exit& exit : row.exits) {
    if (exit.keyword != nullptr && is_keyword(word, exit.keyword)) return {Move::keyword, exit.next};
  }
  const Step refused{Move::refuse, state};
  int16_t n = 0;
  switch (row.other) {
    case Other::passed_over:
      return {Move::pass_over, row.next};
    case Other::any:
      return {Move::take, row.next};
    case Other::type: {
      char letter = type_letter(word);
      return letter != 0 ? Step{Move::take, row.next, letter} : refused;
    }
    case Other::number:
      return read_number(word, &n) ? Step{Move::take, row.next, n} : refused;
    case Other::decimals:
      if (read_number(word, &n)) return {Move::take, row.next, static_cast<int16_t>(takes_decimals(type) && n > 0 ? n : 0)};
      return takes_decimals(type) ? refused : Step{Move::give_back, row.next};
    case Other::flag: {
      int flag = unique_flag(word);
      return flag >= 0 ? Step{Move::take, row.next, static_cast<int16_t>(flag)} : refused;
    }
    case Other::given_back:
      return {Move::give_back, row.next};
    case Other::refused:
      break;
  }
  return refused;
}

}  // namespace grammar
