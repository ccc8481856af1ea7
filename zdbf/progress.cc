// zdbf/progress.cc: the progress line.
#include "zdbf/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "zdbf/interrupt.h"

namespace zdbf {

namespace {

// Work shorter than this shows nothing; a line is redrawn at most this often.
constexpr auto kQuiet = std::chrono::milliseconds(1000);
constexpr auto kRedraw = std::chrono::milliseconds(200);

}  // namespace

// Whether descriptor 2 is a terminal is asked once here; every later update() goes by the stored
// answer.
Progress::Progress(std::string what, std::string unit)
    : what_(std::move(what)), unit_(std::move(unit)), terminal_(::isatty(2) == 1),
      start_(Clock::now()), last_(start_) {}

Progress::~Progress() { finish(); }

// Safe to call twice: with drawn_ cleared, the destructor's own call after an explicit one writes
// nothing.
void Progress::finish() {
  if (drawn_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
  terminal_ = false;  // the work is over: nothing more is drawn
}

void Progress::update(long done, long total, double fraction) {
  if (!terminal_) return;
  const Clock::time_point now = Clock::now();
  // The quiet second counts from start_, the redraw gap from last_, which matters only once
  // something is drawn.
  if (now - start_ < kQuiet || (drawn_ && now - last_ < kRedraw)) return;
  last_ = now;
  drawn_ = true;
  // Buffered standard output goes out first, so that it doesn't land in the middle of the line on
  // a shared terminal.
  std::fflush(stdout);
  const long n = static_cast<long>(parts_.size());
  // With 4 parts and a total of 4000, each part is 1000: done 1450 gives "2 of 4", 45%. At done
  // 4000 the min keeps the index on the last part, at 100%.
  if (total > 0 && n > 1 && total % n == 0) {
    const long part = total / n, at = std::min(done / part, n - 1);
    std::fprintf(stderr, "\r%s: %s %ld of %ld %s, %d%%%s\033[K", what_.c_str(), part_kind_.c_str(), at + 1, n,
                 parts_[static_cast<size_t>(at)].c_str(), static_cast<int>((done - at * part) * 100 / part),
                 pace(done, total, now).c_str());
  } else if (total > 0)
    std::fprintf(stderr, "\r%s: %ld of %ld %s, %d%%%s\033[K", what_.c_str(), done, total, unit_.c_str(),
                 static_cast<int>(done * 100 / total), pace(done, total, now).c_str());
  else if (total == 0)
    std::fprintf(stderr, "\r%s: %ld of %ld %s\033[K", what_.c_str(), done, total, unit_.c_str());
  else if (fraction >= 0)
    std::fprintf(stderr, "\r%s: %ld %s (%d%%)\033[K", what_.c_str(), done, unit_.c_str(),
                 static_cast<int>(fraction * 100));
  else
    std::fprintf(stderr, "\r%s: %ld %s\033[K", what_.c_str(), done, unit_.c_str());
  std::fflush(stderr);
}

void Progress::set_parts(std::string kind, std::vector<std::string> names) {
  part_kind_ = std::move(kind);
  parts_ = std::move(names);
}

// The rate is the average since start_, not the recent speed: 3000000 of 9000000 after 2 s gives
// "1.5M" a second and 4 s left.
std::string Progress::pace(long done, long total, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // A zero count would make the rate zero, and the time left below divides by it.
  if (seconds <= 0 || done <= 0) return "";
  const double rate = done / seconds;
  char buf[96];
  if (rate >= 1e6) std::snprintf(buf, sizeof buf, ", %.1fM %s/s", rate / 1e6, unit_.c_str());
  else if (rate >= 1e4) std::snprintf(buf, sizeof buf, ", %.0fk %s/s", rate / 1e3, unit_.c_str());
  else std::snprintf(buf, sizeof buf, ", %.0f %s/s", rate, unit_.c_str());
  std::string text = buf;
  // Adding 0.5 before the cast rounds to the nearest second; 125 then reads "2 min 5 s left".
  const long left = static_cast<long>((total - done) / rate + 0.5);
  if (left >= 60) text += ", " + std::to_string(left / 60) + " min " + std::to_string(left % 60) + " s left";
  else text += ", " + std::to_string(left) + " s left";
  return text;
}

// `context` must point to a live Progress. The break is checked even when update() returns early,
// so work without a terminal can still be stopped.
int Progress::callback(void* context, long done, long total) {
  static_cast<Progress*>(context)->update(done, total);
  return interrupted() ? 1 : 0;
}

}  // namespace zdbf
