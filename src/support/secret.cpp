/*
 * Keeps the secret in a buffer from operator new, which release zeroes with explicit_bzero over
 * its whole capacity before freeing. Growing copies into a larger buffer and releases the old one;
 * moves hand the pointer over and empty the source, so only one object frees a buffer. chars_
 * changes together with size_ on every append and pop.
 */
#include "support/secret.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "support/utf8.h"

namespace support {
namespace {
// Atomic so a test can install or remove the hook while other threads free buffers.
std::atomic<Secret::ReleaseHook> release_hook{nullptr};
}  // namespace

Secret::Secret(std::string_view text) { append(text); }

Secret::Secret(Secret&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), chars_(other.chars_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
  other.chars_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // The old buffer is wiped and freed before this object takes over the buffer of other.
    clear();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    chars_ = other.chars_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
    other.chars_ = 0;
  }
  return *this;
}

Secret::~Secret() { clear(); }

void Secret::set_release_hook(ReleaseHook hook) noexcept { release_hook.store(hook); }

void Secret::release(char* data, std::size_t capacity) noexcept {
  if (data == nullptr) {
    return;
  }
  // explicit_bzero is not removed as a dead store before the delete, as a plain memset may be.
  explicit_bzero(data, capacity);
  if (auto hook = release_hook.load()) {
    hook(reinterpret_cast<const unsigned char*>(data), capacity);
  }
  ::operator delete(data);
}

void Secret::reserve(std::size_t wanted) {
  if (wanted <= capacity_) {
    return;
  }
  // Growth at least doubles and starts at 32 bytes: wanting 5 from empty gives 32; wanting 40 with
  // 32 gives 64.
  const std::size_t capacity = std::max<std::size_t>({wanted, capacity_ * 2, 32});
  char* fresh = static_cast<char*>(::operator new(capacity));
  if (size_ != 0) {
    std::memcpy(fresh, data_, size_);
  }
  release(data_, capacity_);
  data_ = fresh;
  capacity_ = capacity;
}

void Secret::append(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  reserve(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  chars_ += utf8::count_chars(bytes);
}

void Secret::pop_char() noexcept {
  if (size_ == 0) {
    return;
  }
  const std::size_t end = utf8::last_char_start({data_, size_});
  // Bytes without a lead byte before them count as no character.
  if (!utf8::is_continuation(data_[end])) {
    --chars_;
  }
  // The removed bytes are zeroed at once, so no character lingers in the unused capacity.
  explicit_bzero(data_ + end, size_ - end);
  size_ = end;
}

void Secret::clear() noexcept {
  release(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  chars_ = 0;
}

}  // namespace support
