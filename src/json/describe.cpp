// Descriptions of JSON values for type errors: numbers in their shortest form, strings quoted and escaped.
#include "json/describe.h"

#include <cmath>

#include "base/utf8.h"

namespace orvane::json {
namespace {

void append_code_escape(std::string& out, unsigned code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[code_point % 16]);
    code_point /= 16;
  } while (code_point != 0);
  out += "\\u{";
  out += digits;
  out += '}';
}

// The text between quotes: the usual backslash escapes, and every other control character (C0, DEL and
// C1) as \u{hex}, so that nothing invisible reaches an error message.
std::string debug_quoted(std::string_view bytes) {
  const std::string text = is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_code_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, two bytes in UTF-8.
      append_code_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string floating_point(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The writer's form: shortest round-trip digits, ".0" on whole numbers, "1e+100" beyond 15 digits.
  return nlohmann::json(value).dump();
}

}  // namespace

std::string describe_found(const nlohmann::json& found) {
  using Type = nlohmann::json::value_t;
  switch (found.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(found.get<int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(found.get<uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + floating_point(found.get<double>()) + "`";
    case Type::string:
      return "string " + debug_quoted(found.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "value";
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

}  // namespace orvane::json
