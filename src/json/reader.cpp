// The JSON reader: recursive descent over a byte cursor, each error placed where the text went wrong.
#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "json/describe.h"

namespace orvane::json {
namespace {

using nlohmann::json;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Only the four JSON whitespace bytes count; a form feed or vertical tab stops skipping and is
// then met as an unexpected byte.
bool is_whitespace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Returns -1 for any byte that isn't a hex digit; read_hex_escape tests for the negative value to
// mark an escape as invalid.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The mantissa digits of a number: its integer part and, when there is one, its fraction.
struct Mantissa {
  // Views into the cursor's text holding digits only, without the sign, the point or the exponent;
  // `fraction` stays empty when the number has no point.
  std::string_view integer;
  std::string_view fraction;

  // True when every digit is '0', so that a zero with an enormous exponent reads as zero instead
  // of overflowing.
  bool is_zero() const {
    return integer.find_first_not_of('0') == std::string_view::npos &&
           fraction.find_first_not_of('0') == std::string_view::npos;
  }

  // Decimal exponent of the first significant digit of a non-zero number; its sign tells an overflow from
  // an underflow.
  int64_t magnitude(int64_t exponent) const {
    // Example: "120e5" has integer "120", so 3 - 0 - 1 + 5 = 7, matching 1.2e7; "0.0015e-300" has
    // no significant integer digit, its fraction's first non-zero is at 2, so -2 - 1 - 300 = -303.
    const auto in_integer = integer.find_first_not_of('0');
    if (in_integer != std::string_view::npos) {
      return static_cast<int64_t>(integer.size() - in_integer) - 1 + exponent;
    }
    const auto in_fraction = fraction.find_first_not_of('0');
    // An all-zero mantissa has no first significant digit and yields 0.
    if (in_fraction == std::string_view::npos) return 0;
    return -static_cast<int64_t>(in_fraction) - 1 + exponent;
  }
};

}  // namespace

// Maps each SyntaxError to its one fixed text; these texts are what callers see before " at line L
// column C".
std::string_view syntax_error_text(SyntaxError error) {
  switch (error) {
    case SyntaxError::kEofWhileParsingList:
      return "EOF while parsing a list";
    case SyntaxError::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case SyntaxError::kEofWhileParsingString:
      return "EOF while parsing a string";
    case SyntaxError::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case SyntaxError::kExpectedColon:
      return "expected `:`";
    case SyntaxError::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case SyntaxError::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case SyntaxError::kExpectedSomeIdent:
      return "expected ident";
    case SyntaxError::kExpectedSomeValue:
      return "expected value";
    case SyntaxError::kExpectedDoubleQuote:
      return "expected `\"`";
    case SyntaxError::kInvalidEscape:
      return "invalid escape";
    case SyntaxError::kInvalidNumber:
      return "invalid number";
    case SyntaxError::kNumberOutOfRange:
      return "number out of range";
    case SyntaxError::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case SyntaxError::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxError::kKeyMustBeAString:
      return "key must be a string";
    case SyntaxError::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case SyntaxError::kTrailingComma:
      return "trailing comma";
    case SyntaxError::kTrailingCharacters:
      return "trailing characters";
    case SyntaxError::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case SyntaxError::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  // Reached only for a value outside the listed enumerators.
  return "invalid JSON";
}

// Lines are counted by '\n' bytes before the offset, and the column is the count of bytes between
// the line's start and the offset, so multi-byte UTF-8 characters count once per byte.
TextPosition position_of_offset(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) {
    if (before[i] == '\n') ++line;
  }
  return {line, offset - line_start};
}

// --- Cursor basics ---------------------------------------------------------------------------------------

std::optional<char> JsonCursor::peek() const {
  if (index_ < text_.size()) return text_[index_];
  return std::nullopt;
}

// Returns '\0' at the end, which fails every digit, '.', 'e' and sign test made on it, so number
// scanning stops cleanly at the end of the text.
char JsonCursor::peek_or_null() const {
  return index_ < text_.size() ? text_[index_] : '\0';
}

// Consumes the byte it returns, so an error raised right after it names that byte.
std::optional<char> JsonCursor::next_char() {
  if (index_ < text_.size()) return text_[index_++];
  return std::nullopt;
}

std::optional<char> JsonCursor::skip_whitespace() {
  while (index_ < text_.size() && is_whitespace(text_[index_])) ++index_;
  return peek();
}

// The place is index_, the number of bytes consumed, so on the first line after "ab" the column is
// 2 and names 'b'.
Error JsonCursor::error_text(std::string_view text) const {
  const TextPosition at = position_of_offset(text_, index_);
  return Error{std::string(text) + " at line " + std::to_string(at.line) + " column " +
               std::to_string(at.column)};
}

// Example: in "[1 2]" the cursor peeks at '2' with index_ 3, so the error reads column 4.
Error JsonCursor::peek_error(SyntaxError code) const {
  // The byte looked at counts as read, so the place is the byte itself (or the end of the text).
  const std::size_t offset = index_ < text_.size() ? index_ + 1 : text_.size();
  const TextPosition at = position_of_offset(text_, offset);
  return Error{std::string(syntax_error_text(code)) + " at line " + std::to_string(at.line) + " column " +
               std::to_string(at.column)};
}

// Each byte is consumed before it is compared, so "nulx" fails with "expected ident" at the 'x',
// while "nul" at the end of the text fails with "EOF while parsing a value".
Result<void> JsonCursor::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const auto c = next_char();
    if (!c) return std::unexpected(error(SyntaxError::kEofWhileParsingValue));
    if (*c != expected) return std::unexpected(error(SyntaxError::kExpectedSomeIdent));
  }
  return {};
}

