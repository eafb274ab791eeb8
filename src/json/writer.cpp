// The JSON writers: our own layout and number spelling around nlohmann's escaping of strings and integers.
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace orvane::json {
namespace {

// Strings normally come from our reader and are valid UTF-8; one built elsewhere (a file name, a process
// name) may not be, and gets U+FFFD for its bad bytes instead of an exception.
constexpr auto kOnBadUtf8 = nlohmann::json::error_handler_t::replace;

// Leaves other than doubles: strings with their escapes, integers, booleans and null.
void append_leaf(std::string& out, const nlohmann::json& value) {
  out += value.dump(-1, ' ', false, kOnBadUtf8);
}

void append_key(std::string& out, const std::string& key) {
  append_leaf(out, nlohmann::json(key));
}

// The shortest digits that read back to the same double, laid out as readers of the runtime configuration
// expect: plain decimals from 1e-5 up to below 1e16 ("100.0", "0.00015", "-0.0"), otherwise one digit
// before the point and a bare exponent ("1e16", "1.5e-7", "1.8446744073709552e19").
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // "-1.2345678901234567e-308" is the longest scientific form there is.
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(result.ptr - buf));
  const size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // "e+19" or "e-07"; the number reader takes a minus but no plus.
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits(1, mantissa.front());
  if (mantissa.size() > 2) digits += mantissa.substr(2);  // past "d."
  const int count = static_cast<int>(digits.size());

  if (exponent >= 16 || exponent < -5) {
    out += digits.front();
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (count <= exponent + 1) {
    out += digits;
    out.append(static_cast<size_t>(exponent + 1 - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exponent + 1));
  }
}

// `indent` < 0 writes no whitespace at all; otherwise members and elements go on lines of their own,
// `indent` spaces deeper per level.
void append_value(std::string& out, const nlohmann::json& value, int indent, int level) {
  const auto line_break = [&](int at_level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * at_level), ' ');
  };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out += ',';
        first = false;
        line_break(level + 1);
        append_key(out, member.key());
        out += indent < 0 ? ":" : ": ";
        append_value(out, member.value(), indent, level + 1);
      }
      line_break(level);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        line_break(level + 1);
        append_value(out, element, indent, level + 1);
      }
      line_break(level);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::number_float:
      append_double(out, value.get<double>());
      return;
    default:
      append_leaf(out, value);
      return;
  }
}

}  // namespace

std::string write_pretty(const nlohmann::json& value) {
  std::string out;
  append_value(out, value, 2, 0);
  return out;
}

std::string write_compact(const nlohmann::json& value) {
  std::string out;
  append_value(out, value, -1, 0);
  return out;
}

}  // namespace orvane::json
