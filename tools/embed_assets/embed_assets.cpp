// Build-time generator: embeds every file of a directory (the page build) in a C++ source file as one
// brotli stream each, identical files sharing a stream, with the content-security hashes of its scripts.
//
//   embed_assets SOURCE_DIR OUTPUT_CPP SYMBOL
//
// The output defines `const orvane::assets::AssetTable& orvane::assets::embedded::SYMBOL()`.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <brotli/encode.h>

#include "assets/asset_store.h"
#include "assets/script_hash.h"
#include "base/error.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using orvane::fail;
using orvane::Result;

namespace {

struct File {
  std::string key;
  std::size_t stream;  // index into the distinct streams
};

struct Embedded {
  std::vector<File> files;                         // sorted by key
  std::vector<std::vector<std::uint8_t>> streams;  // one per distinct content
  std::vector<std::string> script_hashes;          // in key order
};

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::ranges::all_of(name, [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool is_script(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<std::vector<std::uint8_t>> compress(std::string_view content, const std::string& key) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                             as_bytes(content).data(), &size, out.data())) {
    return fail("brotli could not compress " + key);
  }
  out.resize(size);
  // What the program will do at run time, done once here: a stream that doesn't give back the file fails
  // the build rather than the page.
  const auto round_trip = orvane::assets::decompress_stream(out);
  if (!round_trip || !std::ranges::equal(*round_trip, as_bytes(content))) {
    return fail("brotli stream of " + key + " does not decompress to the file");
  }
  return out;
}

Result<Embedded> embed(const fs::path& source_dir) {
  std::error_code error;
  if (!fs::is_directory(source_dir, error)) {
    return fail("page files directory " + source_dir.string() + " does not exist (build the page first)");
  }
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(source_dir, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    found.emplace_back("/" + it->path().lexically_relative(source_dir).generic_string(), it->path());
  }
  if (error) return fail("cannot list " + source_dir.string() + ": " + error.message());
  if (found.empty()) return fail("page files directory " + source_dir.string() + " holds no files");
  std::ranges::sort(found);

  Embedded embedded;
  std::map<std::string, std::size_t> stream_of_content;
  for (const auto& [key, path] : found) {
    auto content = orvane::platform::read_file(path);
    if (!content) return fail("cannot read " + path.string() + ": " + content.error().text);
    auto [slot, added] = stream_of_content.try_emplace(*content, embedded.streams.size());
    if (added) {
      auto stream = compress(*content, key);
      if (!stream) return std::unexpected(stream.error());
      embedded.streams.push_back(std::move(*stream));
    }
    embedded.files.push_back({key, slot->second});
    if (is_script(key)) embedded.script_hashes.push_back(orvane::assets::script_hash(as_bytes(*content)));
  }
  return embedded;
}

// A C++ string literal of the bytes: printable ASCII as it is, everything else as three-digit octal
// escapes (which, unlike hexadecimal ones, never run on into the next character).
std::string literal(std::span<const std::uint8_t> bytes, std::size_t line_length, std::string_view indent) {
  std::string out;
  std::size_t column = 0;
  out += indent;
  out += '"';
  for (const std::uint8_t byte : bytes) {
    if (column >= line_length) {
      out += "\"\n";
      out += indent;
      out += '"';
      column = 0;
    }
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      out += static_cast<char>(byte);
      column += 1;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
      column += 4;
    }
  }
  out += '"';
  return out;
}

std::string printable(std::string_view text) {
  std::string out(text);
  std::ranges::replace_if(
      out, [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
  return out;
}

std::string generate(const Embedded& embedded, const fs::path& source_dir, std::string_view symbol) {
  std::ostringstream out;
  out << "// Generated by embed_assets from " << printable(source_dir.string()) << ". Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"assets/asset_store.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < embedded.streams.size(); ++i) {
    const auto& stream = embedded.streams[i];
    // One more element than the stream for the literal's terminating zero, which the span leaves out.
    out << "constexpr std::uint8_t stream_" << i << "[" << stream.size() + 1 << "] =\n"
        << literal(stream, 96, "    ") << ";\n\n";
  }
  out << "constexpr orvane::assets::AssetEntry entries[] = {\n";
  for (const File& file : embedded.files) {
    out << "    {" << literal(as_bytes(file.key), 1 << 20, "") << ", std::span(stream_" << file.stream << ", "
        << embedded.streams[file.stream].size() << ")},\n";
  }
  out << "};\n\n";
  if (embedded.script_hashes.empty()) {
    out << "constexpr orvane::assets::AssetTable table{entries, {}};\n\n";
  } else {
    out << "constexpr std::string_view script_hashes[] = {\n";
    for (const std::string& hash : embedded.script_hashes) out << "    \"" << hash << "\",\n";
    out << "};\n\nconstexpr orvane::assets::AssetTable table{entries, script_hashes};\n\n";
  }
  out << "}  // namespace\n\nnamespace orvane::assets::embedded {\n\n"
      << "const AssetTable& " << symbol << "() { return table; }\n\n"
      << "}  // namespace orvane::assets::embedded\n";
  return out.str();
}

Result<void> write_output(const fs::path& output, const std::string& text) {
  std::error_code error;
  fs::create_directories(output.parent_path(), error);
  if (auto written = orvane::platform::write_file_atomic(output, text); !written)
    return fail("cannot write " + output.string() + ": " + written.error().text);
  return {};
}

Result<void> run(const fs::path& source_dir, const fs::path& output, std::string_view symbol) {
  if (!is_identifier(symbol)) return fail("not a C++ identifier: " + std::string(symbol));
  auto embedded = embed(source_dir);
  if (!embedded) return std::unexpected(embedded.error());
  return write_output(output, generate(*embedded, source_dir, symbol));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_assets SOURCE_DIR OUTPUT_CPP SYMBOL\n");
    return 2;
  }
  try {
    if (const auto done = run(argv[1], argv[2], argv[3]); !done) {
      std::fprintf(stderr, "embed_assets: %s\n", done.error().text.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