// remaining_depth_ starts at kNestingLimit and is decremented before the test, so the 128th nested
// bracket brings it to 0 and fails; peek_error names that bracket.
Result<void> JsonCursor::enter_nesting() {
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(SyntaxError::kRecursionLimitExceeded));
  return {};
}

// Any byte other than whitespace after the top-level value fails, named at that byte.
Result<void> JsonCursor::end() {
  if (skip_whitespace()) return std::unexpected(peek_error(SyntaxError::kTrailingCharacters));
  return {};
}

// --- Values ----------------------------------------------------------------------------------------------

Result<json> JsonCursor::read_value() {
  // The first byte after whitespace picks the kind of value; literals consume their first letter
  // here and parse_ident checks the rest.
  const auto peeked = skip_whitespace();
  if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingValue));
  switch (*peeked) {
    case 'n':
      eat();
      TRY(parse_ident("ull"));
      return json(nullptr);
    case 't':
      eat();
      TRY(parse_ident("rue"));
      return json(true);
    case 'f':
      eat();
      TRY(parse_ident("alse"));
      return json(false);
    // The minus is consumed here; read_number(false) relies on that to find the number's start one
    // byte back.
    case '-':
      eat();
      return read_number(false);
    case '"':
      eat();
      return json(TRY(read_string_body()));
    // Brackets are left unconsumed so read_array and read_object can check the nesting limit first
    // and name the bracket in the error.
    case '[':
      return read_array();
    case '{':
      return read_object();
    default:
      // A leading digit stays unconsumed; read_number(true) starts at it.
      if (is_digit(*peeked)) return read_number(true);
      return std::unexpected(peek_error(SyntaxError::kExpectedSomeValue));
  }
}

Result<json> JsonCursor::read_array() {
  // The nesting check comes before the `[` is eaten so a limit error names the bracket itself.
  TRY(enter_nesting());
  eat();
  json array = json::array();
  bool first = true;
  while (TRY(next_element(first))) array.push_back(TRY(read_value()));
  // Restores the depth taken by enter_nesting, so sibling arrays don't add up against the limit.
  leave_nesting();
  eat();  // the `]` that next_element stopped at
  return array;
}

Result<json> JsonCursor::read_object() {
  TRY(enter_nesting());
  eat();
  json object = json::object();
  // Writing into the underlying map directly lets a repeated key simply overwrite the earlier
  // value.
  auto& members = object.get_ref<json::object_t&>();
  bool first = true;
  for (;;) {
    std::optional<std::string> key = TRY(next_key(first));
    if (!key) break;
    TRY(object_colon());
    json value = TRY(read_value());
    // A repeated key keeps the value that came last.
    members[std::move(*key)] = std::move(value);
  }
  leave_nesting();
  eat();  // the `}` that next_key stopped at
  return object;
}

