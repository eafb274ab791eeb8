// The JSON reader for text from outside: exact error texts with line and column, a nesting limit, strict
// UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvane::json {

// Arrays and objects may nest 127 deep; the bracket that opens level 128 fails.
inline constexpr int kNestingLimit = 128;

// The text for a file or message that isn't UTF-8; it carries no position.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// The syntax errors the reader reports. Each has one fixed text (`syntax_error_text`).
enum class SyntaxError {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kExpectedDoubleQuote,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
};

std::string_view syntax_error_text(SyntaxError error);

// Line (from 1) and column (bytes consumed on that line) of a byte offset in a text.
struct TextPosition {
  std::size_t line;
  std::size_t column;
};
TextPosition position_of_offset(std::string_view text, std::size_t offset);

// A reading position in one JSON text. `read_json` is built on it, and so are readers of fixed records
// (the profile file), which walk the brackets themselves and ask the cursor for values and separators.
//
// Errors name a place in the text: `error` the last byte consumed, `peek_error` the byte just looked at.
// Every method that fails leaves the cursor where the error was found; the caller only passes it up.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // Skips spaces, tabs, line feeds and carriage returns; the next byte, not consumed, or none at the end.
  std::optional<char> skip_whitespace();
  std::optional<char> peek() const;
  void eat() { ++index_; }
  std::size_t offset() const { return index_; }

  // "TEXT at line L column C", at the last byte consumed or at the byte just looked at.
  Error error(SyntaxError code) const { return error_text(syntax_error_text(code)); }
  Error peek_error(SyntaxError code) const;
  Error error_text(std::string_view text) const;

  // One whole value at the cursor (after whitespace), arrays and objects counted against the nesting limit.
  Result<nlohmann::json> read_value();
  // A value that must be a JSON string, else "invalid type: …, expected {expected}".
  Result<std::string> read_string_value(std::string_view expected);
  // Reads past one value without keeping it. Lenient where nothing is kept: no nesting limit, numbers
  // aren't range-checked, \u escapes aren't paired, and the few texts differ (`[1,]` is "expected value").
  Result<void> skip_value();
  // The error for a value of the wrong kind at the cursor: "invalid type: {found}, expected {expected}".
  // A scalar is read first (its own syntax errors win) and the error names the byte after it; an array or
  // object is not entered, so the error names the byte in front of its bracket.
  Error invalid_type(std::string_view expected);

  // Nesting: call before consuming an opening bracket; fails at the bracket that reaches the limit.
  Result<void> enter_nesting();
  void leave_nesting() { ++remaining_depth_; }

  // Inside an array whose `[` is consumed: true with the cursor at the next element, false at the `]`
  // (not consumed). `first` tells whether an element was read yet.
  Result<bool> next_element(bool& first);
  // Inside an object whose `{` is consumed: the next key with the cursor after it, none at the `}`.
  Result<std::optional<std::string>> next_key(bool& first);
  // The `:` between a key and its value.
  Result<void> object_colon();

  // After the top-level value only whitespace may follow.
  Result<void> end();

 private:
  std::optional<char> next_char();
  char peek_or_null() const;
  Result<void> parse_ident(std::string_view rest);
  Result<nlohmann::json> read_number(bool positive);
  Result<nlohmann::json> read_array();
  Result<nlohmann::json> read_object();
  Result<std::string> read_string_body();
  Result<void> read_escape(std::string& out);
  Result<void> read_unicode_escape(std::string& out);
  Result<unsigned> read_hex_escape();
  Result<void> skip_integer();
  Result<void> skip_exponent();
  Result<void> skip_string();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kNestingLimit;
};

// Reads one whole JSON text: a value, then nothing but whitespace. Objects hold their members sorted by key,
// a repeated key keeping its last value; integers are unsigned (or, when negative, signed) 64-bit while
// they fit, every other number a double.
Result<nlohmann::json> read_json(std::string_view text);

}  // namespace orvane::json
