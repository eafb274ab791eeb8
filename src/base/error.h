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
inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace orvane