// `first` decides whether a comma must come before the element. Example: "[1,]" eats the comma,
// then finds `]` and fails with "trailing comma" at it; "[1 2]" fails with "expected `,` or `]`"
// at the '2'.
Result<bool> JsonCursor::next_element(bool& first) {
  auto peeked = skip_whitespace();
  if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingList));
  if (*peeked == ']') return false;
  if (!first) {
    if (*peeked != ',') return std::unexpected(peek_error(SyntaxError::kExpectedListCommaOrEnd));
    eat();
    peeked = skip_whitespace();
    // The end of the text right after a comma is "EOF while parsing a value", not "EOF while
    // parsing a list".
    if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingValue));
    if (*peeked == ']') return std::unexpected(peek_error(SyntaxError::kTrailingComma));
  }
  first = false;
  return true;
}

Result<std::optional<std::string>> JsonCursor::next_key(bool& first) {
  auto peeked = skip_whitespace();
  if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingObject));
  if (*peeked == '}') return std::optional<std::string>();
  if (!first) {
    if (*peeked != ',') return std::unexpected(peek_error(SyntaxError::kExpectedObjectCommaOrEnd));
    eat();
    peeked = skip_whitespace();
    if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingValue));
    if (*peeked == '}') return std::unexpected(peek_error(SyntaxError::kTrailingComma));
  }
  first = false;
  // The key test comes after the comma handling, so both "{1:2}" and "{\"a\":1,2:3}" fail with
  // "key must be a string" at the offending byte.
  if (*peeked != '"') return std::unexpected(peek_error(SyntaxError::kKeyMustBeAString));
  eat();
  return std::optional<std::string>(TRY(read_string_body()));
}

Result<void> JsonCursor::object_colon() {
  const auto peeked = skip_whitespace();
  if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingObject));
  if (*peeked != ':') return std::unexpected(peek_error(SyntaxError::kExpectedColon));
  eat();
  return {};
}

// For readers of fixed records: a value of another kind gives an invalid-type error instead of a
// syntax error, but an end of text is still "EOF while parsing a value".
Result<std::string> JsonCursor::read_string_value(std::string_view expected) {
  const auto peeked = skip_whitespace();
  if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingValue));
  if (*peeked != '"') return std::unexpected(invalid_type(expected));
  eat();
  return read_string_body();
}

