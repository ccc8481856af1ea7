// zdbf/select.h: which records a command works on. A dBASE condition of the
// record (--for), a start in a tag's order found by a seek of its key
// (--tag, --seek: the walk begins there instead of at the top), a condition
// that ends the walk at the first record it is false for (--while), and
// whether deleted records count (--deleted; without it they are passed by).
// Conditions are the engine's own expressions, compiled against the table's
// columns, so that they mean what a tag's key or filter means.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dbase/format/code_page.h"
#include "dbase/internal.h"
#include "zdbf/commands.h"

namespace zdbf {

class Progress;

struct SelectOptions {
  std::string for_text, while_text, tag, seek;
  bool has_for = false, has_while = false, has_seek = false;
  bool deleted = false;
};

// Which of the selection options a command takes.
enum SelectTakes { kTakeFor = 1, kTakeDeleted = 2, kTakeOrder = 4 /* --tag, --seek, --while */ };

// Takes the option at args[*i] (and its value, moving *i past it) when it is
// one of those `takes` allows: 1. 0 when it is none of them. -1 when it lacks
// its value, with the message in *error.
int take_select_option(const char* command, int takes, const Args& args, size_t* i, SelectOptions* opt,
                       std::string* error);

// The current record's bytes as the engine's expressions read them: the
// deletion flag, then every column as stored.
class RecordImage {
 public:
  // `text`: the code page the table's text is in, which the texts of
  // expressions (UTF-8, as typed) are put in before they compile.
  RecordImage(D4DATA* data, const dbase::TextCodec& text);
  const std::vector<dbase::ColumnLayout>& layout() const { return layout_; }
  const dbase::TextCodec& text() const { return text_; }
  // Copies the current record in; the view lives until the next load.
  dbase::RecordView load();

 private:
  D4DATA* data_;
  const dbase::TextCodec& text_;
  std::vector<dbase::ColumnLayout> layout_;
  std::vector<F4FIELD*> fields_;
  std::vector<char> bytes_;
};

// An expression compiled against a table's columns; nullptr after a
// diagnostic that names the table, the option (`what`: "--for", "NAME=...")
// and the engine's reason (or the character the table's code page lacks).
std::unique_ptr<dbase::Expression> compile_for(const std::string& table, const RecordImage& image,
                                               const std::string& what, const std::string& text);

// A compiled condition (a logical expression); nullptr after a diagnostic.
std::unique_ptr<dbase::Expression> compile_condition(const std::string& table, const RecordImage& image,
                                                     const std::string& what, const std::string& text);

class Selection {
 public:
  // nullptr after a diagnostic (no such tag, a --seek without --tag, an
  // expression that does not compile or is no condition).
  static std::unique_ptr<Selection> prepare(const std::string& table, D4DATA* data, const SelectOptions& opt,
                                            const dbase::TextCodec& text);

  // Positions the table on each selected record in turn and calls `visit`,
  // which answers 0 to go on or anything else to stop the walk with that
  // answer. 0 at the end of the walk; otherwise visit's answer or the
  // engine's result of the move that failed (the table stays where it was).
  template <typename Visit>
  int walk(Visit&& visit, Progress* progress = nullptr);

  // The image of the record the walk is on, loaded for the conditions.
  RecordImage& image() { return image_; }

 private:
  Selection(D4DATA* data, const dbase::TextCodec& text) : data_(data), image_(data, text) {}
  int first();
  bool selected(bool* stop);
  void report(long visited, Progress* progress);

  D4DATA* data_;
  RecordImage image_;
  SelectOptions opt_;
  TAG4* tag_ = nullptr;
  std::string seek_key_;
  std::unique_ptr<dbase::Expression> for_, while_;
  dbase::Value value_;
};

template <typename Visit>
int Selection::walk(Visit&& visit, Progress* progress) {
  int rc = first();
  long visited = 0;
  while (rc == 0) {
    bool stop = false;
    if (selected(&stop)) {
      if (const int answer = visit(); answer != 0) return answer;
    }
    if (stop) return 0;
    if ((++visited & 4095) == 0) report(visited, progress);
    rc = d4skip(data_, 1);
  }
  return rc == D4_EOF ? 0 : rc;
}

}  // namespace zdbf
