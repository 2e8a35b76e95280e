#pragma once
// A text that holds a secret (a password) and wipes its storage.
//
// Every buffer the text ever used, its whole capacity and not only its
// length, is overwritten with zeros before it is given back to the allocator:
// when the text grows, when it is cleared and when it is destroyed. The type
// cannot be copied by accident; moving hands the buffer over without a copy.

#include <cstddef>
#include <string_view>

namespace support {

class Secret {
 public:
  Secret() noexcept = default;
  /// Copies `text` into a fresh wiped buffer.
  explicit Secret(std::string_view text);
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  /// Appends bytes (one or more UTF-8 characters).
  void append(std::string_view bytes);
  /// Removes the last UTF-8 character, all of its bytes; nothing when empty.
  void pop_char() noexcept;
  /// Wipes the whole buffer, frees it and leaves the text empty.
  void clear() noexcept;

  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  /// Number of UTF-8 characters (lead bytes), for masked display. Kept up
  /// to date by every change, so asking costs nothing.
  [[nodiscard]] std::size_t char_count() const noexcept { return chars_; }

  /// Test seam: called with every buffer right after it was wiped and right
  /// before it is freed. Null turns it off.
  using ReleaseHook = void (*)(const unsigned char* data, std::size_t capacity);
  static void set_release_hook(ReleaseHook hook) noexcept;

 private:
  void reserve(std::size_t wanted);
  static void release(char* data, std::size_t capacity) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t chars_ = 0;
};

}  // namespace support