Error JsonCursor::invalid_type(std::string_view expected) {
  json found;
  // At the end of the text peek_or_null yields '\0', which falls to the default and gives
  // "expected value".
  switch (peek_or_null()) {
    case 'n':
    case 't':
    case 'f':
    case '-':
    case '"': {
      // The scalar is read whole, so a malformed one reports its own syntax error, and the
      // invalid-type error is placed after the scalar.
      auto value = read_value();
      if (!value) return value.error();
      found = std::move(*value);
      break;
    }
    // Containers are not read; only their kind is described, and the cursor stays in front of the
    // bracket.
    case '[':
      found = json::array();
      break;
    case '{':
      found = json::object();
      break;
    default: {
      if (!is_digit(peek_or_null())) return peek_error(SyntaxError::kExpectedSomeValue);
      auto value = read_number(true);
      if (!value) return value.error();
      found = std::move(*value);
    }
  }
  return error_text("invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

// --- Numbers ---------------------------------------------------------------------------------------------

Result<json> JsonCursor::read_number(bool positive) {
  // The cursor stands on the first digit, or just after the minus sign.
  const std::size_t start = positive ? index_ : index_ - 1;
  // digits_start skips the sign; `start` keeps it for the text handed to the double parser.
  const std::size_t digits_start = index_;
  const auto first = next_char();
  // A lone "-" at the end of the text fails here.
  if (!first) return std::unexpected(error(SyntaxError::kEofWhileParsingValue));
  // Example: "01" fails with "invalid number" at the '1'.
  if (*first == '0') {
    // There can be only one leading zero.
    if (is_digit(peek_or_null())) return std::unexpected(peek_error(SyntaxError::kInvalidNumber));
  } else if (is_digit(*first)) {
    while (is_digit(peek_or_null())) eat();
  } else {
    // Example: "-x" consumes the 'x' and fails there.
    return std::unexpected(error(SyntaxError::kInvalidNumber));
  }
  const std::size_t integer_end = index_;

  Mantissa mantissa{text_.substr(digits_start, integer_end - digits_start), {}};
  bool is_float = false;
  if (peek_or_null() == '.') {
    eat();
    // A point needs at least one digit after it: "1." at the end is an EOF error, "1.x" an invalid
    // number at the 'x'.
    if (!is_digit(peek_or_null())) {
      return std::unexpected(
          peek_error(peek() ? SyntaxError::kInvalidNumber : SyntaxError::kEofWhileParsingValue));
    }
    const std::size_t fraction_start = index_;
    while (is_digit(peek_or_null())) eat();
    mantissa.fraction = text_.substr(fraction_start, index_ - fraction_start);
    is_float = true;
  }

  int64_t exponent = 0;
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    bool exponent_positive = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      exponent_positive = false;
    }
    const auto digit = next_char();
    if (!digit) return std::unexpected(error(SyntaxError::kEofWhileParsingValue));
    if (!is_digit(*digit)) return std::unexpected(error(SyntaxError::kInvalidNumber));
    // The exponent's digits accumulate in 32 bits; a sign, if any, has been consumed already.
    int32_t value = *digit - '0';
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    while (is_digit(peek_or_null())) {
      const int32_t next = peek_or_null() - '0';
      eat();
      // value > (kMax - next) / 10 means value * 10 + next would pass INT32_MAX. Example:
      // 214748364 with next 8 gives (2147483647 - 8) / 10 = 214748363, so it overflows, while next
      // 7 still fits as 2147483647.
      if (value > (kMax - next) / 10) {
        // An exponent past 32 bits: an overflow for any non-zero mantissa, zero for a shrinking one.
        if (!mantissa.is_zero() && exponent_positive)
          return std::unexpected(error(SyntaxError::kNumberOutOfRange));
        while (is_digit(peek_or_null())) eat();
        // A negative exponent or a zero mantissa lets the number be zero; the rest of the exponent
        // digits are consumed and the sign of the mantissa is kept.
        return json(positive ? 0.0 : -0.0);
      }
      value = value * 10 + next;
    }
    exponent = exponent_positive ? value : -static_cast<int64_t>(value);
    is_float = true;
  }

  // Only numbers with neither fraction nor exponent are tried as 64-bit integers.
  if (!is_float) {
    uint64_t magnitude_value = 0;
    const char* digits_begin = text_.data() + digits_start;
    const char* digits_end = text_.data() + integer_end;
    // from_chars fails past UINT64_MAX, which sends the number on to the double path.
    const auto parsed = std::from_chars(digits_begin, digits_end, magnitude_value);
    if (parsed.ec == std::errc() && parsed.ptr == digits_end) {
      if (positive) return json(magnitude_value);
      // "-0" is a double, so that it keeps its sign.
      if (magnitude_value == 0) return json(-0.0);
      // 2^63 is the magnitude of INT64_MIN, the largest that fits as a negative integer.
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      if (magnitude_value <= kMinMagnitude) {
        // Negating magnitude - 1 and then subtracting 1 reaches INT64_MIN for 2^63 without
        // overflowing a signed value: -(2^63 - 1) - 1.
        return json(static_cast<int64_t>(-static_cast<int64_t>(magnitude_value - 1) - 1));
      }
    }
    // Whole numbers beyond 64 bits fall through to a double.
  }

  double value = 0;
  // The whole span from `start`, sign included, goes to the double parser.
  const std::string_view number = text_.substr(start, index_ - start);
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Mantissa::magnitude tells overflow from underflow. Example: "1e400" has magnitude 400 and
    // fails; "1e-400" has -400 and becomes a signed zero.
    if (mantissa.magnitude(exponent) >= 0) {
      return std::unexpected(error(SyntaxError::kNumberOutOfRange));
    }
    return json(positive ? 0.0 : -0.0);
  }
  if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) {
    return std::unexpected(error(SyntaxError::kInvalidNumber));
  }
  return json(value);
}

// --- Strings ---------------------------------------------------------------------------------------------

Result<std::string> JsonCursor::read_string_body() {
  // The opening quote is consumed. Runs without escapes are copied whole.
  std::string out;
  // run_start marks the beginning of the current span without escapes, copied in one append when
  // the span ends.
  std::size_t run_start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      // Bytes from 0x80 up pass unchanged; read_json has checked the whole text for UTF-8 before
      // any parsing.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return std::unexpected(error(SyntaxError::kEofWhileParsingString));
    out.append(text_.substr(run_start, index_ - run_start));
    // The stopping byte is consumed, so a control-character error names the byte itself.
    const char c = text_[index_++];
    if (c == '"') return out;
    if (c != '\\') return std::unexpected(error(SyntaxError::kControlCharacterWhileParsingString));
    TRY(read_escape(out));
    // After an escape a new run starts at the byte following it.
    run_start = index_;
  }
}

