/*
 * Manages the storage of a text that sits inside the object when short and in one owned heap block
 * when longer. Construction and assignment check the length first, then copy the bytes and add the
 * NUL. Moves copy inline text but take over a heap block; either way the source ends up empty and
 * inline, so its destructor frees nothing.
 */
#include "protocols/oidtext.h"

#include <ostream>
#include <stdexcept>

namespace kv {

namespace {

uint32_t CheckedSize(size_t n) {
  // Keeps the size plus its NUL within 32 bits.
  if (n > UINT32_MAX - 1) throw std::length_error("TOidText: text too long");
  return static_cast<uint32_t>(n);
}

}  // namespace

void TOidText::Init(const char* s, size_t n) {
  size_ = CheckedSize(n);
  if (n > kInline) {
    p_ = new char[n + 1];
    cap_ = size_;
  }
  if (n != 0) std::memcpy(p_, s, n);
  p_[n] = '\0';
}

TOidText::TOidText(TOidText&& o) noexcept : size_(o.size_), cap_(o.cap_) {
  if (o.p_ == o.local_) {
    std::memcpy(local_, o.local_, size_ + 1);
  } else {  // the heap block changes hands
    p_ = o.p_;
    o.p_ = o.local_;
    o.cap_ = kInline;
  }
  o.size_ = 0;
  o.local_[0] = '\0';
}

TOidText& TOidText::operator=(TOidText&& o) noexcept {
  if (this == &o) return *this;
  if (o.p_ == o.local_) {
    // An inline text always fits the room this one has (never less than kInline).
    std::memcpy(p_, o.local_, o.size_ + 1);
    size_ = o.size_;
  } else {
    if (p_ != local_) delete[] p_;
    p_ = o.p_;
    cap_ = o.cap_;
    size_ = o.size_;
    o.p_ = o.local_;
    o.cap_ = kInline;
  }
  o.size_ = 0;
  o.local_[0] = '\0';
  return *this;
}

TOidText& TOidText::assign(const char* s, size_t n) {
  uint32_t len = CheckedSize(n);
  if (len <= cap_) {
    if (n != 0) std::memmove(p_, s, n);  // `s` may lie inside this text
  } else {
    // The old block is freed only after the copy, since `s` may point into it.
    char* block = new char[n + 1];
    std::memcpy(block, s, n);
    if (p_ != local_) delete[] p_;
    p_ = block;
    cap_ = len;
  }
  size_ = len;
  p_[n] = '\0';
  return *this;
}

std::ostream& operator<<(std::ostream& os, const TOidText& t) {
  return os << t.view();
}

}  // namespace kv
