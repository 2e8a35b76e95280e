/*
 * Creates system errors from error numbers, puts context messages over them as nested exceptions,
 * and turns such a chain into one line of text. error_chain describes each level with describe and
 * recurses into its nested cause, so a chain reads outermost first, such as "open config: No such
 * file or directory (os error 2)".
 */
#include "support/error.h"

#include <cerrno>
#include <cstring>

namespace support {

std::system_error os_error(int err) { return std::system_error(err, std::system_category()); }

void throw_os_error(int err) { throw os_error(err); }

void throw_errno(const std::string& context) { throw_os_error(errno, context); }

void throw_os_error(int err, const std::string& context) {
  try {
    // Throwing and catching here makes the system error the exception being handled, which
    // rethrow_with_context needs in order to nest it.
    throw_os_error(err);
  } catch (...) {
    rethrow_with_context(context);
  }
}

void rethrow_with_context(const std::string& context) { std::throw_with_nested(Error(context)); }

namespace {

std::string describe(const std::exception& error) {
  if (const auto* sys = dynamic_cast<const std::system_error*>(&error)) {
    if (sys->code().category() == std::system_category() ||
        sys->code().category() == std::generic_category()) {
      const int err = sys->code().value();
      char buffer[256];
      // The returned text may point into buffer or elsewhere, so it is copied into the result
      // before buffer goes out of scope.
      const char* text = strerror_r(err, buffer, sizeof buffer);
      return std::string(text) + " (os error " + std::to_string(err) + ")";
    }
  }
  return error.what();
}

}  // namespace

std::string error_chain(const std::exception& error) {
  std::string text = describe(error);
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    text += ": ";
    text += error_chain(inner);
  } catch (...) {
    text += ": unknown error";
  }
  return text;
}

std::string error_chain(const std::exception_ptr& error) {
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_chain(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace support