// The escape's letter is consumed first, so an unknown one is reported at that letter.
Result<void> JsonCursor::read_escape(std::string& out) {
  const auto c = next_char();
  if (!c) return std::unexpected(error(SyntaxError::kEofWhileParsingString));
  switch (*c) {
    case '"':
      out.push_back('"');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '/':
      out.push_back('/');
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u':
      return read_unicode_escape(out);
    default:
      return std::unexpected(error(SyntaxError::kInvalidEscape));
  }
  return {};
}

// Returns the four hex digits as a number from 0 to 0xFFFF.
Result<unsigned> JsonCursor::read_hex_escape() {
  // All four digits are taken before any is judged, so a bad one is reported at the fourth.
  if (text_.size() - index_ < 4) {
    // With fewer than four bytes left the cursor moves to the end and the error is an EOF inside
    // the string.
    index_ = text_.size();
    return std::unexpected(error(SyntaxError::kEofWhileParsingString));
  }
  unsigned value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[index_ + static_cast<std::size_t>(i)]);
    valid = valid && digit >= 0;
    value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
  }
  index_ += 4;
  if (!valid) return std::unexpected(error(SyntaxError::kInvalidEscape));
  return value;
}

Result<void> JsonCursor::read_unicode_escape(std::string& out) {
  const unsigned n1 = TRY(read_hex_escape());
  // A trailing surrogate may not start a pair.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF)
    return std::unexpected(error(SyntaxError::kLoneLeadingSurrogateInHexEscape));
  // A code point outside the surrogate range is complete on its own and is written as UTF-8.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, static_cast<char32_t>(n1));
    return {};
  }
  // A leading surrogate must be followed at once by an escaped trailing one.
  for (const char expected : {'\\', 'u'}) {
    // Peeked, then eaten, so an error names the byte that isn't the expected `\` or `u`.
    const auto c = peek();
    if (!c) return std::unexpected(error(SyntaxError::kEofWhileParsingString));
    eat();
    if (*c != expected) return std::unexpected(error(SyntaxError::kUnexpectedEndOfHexEscape));
  }
  const unsigned n2 = TRY(read_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF)
    return std::unexpected(error(SyntaxError::kLoneLeadingSurrogateInHexEscape));
  // Example: 0xD83D and 0xDE00 give (0x3D << 10) | 0x200 = 0xF600, plus 0x10000 is U+1F600.
  append_utf8(out, static_cast<char32_t>((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000));
  return {};
}

// --- Skipping --------------------------------------------------------------------------------------------

Result<void> JsonCursor::skip_value() {
  // Iterative, with the open brackets on a stack of our own, so any depth is safe to skip.
  std::string open;
  // `enclosing` is the bracket whose current value is being read; `open` holds the brackets around
  // it, innermost last.
  std::optional<char> enclosing;
  for (;;) {
    const auto peeked = skip_whitespace();
    if (!peeked) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingValue));
    std::optional<char> opened;
    switch (*peeked) {
      case 'n':
        eat();
        TRY(parse_ident("ull"));
        break;
      case 't':
        eat();
        TRY(parse_ident("rue"));
        break;
      case 'f':
        eat();
        TRY(parse_ident("alse"));
        break;
      case '-':
        eat();
        TRY(skip_integer());
        break;
      case '"':
        eat();
        TRY(skip_string());
        break;
      case '[':
      case '{':
        // Opening a bracket pushes the one it sits in onto the stack, and the new bracket becomes
        // the frame.
        if (enclosing) open.push_back(*enclosing);
        enclosing.reset();
        eat();
        opened = *peeked;
        break;
      default:
        if (!is_digit(*peeked)) return std::unexpected(peek_error(SyntaxError::kExpectedSomeValue));
        TRY(skip_integer());
    }

    bool accept_comma;
    char frame;
    if (opened) {
      // Right after an opening bracket no comma is allowed: the next byte is either the closing
      // bracket or the first element.
      accept_comma = false;
      frame = *opened;
    } else if (enclosing) {
      accept_comma = true;
      frame = *enclosing;
      enclosing.reset();
    } else if (!open.empty()) {
      accept_comma = true;
      frame = open.back();
      open.pop_back();
    } else {
      // A scalar with no bracket around it is the whole value.
      return {};
    }

    // Close every bracket that ends here; stop at a comma or at the start of the next value.
    for (;;) {
      const auto next = skip_whitespace();
      if (!next) {
        return std::unexpected(peek_error(frame == '[' ? SyntaxError::kEofWhileParsingList
                                                       : SyntaxError::kEofWhileParsingObject));
      }
      // A comma is only taken after a finished value, so "[,1]" or "[1,,2]" leaves the comma to be
      // read as a value and fails as "expected value".
      if (*next == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (*next == ']' && frame == '[') || (*next == '}' && frame == '{');
      if (!closes) {
        // Right after an opening bracket, anything but its closing bracket is the first element;
        // breaking out lets the outer loop read it.
        if (!accept_comma) break;
        return std::unexpected(peek_error(frame == '[' ? SyntaxError::kExpectedListCommaOrEnd
                                                       : SyntaxError::kExpectedObjectCommaOrEnd));
      }
      eat();
      // Closing the outermost bracket ends the skip, leaving the cursor just past it.
      if (open.empty()) return {};
      frame = open.back();
      open.pop_back();
      // Closing a bracket completes a value of the frame around it, so a comma becomes acceptable
      // there.
      accept_comma = true;
    }

    // In an object the next value is preceded by a key and a colon, checked here with the same
    // errors as next_key and object_colon.
    if (frame == '{') {
      auto next = skip_whitespace();
      if (!next) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingObject));
      if (*next != '"') return std::unexpected(peek_error(SyntaxError::kKeyMustBeAString));
      eat();
      TRY(skip_string());
      next = skip_whitespace();
      if (!next) return std::unexpected(peek_error(SyntaxError::kEofWhileParsingObject));
      if (*next != ':') return std::unexpected(peek_error(SyntaxError::kExpectedColon));
      eat();
    }
    // The frame becomes `enclosing` again so that, after the value, the closing loop continues in
    // it.
    enclosing = frame;
  }
}

