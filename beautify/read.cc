// beautify/read.cc: the words of a schema that has passed, placed by the
// parser's own grammar (parser/grammar.h) into items and notes (see
// document.h). The grammar says, state by state, which words are keywords,
// which the state takes, which it gives back or passes over, and where
// comments start and end; this file only says what each of those becomes
// here. The checks that the pass made of names and limits are not repeated.
#include "beautify/document.h"
#include "parser/grammar.h"

namespace beautify {

namespace {

using grammar::Move;

// The item a keyword opens, by the state it leads to; the keywords that
// close a section ("DEFINITION", "DATAFILE", "SCHEMA" after "#END") open
// none.
Kind kind_opened_by(State next) {
  switch (next) {
    case State::wait_schema_name: return Kind::schema;
    case State::wait_def_field_name: return Kind::definition;
    case State::wait_end_definition: return Kind::end_definition;
    case State::wait_df_name: return Kind::datafile;
    case State::wait_df_field: return Kind::fields;
    case State::wait_df_index_name: return Kind::indexes;
    case State::wait_end_datafile: return Kind::end_datafile;
    case State::wait_end_schema: return Kind::end_schema;
    default: return Kind::end_schema;  // no other state follows a keyword that opens an item
  }
}

// The states that wait for the word after "#END": it ends the "#END" item.
bool closes_section(State s) {
  return s == State::wait_end_definition || s == State::wait_end_datafile || s == State::wait_end_schema;
}

class Reader {
 public:
  explicit Reader(const std::vector<Word>& words) : words_(words) {}

  std::optional<Document> run();

 private:
  // A word the state takes: it starts an item or adds to the last.
  void take(State state, const grammar::Step& step, const Word& w);

  // ---- items
  Item& start_item(Kind kind, const Word& w) {
    close_note();
    doc_.items.emplace_back();
    doc_.items.back().kind = kind;
    take_pending();
    item_phys_ = w.phys;
    return doc_.items.back();
  }
  Item& extend_item(const Word& w) {
    close_note();
    take_pending();
    item_phys_ = w.phys;
    return doc_.items.back();
  }
  void take_pending() {
    Item& item = doc_.items.back();
    for (Note& n : pending_) item.before.push_back(std::move(n));
    pending_.clear();
  }

  // ---- notes
  // A word the parser skips, or a ";" that starts a comment: it joins the
  // note read last when it stands on that note's last line with no item
  // between, else starts a note of its own.
  void note_word(const Word& w) {
    if (w.marker) return;
    if (!note_ || w.phys != note_->last_phys) {
      close_note();
      note_.emplace();
      trailing_ = !doc_.items.empty() && w.phys == item_phys_ && doc_.items.back().after < 0;
    }
    comment_word(w);
  }
  // A word inside a comment, or the word that ends it: always the comment's.
  void comment_word(const Word& w) {
    if (w.marker) return;
    note_->words.push_back(w.raw);
    note_->glued.push_back(w.glued);
    note_->last_phys = w.phys;
  }
  // A comment that a ";" on a later line ends: ";" words at its end say
  // nothing and would not end the line's comment, so they go; a comment of
  // nothing else goes as a whole.
  void chain_note() {
    std::vector<std::string>& words = note_->words;
    while (!words.empty() && words.back() == ";") {
      words.pop_back();
      note_->glued.pop_back();
    }
    if (words.empty()) note_.reset();
    close_note();
  }
  void close_note() {
    if (!note_) return;
    if (trailing_) {
      doc_.items.back().after = static_cast<int32_t>(doc_.after.size());
      doc_.after.push_back(std::move(*note_));
    } else {
      pending_.push_back(std::move(*note_));
    }
    note_.reset();
  }

  WordReader words_;
  Document doc_;
  std::vector<Note> pending_;  // own-line notes waiting for the next item
  std::optional<Note> note_;   // the note being read
  bool trailing_ = false;      // it stays on its item's line
  int32_t item_phys_ = 0;      // line of the last word that belonged to an item
};

std::optional<Document> Reader::run() {
  doc_.items.reserve(words_.count() / 2 + 1);  // an item takes at least one word; most take two or more
  State state = State::wait_schema, saved = state;
  int32_t comment_line = 0;
  for (Word w; words_.next(&w);) {
    const char* word = w.raw.c_str();  // what the parser sees: the word up to a NUL
    if (state == State::skip_comments) {
      switch (grammar::comment_step(w.line, comment_line, word)) {
        case grammar::InComment::inside:
          comment_word(w);
          break;
        case grammar::InComment::again:
          chain_note();
          note_word(w);
          comment_line = w.line;
          break;
        case grammar::InComment::ends:
          comment_word(w);
          state = saved;
          break;
      }
      continue;
    }
    if (grammar::knows_comments(state) && grammar::is_comment_mark(word)) {
      note_word(w);
      saved = state;
      comment_line = w.line;
      state = State::skip_comments;
      continue;
    }
    char type = doc_.items.empty() ? 0 : doc_.items.back().type;
    grammar::Step step = grammar::step(state, word, type);
    switch (step.move) {
      case Move::refuse:
        return std::nullopt;
      case Move::pass_over:
        note_word(w);
        break;
      case Move::give_back:
        words_.give_back(w);
        break;
      case Move::keyword:
        if (closes_section(state)) extend_item(w);
        else start_item(kind_opened_by(step.next), w);
        break;
      case Move::take:
        take(state, step, w);
        break;
    }
    state = step.next;
  }
  if (state != State::wait_ok) return std::nullopt;
  close_note();
  doc_.tail = std::move(pending_);
  return std::move(doc_);
}

void Reader::take(State state, const grammar::Step& step, const Word& w) {
  std::string_view t = w.text();
  switch (state) {
    case State::wait_def_field_name:
      start_item(Kind::field, w).name = t;
      break;
    case State::wait_df_field:
      start_item(Kind::field_ref, w).name = t;
      break;
    case State::wait_df_index_name:
      start_item(Kind::index, w).name = t;
      break;
    case State::wait_def_field_type:
      extend_item(w).type = static_cast<char>(step.value);
      break;
    case State::wait_def_field_width:
      extend_item(w).width = step.value;
      break;
    case State::wait_def_field_decimal:
      extend_item(w).decimals = step.value;
      break;
    case State::wait_df_index_unique:
      extend_item(w).unique = step.value == 1;
      break;
    case State::wait_df_index_key:
      // An empty key (a word that begins with a NUL) keeps its bytes, so
      // that it is still a word when read again.
      extend_item(w).key = t.empty() ? w.raw : std::string(t);
      break;
    case State::wait_schema_name:
    case State::wait_df_name:
      extend_item(w).name = t;
      break;
    default:  // no other state takes a word
      break;
  }
}

}  // namespace

std::optional<Document> read_document(const std::vector<Word>& words) { return Reader(words).run(); }

}  // namespace beautify
