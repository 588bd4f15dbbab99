// Reading a fuzzer's bytes as a stream of small typed values; past the end every read gives zeros, so a
// target never has to check the length itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

class CInput {
 public:
  CInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}

  bool empty() const { return left_ == 0; }
  size_t left() const { return left_; }

  uint8_t u8() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  int32_t i32() { return static_cast<int32_t>(u32()); }

  /// Up to n bytes into out, the rest of out zero.
  void fill(uint8_t* out, size_t n) {
    size_t take = n < left_ ? n : left_;
    if (take) std::memcpy(out, p_, take);
    std::memset(out + take, 0, n - take);
    p_ += take;
    left_ -= take;
  }
  /// Up to n bytes as text (any byte, NUL included).
  std::string bytes(size_t n) {
    size_t take = n < left_ ? n : left_;
    std::string s(reinterpret_cast<const char*>(p_), take);
    p_ += take;
    left_ -= take;
    return s;
  }
  /// The bytes up to the next delimiter (which is consumed), or all that is left.
  std::string until(char delimiter) {
    const void* at = left_ ? std::memchr(p_, delimiter, left_) : nullptr;
    size_t n = at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - p_) : left_;
    std::string s = bytes(n);
    if (at) u8();
    return s;
  }
  std::string rest() { return bytes(left_); }

 private:
  const uint8_t* p_;
  size_t left_;
};

/// A property every input must keep; a failure aborts, so the fuzzer records the input as a finding.
#define FUZZ_CHECK(cond)                                                                    \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);         \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

}  // namespace fuzz
