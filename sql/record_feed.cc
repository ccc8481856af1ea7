// sql/record_feed.cc: the reading thread of a copy (see record_feed.h).
#include "sql/record_feed.h"

#include "sql/copy.h"

namespace sql {

namespace {

constexpr size_t kBatchRows = 2048;
constexpr size_t kBatches = 3;  // in flight at most: the thread runs ahead by two

}  // namespace

// Only references to `columns` and `codec` are kept, so both must outlive the feed.
RecordFeed::RecordFeed(D4DATA* data, const std::vector<Column>& columns, const dbase::TextCodec& codec, bool deleted)
    : data_(data), columns_(columns), codec_(codec), deleted_(deleted) {
  // These batches are all there will ever be: each goes from free_ to the reader, to full_, to
  // held_ and back to free_, so memory stays bounded and a slow caller makes the reader wait.
  for (size_t i = 0; i < kBatches; ++i) {
    auto b = std::make_unique<Batch>();
    b->values.resize(kBatchRows * columns_.size());
    b->recnos.resize(kBatchRows);
    b->deleted.resize(kBatchRows);
    free_.push_back(std::move(b));
  }
  // Started last, because work() at once takes a batch from free_.
  thread_ = std::thread([this] { work(); });
}

RecordFeed::~RecordFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // Wakes a reader waiting for a free batch. One in mid-batch sees stop_ only at its next
  // take_free(), so the join may wait for up to a batch of reading.
  changed_.notify_all();
  thread_.join();
}

const Batch* RecordFeed::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (held_) free_.push_back(std::move(held_));
  changed_.notify_all();
  // Batches still queued when done_ is set are given out first; nullptr comes only once full_ is
  // empty.
  changed_.wait(lock, [this] { return !full_.empty() || done_; });
  if (full_.empty()) return nullptr;
  held_ = std::move(full_.front());
  full_.pop_front();
  return held_.get();
}

void RecordFeed::work() {
  std::unique_ptr<Batch> batch;
  std::string error;
  auto take_free = [&] {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || stop_; });
    if (stop_) return false;
    batch = std::move(free_.front());
    free_.pop_front();
    batch->rows = 0;
    return true;
  };
  auto hand_on = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(std::move(batch));
    changed_.notify_all();
  };
  bool stopped = !take_free();
  const size_t n = columns_.size();
  if (!stopped) {
    each_record(data_, deleted_, [&] {
      // A full batch is handed on only when another record turns up, so exactly 2048 records leave
      // it to the hand-on after the loop.
      if (batch->rows == kBatchRows) {
        hand_on();
        // The assignment yields true, so this returns false and marks the stop in one go.
        if (!take_free()) return !(stopped = true);
      }
      const size_t r = batch->rows;
      for (size_t i = 0; i < n; ++i) {
        std::string why;
        // With 3 columns, row 2's column 1 lands in values[7].
        if (!read_value(columns_[i], codec_, &batch->values[r * n + i], &why)) {
          error = "record " + std::to_string(d4recno(data_)) + ", field " + columns_[i].name + ": " + why;
          return false;
        }
      }
      batch->recnos[r] = d4recno(data_);
      batch->deleted[r] = d4deleted(data_) ? 1 : 0;
      ++batch->rows;
      return true;
    }, &error);
  }
  // A failure hands on no part of the batch it stopped in: what comes
  // before it is written, then next() answers nullptr with the error.
  if (!stopped && error.empty() && batch && batch->rows > 0) hand_on();
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock before done_, so the caller may read error() without locking once next()
  // has answered nullptr.
  error_ = error;
  done_ = true;
  changed_.notify_all();
}

}  // namespace sql
