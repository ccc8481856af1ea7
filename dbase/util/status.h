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
  // A refusal because another program holds what the call needs: nothing
  // was changed, and the same call may succeed later.
  static Status busy(std::string message) {
    Status s(std::move(message));
    s.busy_ = true;
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }
  bool busy() const { return busy_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  bool busy_ = false;
  std::string message_;
};

}  // namespace dbase
