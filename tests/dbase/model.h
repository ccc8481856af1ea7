// tests/dbase/model.h: a table driven by a stream of choices through random
// appends, changes, deletes, recalls, packs, reindexes, seeks and reopens,
// checked after every step against a plain in-memory model of its records:
// per tag, the records sorted by the tag's rule. The model knows nothing of
// keys' bytes: it orders names as text, amounts as whole cents and days as
// numbers, so a fault in the engine's encodings shows too. Shared by the
// model test (choices from a seeded generator) and the fuzz target (choices
// from the input bytes); it uses no test framework and answers "" when all
// agrees, else what disagreed.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbase/d4.h"

namespace model_test {

// The table's columns and tags: unique, descending, numeric, date and
// filtered, one of each and one filtered on a column as well.
inline const F4FIELD_INFO kFields[] = {{"CODE", 'C', 4, 0},  {"NAME", 'C', 6, 0}, {"AMT", 'N', 8, 2},
                                       {"DAY", 'D', 8, 0},   {"OK", 'L', 1, 0},   {nullptr, 0, 0, 0}};
inline const T4TAG_INFO kTags[] = {{"CODE", "CODE", nullptr, 1, 0},
                                   {"NAME_D", "NAME", nullptr, 0, 1},
                                   {"AMT", "AMT", nullptr, 0, 0},
                                   {"DAY", "DAY", nullptr, 0, 0},
                                   {"LIVE", "UPPER(NAME)", ".NOT.DELETED()", 0, 0},
                                   {"OK_AMT", "AMT", "OK .AND. AMT > 0", 0, 1},
                                   {nullptr, nullptr, nullptr, 0, 0}};
inline const char* const kTagNames[] = {"CODE", "NAME_D", "AMT", "DAY", "LIVE", "OK_AMT"};
constexpr int kTagCount = 6;

struct Rec {
  std::string code;  // padded to 4
  std::string name;  // padded to 6
  long cents = 0;    // AMT, blank read as 0
  bool blank_amt = false;
  long day = 0;      // YYYYMMDD, 0 blank
  bool ok = false;
  bool deleted = false;
};

// Choices: next(n) gives a number below n.
using Choose = std::function<uint32_t(uint32_t)>;

class ModelRun {
 public:
  ModelRun(C4CODE* code, std::string path) : code_(code), path_(std::move(path)) {}
  ~ModelRun() {
    if (t_ != nullptr) d4close(t_);
  }
  ModelRun(const ModelRun&) = delete;
  ModelRun& operator=(const ModelRun&) = delete;

  std::string start() {
    code_->unique_error = 1;  // a unique tag then always holds every key its records give
    t_ = d4create(code_, path_.c_str(), kFields, kTags);
    return t_ != nullptr ? "" : "create failed";
  }

  // One random step, then a comparison of every tag with the model.
  std::string step(const Choose& choose) {
    std::string what;
    uint32_t op = choose(100);
    // An append drops a mark not yet written back (the buffer leaves its
    // record); every other step writes it back first.
    if (pending_ >= 0 && !(op < 35 || recs_.empty())) pending_ = -1;
    if (op < 35 || recs_.empty()) what = append(choose);
    else if (op < 65) what = change(choose);
    else if (op < 75) what = mark(choose, true);
    else if (op < 80) what = mark(choose, false);
    else if (op < 83) what = pack();
    else if (op < 86) what = reindex();
    else if (op < 89) what = reopen();
    else what = seek(choose);
    if (!what.empty()) return what;
    if (pending_ >= 0) return "";  // verify would write it back: next step decides
    return verify(choose(4) == 0);
  }

  // Check of the whole table: 0 from d4check, as it must be after any steps.
  std::string finish() {
    std::string faults;
    int r = d4check_each(t_, [](void* c, const char* line) { *static_cast<std::string*>(c) += line + std::string("\n"); }, &faults);
    if (r != 0) return "d4check " + std::to_string(r) + ":\n" + faults;
    if (d4close(t_) != 0) return "close failed";
    t_ = nullptr;
    return "";
  }

  // The record numbers a tag must hold, in its order.
  std::vector<long> expected(int tag) const {
    std::vector<long> out;
    for (size_t i = 0; i < recs_.size(); ++i)
      if (in_tag(tag, recs_[i])) out.push_back(static_cast<long>(i + 1));
    std::stable_sort(out.begin(), out.end(), [&](long a, long b) {
      int c = compare(tag, recs_[static_cast<size_t>(a - 1)], recs_[static_cast<size_t>(b - 1)]);
      return c != 0 ? c < 0 : a < b;
    });
    return out;  // unique: no two records share a code (unique_error)
  }

  const std::vector<Rec>& records() const { return recs_; }
  D4DATA* table() { return t_; }

