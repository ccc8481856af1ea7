// dbase/util/status.h: the engine's internal result: ok, or a short message saying
// what failed and where (file name, offset or page). The table facade turns
// a failed Status into one report line (dbase/util/report.h).
#pragma once

#include <string>
#include <utility>

namespace dbase {

class Status {
 public:
  Status() = default;
  static Status error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

}  // namespace dbase
