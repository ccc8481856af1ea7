// dbase/util/progress.h: the one pace at which long work (check, reindex,
// pack) asks its caller's progress callback whether to go on: when it
// starts, whenever another 65536 units of its total are done, and when it
// ends, so that the callback costs nothing a record.
#pragma once

namespace dbase {

class ProgressPacer {
 public:
  // The callback as d4.h declares it (D4PROGRESS); a null one never stops.
  using Ask = int (*)(void* context, long done, long total);
  static constexpr long kEvery = 1 << 16;

  ProgressPacer(Ask ask, void* context, long total) : ask_(ask), context_(context), total_(total) {}

  // Asks with `done` when it is at least kEvery past the last question (the
  // first call always asks) or equals the total; true when the answer is to
  // stop.
  bool stop(long done) {
    if (ask_ == nullptr || (done < next_ && done != total_)) return false;
    next_ = done + kEvery;
    return ask_(context_, done, total_) != 0;
  }
  long total() const { return total_; }

 private:
  Ask ask_;
  void* context_;
  long total_;
  long next_ = 0;
};

}  // namespace dbase
