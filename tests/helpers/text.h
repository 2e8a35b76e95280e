#pragma once
// Building long test texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace test_text {

/// `start` followed by `count` copies of `piece`.
inline std::string repeated(std::string_view piece, std::size_t count,
                            std::string_view start = "") {
  std::string text(start);
  text.reserve(start.size() + piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    text += piece;
  }
  return text;
}

}  // namespace test_text
