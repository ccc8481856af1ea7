// dbase/util/raw_array.h: RawArray, a growable array of plain values (keys,
// record numbers, sort items) whose new elements start uninitialised. The
// rebuild's arrays run to tens of megabytes: zeroing them first would touch
// every page on one thread, while left as they are, each page is first
// touched by the thread that fills it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace dbase {

template <class T>
class RawArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  RawArray() = default;
  RawArray(RawArray&&) noexcept = default;
  RawArray& operator=(RawArray&&) noexcept = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  // n elements: those already held are kept, new ones are uninitialised.
  void resize(size_t n) {
    if (n > capacity_) grow(n);
    size_ = n;
  }
  void push_back(const T& v) {
    if (size_ == capacity_) grow(std::max<size_t>(16, 2 * capacity_));
    data_[size_++] = v;
  }
  void append(const T* from, size_t n) {
    if (size_ + n > capacity_) grow(std::max(size_ + n, 2 * capacity_));
    std::memcpy(data_.get() + size_, from, n * sizeof(T));
    size_ += n;
  }
  // n elements whose old values are not needed: the memory held is kept
  // when it is enough and at most an eighth too much, else given back
  // before more is taken, so that an array refilled never holds its old
  // room beside the new, nor the room of a larger filling than this one.
  void resize_afresh(size_t n) {
    if (n > capacity_ || n < capacity_ - capacity_ / 8) reset();
    resize(n);
  }
  // Gives the memory back.
  void reset() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  void grow(size_t capacity) {
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace dbase
