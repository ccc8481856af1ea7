// zdbf/select.cc: the selection of records by condition, order and seek.
#include "zdbf/select.h"

#include <cstring>

#include "zdbf/diag.h"
#include "zdbf/progress.h"
#include "zdbf/table.h"
#include "zdbf/values.h"

namespace zdbf {

namespace {

// Turns a command's selection options into a walk over a table's records. Options are gathered
// into a SelectOptions, from which Selection::prepare finds the tag, converts the seek key and
// compiles the conditions against the column layout of its RecordImage. The walk template in the
// header then calls first() once, selected() for each record it reaches and report() after every
// 4096th. The conditions share one image buffer and one result value, both overwritten as the walk
// moves on.
const char* type_words(dbase::ValueType t) {
  switch (t) {
    case dbase::ValueType::Character: return "a character value";
    case dbase::ValueType::Numeric: return "a number";
    case dbase::ValueType::Date: return "a date";
    case dbase::ValueType::Logical: return "a logical value";
  }
  return "a value";
}

}  // namespace

// On 1, *i is left on the last argument used, so the caller still steps once: "--for" at 3 leaves
// *i at 4. An option that `takes` excludes gives 0, just like an unknown one.
int take_select_option(const char* command, int takes, const Args& args, size_t* i, SelectOptions* opt,
                       std::string* error) {
  const std::string& a = args[*i];
  std::string* value = nullptr;
  bool* flag = nullptr;
  if (a == "--for" && (takes & kTakeFor)) {
    value = &opt->for_text;
    flag = &opt->has_for;
  } else if (a == "--while" && (takes & kTakeOrder)) {
    value = &opt->while_text;
    flag = &opt->has_while;
  } else if (a == "--seek" && (takes & kTakeOrder)) {
    value = &opt->seek;
    flag = &opt->has_seek;
  } else if (a == "--tag" && (takes & kTakeOrder)) {
    // No flag goes with a tag: prepare() tests the text itself, so an empty name counts as no tag.
    value = &opt->tag;
  } else if (a == "--deleted" && (takes & kTakeDeleted)) {
    opt->deleted = true;
    return 1;
  } else {
    return 0;
  }
  if (*i + 1 == args.size()) {
    *error = std::string(command) + ": " + a + " needs " +
             (a == "--tag" ? "a tag name" : a == "--seek" ? "a key" : "an expression");
    return -1;
  }
  *value = args[++*i];
  if (flag != nullptr) *flag = true;
  return 1;
}

RecordImage::RecordImage(D4DATA* data, const dbase::TextCodec& text) : data_(data), text_(text) {
  int offset = 1;  // byte 0 is the deletion flag
  for (int j = 1; j <= d4num_fields(data); ++j) {
    F4FIELD* f = d4field_j(data, j);
    // Offsets run on without gaps: columns of 10 and 8 bytes land at 1 and 11, and the buffer is
    // 19 bytes long.
    layout_.push_back({f4name(f), f4type(f), f4len(f), f4decimals(f), offset});
    fields_.push_back(f);
    offset += f4len(f);
  }
  bytes_.assign(static_cast<size_t>(offset), ' ');
}

dbase::RecordView RecordImage::load() {
  bytes_[0] = d4deleted(data_) ? '*' : ' ';
  for (size_t i = 0; i < fields_.size(); ++i)
    std::memcpy(bytes_.data() + layout_[i].offset, f4str(fields_[i]), static_cast<size_t>(layout_[i].len));
  return {std::span<const char>(bytes_), d4recno(data_)};
}

std::unique_ptr<dbase::Expression> compile_for(const std::string& table, const RecordImage& image,
                                               const std::string& what, const std::string& text) {
  // Literals are compared with the stored bytes: they go in the table's code
  // page first.
  std::string stored;
  dbase::TextRefusal why;
  const bool as_is = image.text().same_both_ways(text);
  if (!as_is && !image.text().from_utf8(text, &stored, &why)) {
    diagnose(table + ": " + what + ": " + shown(text) + ": " + text_refusal(why, image.text()));
    return nullptr;
  }
  std::string error;
  std::unique_ptr<dbase::Expression> e = dbase::Expression::compile(as_is ? text : stored, image.layout(), &error);
  if (!e) diagnose(table + ": " + what + ": " + error);
  return e;
}

std::unique_ptr<dbase::Expression> compile_condition(const std::string& table, const RecordImage& image,
                                                     const std::string& what, const std::string& text) {
  std::unique_ptr<dbase::Expression> e = compile_for(table, image, what, text);
  // Checked once here, so that selected() can read value_.logical without looking at the type.
  if (e && e->type() != dbase::ValueType::Logical) {
    diagnose(table + ": " + what + ": " + shown(text) + " gives " + type_words(e->type()) +
             ", not a condition (.T. or .F.)");
    return nullptr;
  }
  return e;
}

std::unique_ptr<Selection> Selection::prepare(const std::string& table, D4DATA* data, const SelectOptions& opt,
                                              const dbase::TextCodec& text) {
  // The options are copied, but the image keeps a reference to `text`, which must outlive the
  // Selection.
  std::unique_ptr<Selection> s(new Selection(data, text));
  s->opt_ = opt;
  if (!opt.tag.empty()) {
    s->tag_ = d4tag(data, opt.tag.c_str());
    if (s->tag_ == nullptr) {
      diagnose(table + ": no tag " + opt.tag);
      return nullptr;
    }
  } else if (opt.has_seek) {
    diagnose(table + ": --seek needs --tag: a key is sought in a tag's order");
    return nullptr;
  }
  if (opt.has_seek) {
    // A seek without a tag was refused above, so tag_ is not null here. A character key that needs
    // conversion is overwritten below.
    s->seek_key_ = t4type(s->tag_) == 'D' ? engine_text('D', opt.seek) : opt.seek;
    dbase::TextRefusal why;
    if (t4type(s->tag_) == 'C' && !text.same_both_ways(opt.seek) && !text.from_utf8(opt.seek, &s->seek_key_, &why)) {
      diagnose(table + ": --seek: " + shown(opt.seek) + ": " + text_refusal(why, text));
      return nullptr;
    }
  }
  if (opt.has_for && !(s->for_ = compile_condition(table, s->image_, "--for", opt.for_text))) return nullptr;
  if (opt.has_while && !(s->while_ = compile_condition(table, s->image_, "--while", opt.while_text)))
    return nullptr;
  return s;
}

int Selection::first() {
  // Comes before the move, because top and seek follow the selected tag.
  d4tag_select(data_, tag_);
  if (!opt_.has_seek) return d4top(data_);
  const int rc = d4seek(data_, seek_key_.c_str());
  // A D4_EOF is passed on, and walk() ends with 0 without a visit.
  return rc == D4_AFTER ? 0 : rc;  // the walk goes on from the entry after the key
}

bool Selection::selected(bool* stop) {
  // Without conditions the record is never copied, so image() holds nothing current unless the
  // visitor loads it.
  if (!for_ && !while_) return opt_.deleted || !d4deleted(data_);
  const dbase::RecordView record = image_.load();
  // Tested before the deletion flag and --for: a deleted or unwanted record must still be able to
  // end the walk.
  if (while_) {
    while_->evaluate_into(record, &value_);
    if (!value_.logical) {
      *stop = true;
      return false;
    }
  }
  if (!opt_.deleted && record.bytes[0] == '*') return false;
  if (!for_) return true;
  for_->evaluate_into(record, &value_);
  return value_.logical;
}

void Selection::report(long visited, Progress* progress) {
  // After a seek the walk starts partway, so the record count would be no true total; -1 is passed
  // instead.
  if (progress != nullptr) progress->update(visited, opt_.has_seek ? -1 : d4reccount(data_));
}

}  // namespace zdbf
