// beautify/read.cc: the parser's states, replayed over the words of a
// schema that has passed, gathering items and notes (see document.h). Each
// state below does what the parser's state of that number does with a word;
// a check that the pass already made is not repeated, except where the
// outcome decides where the word goes.
#include <cctype>
#include <cstring>

#include "beautify/document.h"
#include "parser/pcb.h"

namespace beautify {

namespace {

using parser_detail::is_keyword;
using parser_detail::read_number;

bool knows_comments(State s) {
  switch (s) {
    case State::wait_def_field_type:
    case State::wait_def_field_width:
    case State::wait_def_field_decimal:
    case State::wait_df_index_unique:
    case State::wait_df_index_key:
    case State::wait_ok:
    case State::skip_comments:
      return false;
    default:
      return true;
  }
}

class Reader {
 public:
  explicit Reader(const std::vector<Word>& words) : words_(words) {}

  std::optional<Document> run();

 private:
  // The next word, a word given back first. A ";" given back leaves the
  // tokenizer's end marker behind, read as an empty word.
  bool next(Word* w) {
    if (given_back_) {
      *w = std::move(*given_back_);
      given_back_.reset();
      if (w->is_semicolon()) marker_ = Word{"", w->line, w->phys, true};
      return true;
    }
    if (marker_) {
      *w = std::move(*marker_);
      marker_.reset();
      return true;
    }
    if (next_ >= words_.size()) return false;
    *w = words_[next_++];
    return true;
  }
  // The parser gives back the text up to a NUL.
  void give_back(const Word& w) { given_back_ = Word{std::string(w.text()), w.line, w.phys}; }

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

