// beautify/render.cc: the canonical layout of a schema document. Keywords in
// upper case, one item a line; field definitions and index entries in
// columns aligned over their section; the blocks of a data file indented
// alike; a blank line before each data file and before "#END SCHEMA"; a
// note on its item's line starts two columns after the longest line of the
// item's group, so that such notes line up.
#include <algorithm>
#include <string>

#include "beautify/document.h"
#include "parser/grammar.h"

namespace beautify {

namespace {

constexpr std::string_view kGap = "  ";  // between columns, and before a note on an item's line

std::string_view indent_of(Kind kind) {
  switch (kind) {
    case Kind::field:
    case Kind::fields:
    case Kind::indexes:
      return "  ";
    case Kind::field_ref:
    case Kind::index:
      return "    ";
    default:
      return "";
  }
}

// Items of these kinds line up with their neighbours of the same kind.
bool in_columns(Kind kind) { return kind == Kind::field || kind == Kind::field_ref || kind == Kind::index; }

// Words are joined by one blank, or by none where the text had none (a ";"
// inside a comment).
// `first_line`: the note opens the file, where the parser reads the first
// word before ";" is a delimiter and the pieces of a ";" glued to a word
// would take the next line's number: a blank follows the ";" there.
std::string note_text(const Note& note, bool first_line = false) {
  const std::vector<std::string>& words = note.words;
  std::string text = ";";
  // A comment's own ";" is the note's; words the parser skipped get one.
  std::size_t i = !words.empty() && words[0] == ";" ? 1 : 0;
  if (i == 0 && !words.empty()) text.push_back(' ');
  for (std::size_t first = i; i < words.size(); ++i) {
    if ((!note.glued[i] || (first_line && i == first)) && (i > first || first == 1)) text.push_back(' ');
    text.append(words[i]);
  }
  return text;
}

// A field name that reads as a number would be taken as the decimals of a
// C, D, L or M field written before it: such a field shows its 0.
bool reads_as_number(const std::string& word) {
  int16_t ignored = 0;
  return grammar::read_number(word.c_str(), &ignored);
}

struct Columns {
  std::size_t name = 0, width = 0, decimals = 0;
};

Columns columns_of(const std::vector<Item>& items, std::size_t first, std::size_t end,
                   const std::vector<std::string>& decimals) {
  Columns c;
  for (std::size_t i = first; i < end; ++i) {
    c.name = std::max(c.name, items[i].name.size());
    c.width = std::max(c.width, std::to_string(items[i].width).size());
    c.decimals = std::max(c.decimals, decimals[i].size());
  }
  return c;
}

void pad(std::string* s, std::size_t to, bool right_aligned, std::string_view text) {
  if (right_aligned) s->append(to > text.size() ? to - text.size() : 0, ' ');
  s->append(text);
  if (!right_aligned) s->append(to > text.size() ? to - text.size() : 0, ' ');
}

std::string item_text(const Item& item, const Columns& c, const std::string& decimals) {
  std::string s(indent_of(item.kind));
  switch (item.kind) {
    case Kind::schema: return s + "#SCHEMA " + item.name;
    case Kind::definition: return s + "#DEFINITION";
    case Kind::end_definition: return s + "#END DEFINITION";
    case Kind::datafile: return s + "#DATAFILE " + item.name;
    case Kind::fields: return s + "#FIELDS";
    case Kind::indexes: return s + "#INDEXES";
    case Kind::end_datafile: return s + "#END DATAFILE";
    case Kind::end_schema: return s + "#END SCHEMA";
    case Kind::field_ref: return s + item.name;
    case Kind::field:
      pad(&s, c.name, false, item.name);
      s.append(kGap).push_back(item.type);
      s.append(kGap);
      pad(&s, c.width, true, std::to_string(item.width));
      if (!decimals.empty()) {
        s.append(kGap);
        pad(&s, c.decimals, true, decimals);
      }
      return s;
    case Kind::index:
      pad(&s, c.name, false, item.name);
      s.append(kGap).push_back(item.unique ? 'Y' : 'N');
      s.append(kGap).append(item.key);
      return s;
  }
  return s;
}

}  // namespace

std::string render_document(const Document& doc, std::string_view line_end) {
  const std::vector<Item>& items = doc.items;
  // The decimals each field shows.
  std::vector<std::string> decimals(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.kind != Kind::field) continue;
    bool numeric = grammar::takes_decimals(item.type);
    bool before_number = i + 1 < items.size() && items[i + 1].kind == Kind::field && reads_as_number(items[i + 1].name);
    if (numeric || before_number) decimals[i] = std::to_string(item.decimals);
  }

  std::string out;
  auto line = [&](std::string_view text) { out.append(text).append(line_end); };
  std::size_t group_start = 0;
  Columns columns;
  std::size_t note_column = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (i == 0 || !in_columns(item.kind) || items[i - 1].kind != item.kind) {
      group_start = i;
      std::size_t end = i + 1;
      while (in_columns(item.kind) && end < items.size() && items[end].kind == item.kind) ++end;
      columns = columns_of(items, group_start, end, decimals);
      note_column = 0;
      for (std::size_t j = group_start; j < end; ++j) {
        std::string t = item_text(items[j], columns, decimals[j]);
        note_column = std::max(note_column, t.find_last_not_of(' ') + 1);
      }
      note_column += kGap.size();
    }
    if (item.kind == Kind::datafile || (item.kind == Kind::end_schema && i > 0 && items[i - 1].kind != Kind::schema))
      line("");
    for (const Note& note : item.before) line(std::string(indent_of(item.kind)) + note_text(note, out.empty()));
    std::string text = item_text(item, columns, decimals[i]);
    text.erase(text.find_last_not_of(' ') + 1);
    if (item.after >= 0) {
      text.append(note_column - std::min(note_column, text.size()), ' ');
      text.append(note_text(doc.after[static_cast<std::size_t>(item.after)]));
    }
    line(text);
  }
  for (const Note& note : doc.tail) line(note_text(note));
  return out;
}

}  // namespace beautify
