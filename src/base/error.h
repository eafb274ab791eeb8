// Errors as values: every fallible operation returns Result<T>, whose error carries the text the user sees.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error: `return fail("Not running");`
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace orvane

// TRY(expression) evaluates the expression, a std::expected, once. When it holds an error, the enclosing
// function returns that error unchanged; otherwise TRY yields the value, moved out (nothing for
// std::expected<void, E>): `auto text = TRY(read_text(path));`, `TRY(write_text(path, text));`. It only
// works inside a function (or lambda) that returns a std::expected whose error type the error converts to.
// It is a statement expression, which g++, mingw-w64's g++ and the fuzzers' clang all have; __extension__
// keeps -Wpedantic quiet, and __COUNTER__ gives each use its own temporary. The expression may hold commas
// (template arguments). The value is taken with value(), not operator*, which clang reports as a dropped
// result wherever a use of TRY ignores the value.
#define TRY(...) ORVANE_TRY_WITH((__VA_ARGS__), ORVANE_TRY_NAME(orvane_try_result_, __COUNTER__))
#define ORVANE_TRY_NAME(prefix, counter) ORVANE_TRY_JOIN(prefix, counter)
#define ORVANE_TRY_JOIN(prefix, counter) prefix##counter
#define ORVANE_TRY_WITH(expression, result)                         \
  __extension__({                                                   \
    auto result = expression;                                       \
    if (!result) return std::unexpected(std::move(result).error()); \
    std::move(result).value();                                      \
  })
