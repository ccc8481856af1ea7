// zdbf/row_feed.h: the records of a CsvReader, handed on one at a time, either
// read on the caller's thread as asked or read ahead on a thread of the
// feed's own, a batch of records at a time, while the caller puts those
// before them into a table. Either way the caller gets what the reader
// gives, in its order: each record with the line it begins on and the
// bytes read by its end, then the first End, Error or Stopped, which ends
// the feed. The thread holds a few batches at most, whatever the input's
// size, and is stopped and joined when the feed goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zdbf/csv_reader.h"

namespace zdbf {

class RowFeed {
 public:
  static constexpr size_t kBatchRows = 2048;

  // REQUIRES: `csv` outlives the feed and is used by nothing else meanwhile.
  // `ahead`: read on a thread of the feed's own. Only for input whose reads
  // never wait long (a regular file, not a pipe or a terminal): a feed
  // that goes waits for the read in progress. No value is handed on
  // (CsvReader::hand_on) while reading ahead: the sink would be called on
  // the feed's thread. Where no thread can be started the feed reads as
  // asked.
  RowFeed(CsvReader& csv, bool ahead, size_t batch_rows = kBatchRows);
  ~RowFeed();
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // The next record, which row() then holds (until the next call); or End,
  // Error (message() says what) or Stopped, after which nothing more is
  // asked.
  CsvReader::Result next();
  const std::vector<std::string>& row() const { return *row_; }
  // The line the record begins on, and the bytes read by its end. Read as
  // asked, the reader's own: a sink that a value is handed on to while the
  // record is read learns the line of that record.
  long line() const { return ring_.empty() ? csv_.line() : line_; }
  long long offset() const { return ring_.empty() ? csv_.offset() : offset_; }
  const std::string& message() const { return csv_.message(); }

 private:
  struct Batch {
    std::vector<std::vector<std::string>> rows;  // their room kept from batch to batch
    std::vector<long> lines;
    std::vector<long long> offsets;
    size_t count = 0;
    CsvReader::Result last = CsvReader::Result::Record;  // Record: more batches follow
    std::exception_ptr failed;                           // what the reading threw
  };
  static constexpr size_t kBatches = 3;

  void read_ahead();

  CsvReader& csv_;
  const size_t batch_rows_;
  std::vector<std::string> own_;  // the record, read as asked
  const std::vector<std::string>* row_ = &own_;
  long line_ = 0;  // read ahead: the record's
  long long offset_ = 0;

  // Read ahead: batch b stands in ring_[b % kBatches]; the thread fills
  // batches below returned_ + kBatches, the caller takes them in order.
  std::vector<Batch> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0;    // batches the thread has finished
  size_t returned_ = 0;  // batches the caller is done with
  bool stop_ = false;
  size_t at_ = 0;  // the caller's row in batch returned_, once taken
  bool taken_ = false;
  std::thread thread_;
};

}  // namespace zdbf
