// zdbf/progress.h: the progress line of long work. Nothing is shown unless
// standard error is a terminal and the work has run for about a second;
// from then on the line "WHAT: DONE of TOTAL records, P%, RATE records/s, T s
// left" is redrawn a few times a second, and erased when the work ends. Also the engine's progress
// callback, which asks long work to stop once a break has arrived.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zdbf {

class Progress {
 public:
  // `unit` ends the line: "records", "rows".
  Progress(std::string what, std::string unit = "records");
  ~Progress();  // erases the line when one was drawn
  // Erases the line now, before the work's summary is printed: the line
  // and the summary share the terminal.
  void finish();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `total` < 0: unknown; the line shows `fraction` (of the input read) as
  // a percentage instead, or only the count when that is < 0 too.
  void update(long done, long total, double fraction = -1);

  // Work done in parts of equal size, one after the other (a rebuild's
  // tags: the engine counts each tag's records in turn): the line names the
  // part at work and how far it is, "tag 2 of 4 BY_NAME, 45%". Asked of a
  // total that is not `names.size()` equal parts, the line stays a count.
  void set_parts(std::string kind, std::vector<std::string> names);

  // For code4progress: updates the Progress `context` and answers nonzero
  // when a break has arrived, which stops the work.
  static int callback(void* context, long done, long total);

 private:
  using Clock = std::chrono::steady_clock;
  // ", 2.1M records/s, 4 s left" once the rate can be judged.
  std::string pace(long done, long total, Clock::time_point now) const;

  std::string what_, unit_, part_kind_;
  std::vector<std::string> parts_;
  bool terminal_;
  bool drawn_ = false;
  Clock::time_point start_, last_;
};

}  // namespace zdbf