 private:
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  static bool in_tag(int tag, const Rec& r) {
    if (tag == 4) return !r.deleted;
    if (tag == 5) return r.ok && r.cents > 0;
    return true;
  }
  static int cmp(long a, long b) { return (a > b) - (a < b); }
  static int cmp(const std::string& a, const std::string& b) { return a < b ? -1 : a > b ? 1 : 0; }
  static int compare(int tag, const Rec& a, const Rec& b) {
    switch (tag) {
      case 0: return cmp(a.code, b.code);
      case 1: return -cmp(a.name, b.name);
      case 2: return cmp(a.cents, b.cents);
      case 3: return cmp(a.day, b.day);
      case 4: return cmp(upper(a.name), upper(b.name));
      default: return -cmp(a.cents, b.cents);
    }
  }
  static std::string pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
  }

  Rec random_rec(const Choose& choose) {
    static const char* const kNames[] = {"ann", "Ann", "bob", "BOB", "carla", "dave", "", "eve", "zed", "al"};
    Rec r;
    char code[8];
    std::snprintf(code, sizeof code, "K%02u", choose(60));  // often taken: refusals happen
    r.code = pad(code, 4);
    r.name = pad(kNames[choose(10)], 6);
    r.blank_amt = choose(10) == 0;
    r.cents = r.blank_amt ? 0 : static_cast<long>(choose(200000)) - 100000;
    r.day = choose(8) == 0 ? 0 : 19000101 + static_cast<long>(choose(300)) * 10000 + static_cast<long>(choose(12)) * 100 + static_cast<long>(choose(28));
    r.ok = choose(2) == 0;
    return r;
  }
  void fill(const Rec& r) {
    f4assign(d4field(t_, "CODE"), r.code.c_str());
    f4assign(d4field(t_, "NAME"), r.name.c_str());
    if (r.blank_amt) {
      f4assign_blank(d4field(t_, "AMT"));
    } else {
      char amt[32];
      std::snprintf(amt, sizeof amt, "%s%ld.%02ld", r.cents < 0 ? "-" : "", std::labs(r.cents) / 100, std::labs(r.cents) % 100);
      f4assign_value(d4field(t_, "AMT"), amt);
    }
    f4assign_date(d4field(t_, "DAY"), r.day == 0 ? "" : std::to_string(r.day).c_str());
    f4assign_logical(d4field(t_, "OK"), r.ok);
  }
  bool code_taken(const std::string& code, size_t except) const {
    for (size_t i = 0; i < recs_.size(); ++i)
      if (i != except && recs_[i].code == code) return true;
    return false;
  }

  std::string append(const Choose& choose) {
    if (pending_ >= 0) recs_[static_cast<size_t>(pending_)].deleted = pending_was_;
    pending_ = -1;
    Rec r = random_rec(choose);
    fill(r);
    int got = d4append(t_);
    int want = code_taken(r.code, SIZE_MAX) ? D4_UNIQUE : 0;
    if (got != want) return "append of " + r.code + ": " + std::to_string(got) + ", expected " + std::to_string(want);
    if (got == 0) recs_.push_back(r);
    return "";
  }

  std::string change(const Choose& choose) {
    size_t i = choose(static_cast<uint32_t>(recs_.size()));
    if (d4go(t_, static_cast<long>(i + 1)) != 0) return "d4go " + std::to_string(i + 1);
    Rec r = recs_[i];
    Rec n = random_rec(choose);
    uint32_t which = choose(16);
    if (which & 1) r.code = n.code;
    if (which & 2) r.name = n.name;
    if (which & 4) r.cents = n.cents, r.blank_amt = n.blank_amt;
    if (which & 8) r.day = n.day, r.ok = n.ok;
    fill(r);
    // Written back by a flush, a move in either order, or a seek.
    int got;
    uint32_t how = choose(3);
    if (how == 0) got = d4flush(t_);
    else if (how == 1) got = d4skip(t_, 1);
    else {
      d4tag_select(t_, d4tag(t_, kTagNames[choose(kTagCount)]));
      got = d4top(t_);
      d4tag_select(t_, nullptr);
    }
    bool refused = code_taken(r.code, i);
    if (refused) {
      if (got != D4_UNIQUE) return "change of record " + std::to_string(i + 1) + " to " + r.code + ": " + std::to_string(got) + ", expected a refusal";
      if (d4changed(t_)) return "a refused change is still in the buffer";
      return "";
    }
    if (got != 0 && got != D4_EOF) return "write-back of record " + std::to_string(i + 1) + ": " + std::to_string(got);
    recs_[i] = r;
    return "";
  }

  std::string mark(const Choose& choose, bool del) {
    size_t i = choose(static_cast<uint32_t>(recs_.size()));
    if (d4go(t_, static_cast<long>(i + 1)) != 0) return "d4go";
    if ((del ? d4delete(t_) : d4recall(t_)) != 0) return "delete/recall";
    pending_ = static_cast<long>(i);
    pending_was_ = recs_[i].deleted;
    recs_[i].deleted = del;
    if (choose(2) == 0) {
      if (d4flush(t_) != 0) return "flush after delete/recall";
      pending_ = -1;
    }
    return "";
  }

