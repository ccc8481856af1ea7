// zdbf/progress.cc: the progress line.
#include "zdbf/progress.h"

#include <unistd.h>

#include <cstdio>

#include "zdbf/interrupt.h"

namespace zdbf {

namespace {

// Work shorter than this shows nothing; a line is redrawn at most this often.
constexpr auto kQuiet = std::chrono::milliseconds(1000);
constexpr auto kRedraw = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(std::string what, std::string unit)
    : what_(std::move(what)), unit_(std::move(unit)), terminal_(::isatty(2) == 1),
      start_(Clock::now()), last_(start_) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::update(long done, long total, double fraction) {
  if (!terminal_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuiet || (drawn_ && now - last_ < kRedraw)) return;
  last_ = now;
  drawn_ = true;
  std::fflush(stdout);
  if (total >= 0)
    std::fprintf(stderr, "\r%s: %ld of %ld %s\033[K", what_.c_str(), done, total, unit_.c_str());
  else if (fraction >= 0)
    std::fprintf(stderr, "\r%s: %ld %s (%d%%)\033[K", what_.c_str(), done, unit_.c_str(),
                 static_cast<int>(fraction * 100));
  else
    std::fprintf(stderr, "\r%s: %ld %s\033[K", what_.c_str(), done, unit_.c_str());
  std::fflush(stderr);
}

int Progress::callback(void* context, long done, long total) {
  static_cast<Progress*>(context)->update(done, total);
  return interrupted() ? 1 : 0;
}

}  // namespace zdbf