  // States 2 and 9: `keyword` opens a section, "#END" the end of the
  // schema; any other word is skipped.
  State section_or_end(const Word& w, const char* keyword, Kind kind, State opened, State state) {
    if (is_keyword(w.raw.c_str(), keyword)) {
      start_item(kind, w);
      return opened;
    }
    if (is_keyword(w.raw.c_str(), "#END")) {
      start_item(Kind::end_schema, w);
      return State::wait_end_schema;
    }
    note_word(w);
    return state;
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

  const std::vector<Word>& words_;
  std::size_t next_ = 0;
  std::optional<Word> given_back_, marker_;
  Document doc_;
  std::vector<Note> pending_;  // own-line notes waiting for the next item
  std::optional<Note> note_;   // the note being read
  bool trailing_ = false;      // it stays on its item's line
  int32_t item_phys_ = 0;      // line of the last word that belonged to an item
};

std::optional<Document> Reader::run() {
  doc_.items.reserve(words_.size() / 2 + 1);  // an item takes at least one word; most take two or more
  State state = State::wait_schema, saved = state;
  int32_t comment_line = 0;
  for (Word w; next(&w);) {
    std::string_view t = w.text();
    if (state == State::skip_comments) {
      if (w.line <= comment_line) {
        comment_word(w);
      } else if (w.is_semicolon()) {
        chain_note();
        note_word(w);
        comment_line = w.line;
      } else {
        comment_word(w);
        state = saved;
      }
      continue;
    }
    if (knows_comments(state) && w.is_semicolon()) {
      note_word(w);
      saved = state;
      comment_line = w.line;
      state = State::skip_comments;
      continue;
    }
    switch (state) {
      case State::wait_schema:
        if (is_keyword(w.raw.c_str(), "#SCHEMA")) {
          start_item(Kind::schema, w);
          state = State::wait_schema_name;
        } else {
          note_word(w);
        }
        break;
      case State::wait_schema_name:
        extend_item(w).name = t;
        state = State::wait_definition;
        break;
      case State::wait_definition:
        state = section_or_end(w, "#DEFINITION", Kind::definition, State::wait_def_field_name, state);
        break;
      case State::wait_def_field_name:
        start_item(Kind::field, w).name = t;
        state = State::wait_def_field_type;
        break;
      case State::wait_def_field_type:
        if (t.size() != 1 || std::strchr("CDLMNF", std::toupper(static_cast<unsigned char>(t[0]))) == nullptr)
          return std::nullopt;
        extend_item(w).type = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        state = State::wait_def_field_width;
        break;
      case State::wait_def_field_width: {
        int16_t width = 0;
        if (!read_number(w.raw.c_str(), &width)) return std::nullopt;
        extend_item(w).width = width;
        state = State::wait_def_field_decimal;
        break;
      }
      case State::wait_def_field_decimal: {
        Item& field = doc_.items.back();
        bool numeric = field.type == 'N' || field.type == 'F';
        int16_t decimals = 0;
        if (!read_number(w.raw.c_str(), &decimals)) {
          if (numeric) return std::nullopt;
          give_back(w);
        } else {
          extend_item(w);
          if (numeric && decimals > 0) field.decimals = decimals;
        }
        state = State::wait_def_field_comment;
        break;
      }
      case State::wait_def_field_comment:
        if (is_keyword(w.raw.c_str(), "#END")) {
          start_item(Kind::end_definition, w);
          state = State::wait_end_definition;
        } else {
          give_back(w);
          state = State::wait_def_field_name;
        }
        break;
      case State::wait_end_definition:
        if (!is_keyword(w.raw.c_str(), "DEFINITION")) return std::nullopt;
        extend_item(w);
        state = State::wait_datafile;
        break;
      case State::wait_datafile:
        state = section_or_end(w, "#DATAFILE", Kind::datafile, State::wait_df_name, state);
        break;
      case State::wait_df_name:
        extend_item(w).name = t;
        state = State::wait_df_fields;
        break;
      case State::wait_df_fields:
        if (!is_keyword(w.raw.c_str(), "#FIELDS")) return std::nullopt;
        start_item(Kind::fields, w);
        state = State::wait_df_field;
        break;
      case State::wait_df_field:
        start_item(Kind::field_ref, w).name = t;
        state = State::end_fields;
        break;
      case State::end_fields:
        if (is_keyword(w.raw.c_str(), "#INDEXES")) {
          start_item(Kind::indexes, w);
          state = State::wait_df_index_name;
        } else if (is_keyword(w.raw.c_str(), "#END")) {
          start_item(Kind::end_datafile, w);
          state = State::wait_end_datafile;
        } else {
          give_back(w);
          state = State::wait_df_field;
        }
        break;
      case State::wait_df_index_name:
        start_item(Kind::index, w).name = t;
        state = State::wait_df_index_unique;
        break;
      case State::wait_df_index_unique:
        if (t.size() != 1 || std::strchr("1Yy0Nn", t[0]) == nullptr) return std::nullopt;
        extend_item(w).unique = std::strchr("1Yy", t[0]) != nullptr;
        state = State::wait_df_index_key;
        break;
      case State::wait_df_index_key:
        // An empty key (a word that begins with a NUL) keeps its bytes, so
        // that it is still a word when read again.
        extend_item(w).key = t.empty() ? w.raw : std::string(t);
        state = State::end_indexes;
        break;
      case State::end_indexes:
        if (is_keyword(w.raw.c_str(), "#END")) {
          start_item(Kind::end_datafile, w);
          state = State::wait_end_datafile;
        } else {
          give_back(w);
          state = State::wait_df_index_name;
        }
        break;
      case State::wait_end_datafile:
        if (!is_keyword(w.raw.c_str(), "DATAFILE")) return std::nullopt;
        extend_item(w);
        state = State::wait_datafile;
        break;
      case State::wait_end_schema:
        if (!is_keyword(w.raw.c_str(), "SCHEMA")) return std::nullopt;
        extend_item(w);
        state = State::wait_ok;
        break;
      case State::wait_ok:
        note_word(w);
        break;
      case State::skip_comments:
      case State::count:
        return std::nullopt;
    }
  }
  if (state != State::wait_ok) return std::nullopt;
  close_note();
  doc_.tail = std::move(pending_);
  return std::move(doc_);
}

}  // namespace

std::optional<Document> read_document(const std::vector<Word>& words) { return Reader(words).run(); }

}  // namespace beautify