  std::string pack() {
    if (d4pack(t_) != 0) return "pack failed";
    std::vector<Rec> kept;
    for (const Rec& r : recs_)
      if (!r.deleted) kept.push_back(r);
    recs_ = kept;
    return "";
  }

  std::string reindex() {
    long added[kTagCount], dropped[kTagCount];
    if (d4reindex_report(t_, added, dropped) != 0) return "reindex failed";
    for (int j = 0; j < kTagCount; ++j)
      if (added[j] != 0 || dropped[j] != 0)
        return std::string("reindex of sound tag ") + kTagNames[j] + " added " + std::to_string(added[j]) +
               " and dropped " + std::to_string(dropped[j]);
    return "";
  }

  std::string reopen() {
    if (d4close(t_) != 0) return "close failed";
    t_ = d4open(code_, path_.c_str());
    return t_ != nullptr ? "" : "reopen failed";
  }

  // A seek lands on the first entry at or after the key: the model's lower bound.
  std::string seek(const Choose& choose) {
    const Rec& probe = recs_[choose(static_cast<uint32_t>(recs_.size()))];
    int tag = static_cast<int>(choose(4));  // CODE, NAME_D, AMT, DAY
    std::string key;
    char text[32];
    if (tag == 0) key = probe.code;
    else if (tag == 1) key = probe.name;
    else if (tag == 2) std::snprintf(text, sizeof text, "%.2f", static_cast<double>(probe.cents + static_cast<long>(choose(3)) - 1) / 100), key = text;
    else key = probe.day == 0 ? "" : std::to_string(probe.day);
    if (tag == 3 && key.empty()) return "";  // a blank date is no seek text
    d4tag_select(t_, d4tag(t_, kTagNames[tag]));
    int got = d4seek(t_, key.c_str());
    long recno = d4recno(t_);
    d4tag_select(t_, nullptr);
    std::vector<long> order = expected(tag);
    Rec want;
    want.code = pad(key, 4);
    want.name = pad(key, 6);
    if (tag == 2) want.cents = std::lround(std::strtod(key.c_str(), nullptr) * 100);
    if (tag == 3) want.day = std::stol(key);
    size_t at = 0;
    while (at < order.size() && compare(tag, recs_[static_cast<size_t>(order[at] - 1)], want) < 0) ++at;
    long want_recno = at < order.size() ? order[at] : static_cast<long>(recs_.size()) + 1;
    int want_result = at == order.size() ? D4_EOF
                      : compare(tag, recs_[static_cast<size_t>(order[at] - 1)], want) == 0 ? 0 : D4_AFTER;
    if (got != want_result || recno != want_recno)
      return std::string("seek [") + key + "] in " + kTagNames[tag] + ": " + std::to_string(got) + " at " +
             std::to_string(recno) + ", expected " + std::to_string(want_result) + " at " + std::to_string(want_recno);
    return "";
  }

  // Every tag walked forward (and now and then backward) against the model,
  // and the records' columns against it.
  std::string verify(bool backward) {
    if (d4reccount(t_) != static_cast<long>(recs_.size())) return "record count " + std::to_string(d4reccount(t_));
    for (int j = 0; j < kTagCount; ++j) {
      d4tag_select(t_, d4tag(t_, kTagNames[j]));
      std::vector<long> seen;
      for (int r = d4top(t_); r == 0; r = d4skip(t_, 1)) seen.push_back(d4recno(t_));
      if (backward) {
        std::vector<long> back;
        for (int r = d4bottom(t_); r == 0; r = d4skip(t_, -1)) back.push_back(d4recno(t_));
        std::reverse(back.begin(), back.end());
        if (back != seen) return std::string("tag ") + kTagNames[j] + " walked back differs";
      }
      std::vector<long> want = expected(j);
      if (seen != want) {
        std::string s = std::string("tag ") + kTagNames[j] + ":";
        for (long r : seen) s += " " + std::to_string(r);
        s += " expected";
        for (long r : want) s += " " + std::to_string(r);
        return s;
      }
    }
    d4tag_select(t_, nullptr);
    for (size_t i = 0; i < recs_.size(); ++i) {
      if (d4go(t_, static_cast<long>(i + 1)) != 0) return "d4go";
      const Rec& r = recs_[i];
      if (f4str(d4field(t_, "CODE")) != r.code || f4str(d4field(t_, "NAME")) != r.name ||
          std::lround(f4double(d4field(t_, "AMT")) * 100) != r.cents || (d4deleted(t_) != 0) != r.deleted)
        return "record " + std::to_string(i + 1) + " differs from the model";
    }
    return "";
  }

  C4CODE* code_;
  std::string path_;
  D4DATA* t_ = nullptr;
  std::vector<Rec> recs_;
  long pending_ = -1;  // a record marked in the buffer, not yet written back
  bool pending_was_ = false;
};

}  // namespace model_test
