// sql/record_feed.h: a table's records read into SQL values on a thread of
// its own, in batches, while the caller writes the batches before them:
// the engine's reading and SQLite's inserting then share the time instead
// of taking turns. The thread is the only one to use the table from the
// feed's start until it ends (next() answers nullptr) or is destroyed, as
// the engine's one thread at a time asks.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sql/columns.h"

namespace sql {

struct Batch {
  size_t rows = 0;
  std::vector<long> recnos;
  std::vector<char> deleted;
  std::vector<Value> values;  // rows * columns, row after row
};

class RecordFeed {
 public:
  // The records in record order, deleted ones only with `deleted`.
  RecordFeed(D4DATA* data, const std::vector<Column>& columns, const dbase::TextCodec& codec, bool deleted);
  ~RecordFeed();  // stops the thread and waits for it
  RecordFeed(const RecordFeed&) = delete;
  RecordFeed& operator=(const RecordFeed&) = delete;

  // The next batch, which stays the caller's until the next call; nullptr
  // at the end, or when the reading failed (error() says why).
  const Batch* next();
  const std::string& error() const { return error_; }

 private:
  void work();

  D4DATA* data_;
  const std::vector<Column>& columns_;
  const dbase::TextCodec& codec_;
  bool deleted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_, free_;
  std::unique_ptr<Batch> held_;  // the caller's
  bool done_ = false, stop_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace sql
