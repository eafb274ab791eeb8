// The Windows command-line quoting of the elevated relaunch's arguments.
#include "platform/elevation.h"

namespace orvane::platform {
namespace {

// Quotes one argument so that the C runtime's and CommandLineToArgvW's parsers give it back unchanged:
// backslashes are literal except before a double quote, where they double, and before the closing quote.
void append_quoted(std::string& out, const std::string& arg) {
  out.push_back('"');
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
}

}  // namespace

std::string elevated_parameter_line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    line.push_back(' ');
    if (arg.empty() || arg.find_first_of(" \t\"") != std::string::npos) {
      append_quoted(line, arg);
    } else {
      line += arg;
    }
  }
  return line;
}

}  // namespace orvane::platform
