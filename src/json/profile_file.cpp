// Reading a profile file into ProfileFile, with the record's own errors (missing, duplicate and
// wrongly typed fields, wrong length) placed where reading stopped.
#include "json/profile_file.h"

#include <optional>
#include <utility>

#include "base/utf8.h"
#include "json/reader.h"

namespace orvane::json {
namespace {

constexpr std::string_view kRecord = "struct ProfileFile";
constexpr std::string_view kPairRecord = "struct ProfileFile with 2 elements";

Result<ProfileFile> read_members(JsonCursor& cursor) {
  std::optional<std::string> name;
  std::optional<nlohmann::json> config;
  bool first = true;
  for (;;) {
    const std::optional<std::string> key = TRY(cursor.next_key(first));
    if (!key) break;
    const std::string& field = *key;
    if ((field == "name" && name) || (field == "config" && config)) {
      // Reported once the key is read, before its value; whitespace after the key counts as read.
      cursor.skip_whitespace();
      return std::unexpected(cursor.error_text("duplicate field `" + field + "`"));
    }
    TRY(cursor.object_colon());
    if (field == "name") {
      name = TRY(cursor.read_string_value("a string"));
    } else if (field == "config") {
      config = TRY(cursor.read_value());
    } else {
      TRY(cursor.skip_value());
    }
  }
  // Missing fields are reported after the closing brace.
  cursor.eat();
  if (!name) return std::unexpected(cursor.error_text("missing field `name`"));
  if (!config) return std::unexpected(cursor.error_text("missing field `config`"));
  return ProfileFile{std::move(*name), std::move(*config)};
}

Error invalid_length(JsonCursor& cursor, int found) {
  // Reported after the closing bracket that cut the record short.
  cursor.eat();
  return cursor.error_text("invalid length " + std::to_string(found) + ", expected " +
                           std::string(kPairRecord));
}

Result<ProfileFile> read_pair(JsonCursor& cursor) {
  bool first = true;
  if (!TRY(cursor.next_element(first))) return std::unexpected(invalid_length(cursor, 0));
  std::string name = TRY(cursor.read_string_value("a string"));

  if (!TRY(cursor.next_element(first))) return std::unexpected(invalid_length(cursor, 1));
  nlohmann::json config = TRY(cursor.read_value());

  // Exactly two elements: a third is extra text, not a longer record.
  const auto next = cursor.skip_whitespace();
  if (!next) return std::unexpected(cursor.peek_error(SyntaxError::kEofWhileParsingList));
  if (*next == ',') {
    cursor.eat();
    const bool closes = cursor.skip_whitespace() == ']';
    return std::unexpected(
        cursor.peek_error(closes ? SyntaxError::kTrailingComma : SyntaxError::kTrailingCharacters));
  }
  if (*next != ']') return std::unexpected(cursor.peek_error(SyntaxError::kTrailingCharacters));
  cursor.eat();
  return ProfileFile{std::move(name), std::move(config)};
}

}  // namespace

Result<ProfileFile> parse_profile_json(std::string_view text) {
  if (!is_valid_utf8(text)) return fail(std::string(kInvalidUtf8Text));
  JsonCursor cursor(text);
  const auto peeked = cursor.skip_whitespace();
  if (!peeked) return std::unexpected(cursor.peek_error(SyntaxError::kEofWhileParsingValue));
  if (*peeked != '{' && *peeked != '[') return std::unexpected(cursor.invalid_type(kRecord));

  TRY(cursor.enter_nesting());
  cursor.eat();
  ProfileFile record = TRY(*peeked == '{' ? read_members(cursor) : read_pair(cursor));
  cursor.leave_nesting();
  TRY(cursor.end());
  return record;
}

}  // namespace orvane::json
