// TOidText: the dotted name of a variable binding ("1.3.6.1.2.1.1.1.0"), a byte string that
// reads like std::string but keeps up to kInline bytes inside the object itself.
//
// A poll request and its response carry a few dozen bindings whose names are 17 to 30
// characters long: too long for std::string's own short buffer, so each name would cost a
// heap block to build and another to decode. Names of this size live inline here; longer
// ones fall back to one heap block. The text is always followed by a NUL (c_str()).
//
// It converts implicitly to std::string_view and std::string, compares with any text and
// prints to a stream, so code written for a std::string field reads the same.
//
// Thread rule: a value like std::string (one thread writes, or any number read).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kv {

class TOidText {
 public:
  static constexpr size_t kInline = 47;  // bytes kept without a heap block
  static constexpr size_t npos = std::string_view::npos;

  TOidText() noexcept { local_[0] = '\0'; }
  TOidText(std::string_view s) { Init(s.data(), s.size()); }    // NOLINT: reads as a string
  TOidText(const char* s) { Init(s, std::strlen(s)); }          // NOLINT
  TOidText(const std::string& s) { Init(s.data(), s.size()); }  // NOLINT
  TOidText(const char* s, size_t n) { Init(s, n); }
  TOidText(const TOidText& o) { Init(o.p_, o.size_); }
  TOidText(TOidText&& o) noexcept;
  ~TOidText() {
    if (p_ != local_) delete[] p_;
  }

  TOidText& operator=(const TOidText& o) {
    if (this != &o) assign(o.p_, o.size_);
    return *this;
  }
  TOidText& operator=(TOidText&& o) noexcept;
  TOidText& operator=(std::string_view s) { return assign(s.data(), s.size()); }
  TOidText& operator=(const char* s) { return assign(s, std::strlen(s)); }
  TOidText& operator=(const std::string& s) { return assign(s.data(), s.size()); }

  // Replaces the text with the `n` bytes at `s` (which may lie inside this text).
  TOidText& assign(const char* s, size_t n);
  TOidText& assign(std::string_view s) { return assign(s.data(), s.size()); }
  void clear() noexcept {
    size_ = 0;
    p_[0] = '\0';
  }

  const char* data() const noexcept { return p_; }
  const char* c_str() const noexcept { return p_; }
  size_t size() const noexcept { return size_; }
  size_t length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* begin() const noexcept { return p_; }
  const char* end() const noexcept { return p_ + size_; }
  char operator[](size_t i) const noexcept { return p_[i]; }

  std::string_view view() const noexcept { return {p_, size_}; }
  std::string str() const { return std::string(p_, size_); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as a string
  operator std::string() const { return str(); }                 // NOLINT

  // The search and part operations of std::string, on the text.
  size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = npos) const noexcept {
    return view().rfind(s, pos);
  }
  size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  int compare(std::string_view s) const noexcept { return view().compare(s); }
  // Like std::string::substr (a `pos` beyond the end raises std::out_of_range).
  std::string substr(size_t pos = 0, size_t n = npos) const { return str().substr(pos, n); }

  friend bool operator==(const TOidText& a, const TOidText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const TOidText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const TOidText& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const TOidText& a, const std::string& b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const TOidText& a, const TOidText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const TOidText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::string operator+(const TOidText& a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    return s.append(a.view()).append(b);
  }
  friend std::string operator+(std::string_view a, const TOidText& b) {
    std::string s;
    s.reserve(a.size() + b.size());
    return s.append(a).append(b.view());
  }
  friend std::string operator+(const char* a, const TOidText& b) { return std::string_view(a) + b; }
  friend std::string operator+(const TOidText& a, const char* b) { return a + std::string_view(b); }
  friend std::ostream& operator<<(std::ostream& os, const TOidText& t);

 private:
  void Init(const char* s, size_t n);

  char* p_ = local_;  // local_ or a heap block of cap_ + 1 bytes
  uint32_t size_ = 0;
  uint32_t cap_ = kInline;
  char local_[kInline + 1];
};

}  // namespace kv

template <>
struct std::hash<kv::TOidText> {
  size_t operator()(const kv::TOidText& t) const noexcept {
    return std::hash<std::string_view>{}(t.view());
  }
};
