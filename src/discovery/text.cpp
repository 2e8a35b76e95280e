/*
 * Parses unsigned decimal or hexadecimal text against a caller-given ceiling, checking each digit
 * before it is added so the value never wraps.
 */
#include "discovery/text.h"

#include <cstdint>

namespace discovery::text {

std::optional<std::uint64_t> parse_unsigned(std::string_view digits, unsigned base,
                                            std::uint64_t max) {
  if (digits.starts_with("+")) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // value * base + digit <= max, without overflow; a digit above `max`
    // already exceeds it.
    if (digit > max || value > (max - digit) / base) {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  return value;
}

}  // namespace discovery::text
