// parser/parser.cc: one pass over the schema file. A pass makes its control
// block and state stack, opens a new tokenizer in globals.lex, and hands each
// word to the current state's function in st_func until a state fails, the
// file ends, or (in the first pass) the schema name is known. This file also
// holds the comment mechanism every state shares (its rule is the grammar's)
// and the final state.
//
// A Ctrl-Break honoured at a safe point inside a pass (a word read, a console
// write) leaves the pass by an exception that main catches, so the pass owns
// its state stack in its own frame and unwinding releases it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "console/console.h"
#include "dos/brk.h"
#include "olib/olex.h"
#include "olib/ostack.h"
#include "parser/parser.h"
#include "parser/pcb.h"

namespace {

constexpr int kStackElementSize = 2;  // one int16_t state
constexpr int kStackElements = 128;
constexpr std::size_t kFileNameSize = 80;  // schema_file + ".SCH" + NUL must fit

// The delimiter set outlives every tokenizer that borrows it.
char semicolon_set[] = ";";

}  // namespace

namespace parser_detail {

bool give_back(PARSER_CONTROL_BLOCK* pcb) {
  if (globals.lex != nullptr && globals.lex->unreadt(pcb->token) == 0) return true;
  err_line("** Unable to unreadt(%s)!\n", pcb->token);
  return false;
}

int16_t comment_result(PARSER_CONTROL_BLOCK* pcb) {
  switch (comment_symbol(pcb)) {
    case 0: return -1;
    case 1: return 1;
    default: return 0;
  }
}

int16_t read_step(PARSER_CONTROL_BLOCK* pcb, grammar::Step* step) {
  State state = static_cast<State>(pcb->state);
  if (grammar::knows_comments(state)) {
    if (int16_t c = comment_result(pcb); c >= 0) return c;
  }
  *step = grammar::step(state, pcb->token, pcb->ftype);
  return -1;
}

int16_t follow(PARSER_CONTROL_BLOCK* pcb, const grammar::Step& step) {
  if (step.move == grammar::Move::give_back && !give_back(pcb)) return 0;
  pcb->state = state_number(step.next);
  return 1;
}

}  // namespace parser_detail


int16_t init_pcb(PARSER_CONTROL_BLOCK* pcb) {
  trace_line(3, "init_pcb()\n");
  pcb->token = nullptr;
  pcb->state = state_number(State::wait_schema);
  pcb->stack = new (std::nothrow) OStack(kStackElementSize, kStackElements);
  if (pcb->stack == nullptr) return 0;
  pcb->dbcnt = 0;
  return 1;
}

int16_t open_schema(GLOBALS* g) {
  delete g->lex;
  g->lex = nullptr;

  char file_name[kFileNameSize];
  int schema_len = static_cast<int>(strnlen(g->schema_file, sizeof g->schema_file));
  int n = std::snprintf(file_name, sizeof file_name, "%.*s.SCH", schema_len, g->schema_file);
  trace_line(3, "open_schema(%s)\n", file_name);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof file_name) {
    // A name cut short would open another file: treat it as one not found.
    err_line("** OLex Not Initialized!\n");
    return 0;
  }

  g->lex = new (std::nothrow) OLexWToken(file_name);
  if (g->lex == nullptr) {
    err_line("** Not Enough Memory To Use OLex!\n");
    return 0;
  }
  // The first word is read before ";" is a delimiter and given back, so that
  // it is split again like any other word once the delimiter is installed.
  char* first = nullptr;
  if (g->lex->readt(&first) != 0) {
    err_line("** OLex Not Initialized!\n");
    return 0;
  }
  if (g->lex->unreadt(first) != 0) {
    err_line("** OLex UnGet Buffer Not Enough!\n");
    return 0;
  }
  g->lex->use_delim(semicolon_set);
  return 1;
}

int16_t comment_symbol(PARSER_CONTROL_BLOCK* pcb) {
  trace_line(4, "comment_symbol(%d, %s)\n", pcb->state, pcb->token);
  if (!grammar::is_comment_mark(pcb->token)) return 0;
  int16_t saved = pcb->state;
  if (pcb->stack == nullptr || pcb->stack->push(&saved) != 0) {
    err_line("** Unable to push state (%d) onto stack!\n", pcb->state);
    return -1;
  }
  pcb->cmt_start_line = pcb->line;
  pcb->state = state_number(State::skip_comments);
  return 1;
}

// State 21. Words on the comment's line are skipped; a ";" on a later line
// starts a new comment there; any other word on a later line ends the
// comment, is skipped too, and restores the state the comment interrupted.
int16_t skip_comments(PARSER_CONTROL_BLOCK* pcb) {
  trace_line(4, "skip_comments(%d, %s)\n", pcb->state, pcb->token);
  switch (grammar::comment_step(pcb->line, pcb->cmt_start_line, pcb->token)) {
    case grammar::InComment::inside:
      return 1;
    case grammar::InComment::again:
      pcb->cmt_start_line = pcb->line;
      return 1;
    case grammar::InComment::ends:
      break;
  }
  int16_t saved = 0;
  if (pcb->stack == nullptr || pcb->stack->pop(&saved) != 0) {
    err_line("** Unable to pop a state!\n");
    return 0;
  }
  pcb->state = saved;
  return 1;
}

// State 20, after "#END SCHEMA" or the first pass's stop: takes every word,
// ";" included.
int16_t wait_ok(PARSER_CONTROL_BLOCK* pcb) {
  trace_line(3, "wait_ok(%d, %s)\n", pcb->state, pcb->token);
  grammar::Step step;
  if (int16_t c = parser_detail::read_step(pcb, &step); c >= 0) return c;
  return parser_detail::follow(pcb, step);
}

int16_t parse_schema(GLOBALS* g) {
  trace_line(2, "parse_schema(0x%X)\n", static_cast<unsigned>(g->parse_cmd));
  if (g->parse_cmd == 0) return 1;

  PARSER_CONTROL_BLOCK pcb{};
  if (init_pcb(&pcb) == 0) return 0;
  std::unique_ptr<OStack> stack(pcb.stack);  // the pass's own, released on every way out
  if (open_schema(g) == 0) return 0;
  ++g->parse_cnt;
  trace_line(3, "PASS %d through the schema file!\n", g->parse_cnt);

  // The first read returns the word open_schema gave back, so r_code is
  // always set by a state before the loop can end.
  int16_t r_code = 1;
  for (;;) {
    dos::break_point();
    if (g->lex->readt(&pcb.token) != 0) break;
    pcb.line = static_cast<int32_t>(g->lex->line());
    trace_line(3, "State: %d, Line = %ld, Token = %s\n", pcb.state, static_cast<long>(pcb.line),
                  pcb.token);
    r_code = st_func[static_cast<std::size_t>(pcb.state)](&pcb);
    if (r_code == 0) break;
    if (g->parse_cmd == 1 && g->db_file[0] != '\0') {
      pcb.state = state_number(State::wait_ok);
      break;
    }
  }

  if (pcb.state == state_number(State::wait_ok)) {
    out_line("PASS %d through the schema file: %s.SCH OK!\n", g->parse_cnt, g->schema_file);
  } else {
    char* extra = nullptr;
    if (g->lex->readt(&extra) == OLex::kEndOfFile) err_line("** Unexpected EOF!\n");
    // A schema cut short is no schema: the full pass fails, so that no later
    // task builds a part of it. The first pass only looks for the name.
    if (g->parse_cmd == 2) r_code = 0;
  }
  return r_code;
}
