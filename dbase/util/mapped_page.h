// dbase/util/mapped_page.h: the first page of a file, mapped for reading so
// that a look at it costs a few loads, and kept safe from another program
// that cuts the file short under it. A load from a mapped page the file no
// longer reaches raises SIGBUS; the engine's handler puts a page of 0xFF
// bytes in its place instead, so the load reads a change counter that moved
// and a mark that is off, and the reader goes to the file itself, which then
// answers with its own fault. Faults elsewhere go on to the handler the
// program had before (or to the default action).
#pragma once

#include <cstddef>
#include <memory>

namespace dbase {

class MappedPage {
 public:
  // Maps the first page of `fd`; an empty page (data() null) when it cannot
  // be mapped or too many pages are mapped already: the caller reads the
  // bytes instead.
  static MappedPage map(int fd);

  MappedPage() = default;
  ~MappedPage();
  MappedPage(MappedPage&& other) noexcept;
  MappedPage& operator=(MappedPage&& other) noexcept;
  MappedPage(const MappedPage&) = delete;
  MappedPage& operator=(const MappedPage&) = delete;

  const char* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  const char* data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace dbase
