// zdbf/progress.h: the progress line of long work. Nothing is shown unless
// standard error is a terminal and the work has run for about a second;
// from then on the line "WHAT: DONE of TOTAL records" is redrawn a few times
// a second, and erased when the work ends. Also the engine's progress
// callback, which asks long work to stop once a break has arrived.
#pragma once

#include <chrono>
#include <string>

namespace zdbf {

class Progress {
 public:
  // `unit` ends the line: "records", "rows".
  Progress(std::string what, std::string unit = "records");
  ~Progress();  // erases the line when one was drawn
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `total` < 0: unknown; the line shows `fraction` (of the input read) as
  // a percentage instead, or only the count when that is < 0 too.
  void update(long done, long total, double fraction = -1);

  // For code4progress: updates the Progress `context` and answers nonzero
  // when a break has arrived, which stops the work.
  static int callback(void* context, long done, long total);

 private:
  using Clock = std::chrono::steady_clock;
  std::string what_, unit_;
  bool terminal_;
  bool drawn_ = false;
  Clock::time_point start_, last_;
};

}  // namespace zdbf
