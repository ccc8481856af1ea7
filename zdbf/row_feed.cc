// zdbf/row_feed.cc: the feed of records (see row_feed.h). Read ahead, the
// batches stand in a ring: the thread fills the next one while there is
// room, the caller takes them in order and gives each back once it has
// handed on its last record. Every batch keeps the room of its records, so
// that reading a file of millions of rows allocates for the first few.
#include "zdbf/row_feed.h"

#include <algorithm>
#include <system_error>

namespace zdbf {

RowFeed::RowFeed(CsvReader& csv, bool ahead, size_t batch_rows)
    : csv_(csv), batch_rows_(std::max<size_t>(1, batch_rows)) {
  if (!ahead) return;
  ring_.resize(kBatches);
  try {
    thread_ = std::thread([this] { read_ahead(); });
  } catch (const std::system_error&) {
    ring_.clear();  // read as asked
  }
}

RowFeed::~RowFeed() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RowFeed::read_ahead() {
  for (size_t b = 0;; ++b) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || b < returned_ + kBatches; });
      if (stop_) return;
    }
    Batch& batch = ring_[b % kBatches];
    batch.count = 0;
    batch.last = CsvReader::Result::Record;
    batch.failed = nullptr;
    try {
      while (batch.count < batch_rows_) {
        if (batch.rows.size() <= batch.count) {
          batch.rows.emplace_back();
          batch.lines.push_back(0);
          batch.offsets.push_back(0);
        }
        const CsvReader::Result r = csv_.next(batch.rows[batch.count]);
        if (r != CsvReader::Result::Record) {
          batch.last = r;
          break;
        }
        batch.lines[batch.count] = csv_.line();
        batch.offsets[batch.count] = csv_.offset();
        ++batch.count;
      }
    } catch (...) {
      // Thrown on the caller's thread instead, after the records before it.
      batch.failed = std::current_exception();
    }
    const bool ends = batch.failed || batch.last != CsvReader::Result::Record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++filled_;
    }
    changed_.notify_all();
    if (ends) return;
  }
}

CsvReader::Result RowFeed::next() {
  if (ring_.empty()) return csv_.next(own_);
  for (;;) {
    if (!taken_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > returned_; });
      taken_ = true;
      at_ = 0;
    }
    const Batch& batch = ring_[returned_ % kBatches];
    if (at_ < batch.count) {
      row_ = &batch.rows[at_];
      line_ = batch.lines[at_];
      offset_ = batch.offsets[at_];
      ++at_;
      return CsvReader::Result::Record;
    }
    if (batch.failed) std::rethrow_exception(batch.failed);
    if (batch.last != CsvReader::Result::Record) return batch.last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++returned_;
      taken_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace zdbf
