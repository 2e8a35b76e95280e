#pragma once
// Error values with a chain of context messages.
//
// Operations that can fail throw. A context is put over a cause with
// std::throw_with_nested, so a caught exception carries the whole chain,
// outermost first. An operating-system error at the bottom of a chain is a
// std::system_error built from the bare error number.

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace support {

/// One context message of an error chain.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// An operating-system error with no message of its own: shown as the
/// system's text for `err`, then " (os error N)".
std::system_error os_error(int err);

/// Throws os_error(err).
[[noreturn]] void throw_os_error(int err);

/// Throws os_error(err) under the context `context`.
[[noreturn]] void throw_os_error(int err, const std::string& context);

/// Throws os_error(errno) under the context `context`.
[[noreturn]] void throw_errno(const std::string& context);

/// Must be called inside a catch block: throws `context` over the exception
/// being handled.
[[noreturn]] void rethrow_with_context(const std::string& context);

/// The whole chain joined by ": ", outermost first.
std::string error_chain(const std::exception& error);

/// The whole chain of a stored exception ("" for a null pointer).
std::string error_chain(const std::exception_ptr& error);

/// Runs `f`; an exception leaving it gets `context` put over it.
template <typename F>
auto with_context(const std::string& context, F&& f) -> decltype(f()) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    rethrow_with_context(context);
  }
}

}  // namespace support