// Skips a whole number, fraction and exponent included, with the cursor on its first digit or just
// past a minus; nothing is converted, so no range is checked.
Result<void> JsonCursor::skip_integer() {
  const char first = peek_or_null();
  // The first byte is consumed when there is one, so errors about it name that byte.
  if (index_ < text_.size()) eat();
  if (first == '0') {
    if (is_digit(peek_or_null())) return std::unexpected(peek_error(SyntaxError::kInvalidNumber));
  } else if (is_digit(first)) {
    while (is_digit(peek_or_null())) eat();
  } else {
    return std::unexpected(error(SyntaxError::kInvalidNumber));
  }
  if (peek_or_null() == '.') {
    eat();
    // Unlike read_number, a point at the end of the text gives "invalid number", not an EOF error.
    if (!is_digit(peek_or_null())) return std::unexpected(peek_error(SyntaxError::kInvalidNumber));
    while (is_digit(peek_or_null())) eat();
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') return skip_exponent();
  return {};
}

// Eats the 'e', an optional sign and at least one digit; the exponent's size is never checked.
Result<void> JsonCursor::skip_exponent() {
  eat();
  if (peek_or_null() == '+' || peek_or_null() == '-') eat();
  const char first = peek_or_null();
  if (index_ < text_.size()) eat();
  if (!is_digit(first)) return std::unexpected(error(SyntaxError::kInvalidNumber));
  while (is_digit(peek_or_null())) eat();
  return {};
}

Result<void> JsonCursor::skip_string() {
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return std::unexpected(error(SyntaxError::kEofWhileParsingString));
    // The byte is inspected before it is consumed, unlike read_string_body.
    const char c = text_[index_];
    if (c == '"') {
      eat();
      return {};
    }
    // A control character is reported in front of itself here, not after it as when reading.
    if (c != '\\') return std::unexpected(error(SyntaxError::kControlCharacterWhileParsingString));
    eat();
    const auto escaped = next_char();
    if (!escaped) return std::unexpected(error(SyntaxError::kEofWhileParsingString));
    switch (*escaped) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        // The four hex digits are checked only; surrogates are not paired or combined.
        TRY(read_hex_escape());
        break;
      default:
        return std::unexpected(error(SyntaxError::kInvalidEscape));
    }
  }
}

// --- Whole texts -----------------------------------------------------------------------------------------

Result<json> read_json(std::string_view text) {
  // Validity is checked over the whole text before parsing, and its error carries no line or
  // column.
  if (!is_valid_utf8(text)) return fail(std::string(kInvalidUtf8Text));
  JsonCursor cursor(text);
  json value = TRY(cursor.read_value());
  // A value followed by anything but whitespace fails as trailing characters.
  TRY(cursor.end());
  return value;
}

}  // namespace orvane::json
