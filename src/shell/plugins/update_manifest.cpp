// The release manifest that the update endpoints serve.
#include "shell/plugins/update_manifest.h"

#include "json/reader.h"
#include "shell/plugins/http_fetch.h"
#include "shell/plugins/minisign.h"

namespace orvane::shell::plugins {
namespace {

Result<std::optional<std::string>> optional_text(const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  // A missing key and a JSON null both give no text; any other value that is not a string fails,
  // naming the key.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string())
    return fail("Invalid release manifest: \"" + std::string(key) + "\" is not a string");
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> required_text(const nlohmann::json& object, std::string_view key,
                                  std::string_view where) {
  // Built on optional_text, so a null required field is reported as missing, while a number is
  // reported as not a string.
  std::optional<std::string> text = TRY(optional_text(object, key));
  if (!text)
    return fail("Invalid release manifest: " + std::string(where) + " has no \"" + std::string(key) + "\"");
  return std::move(*text);
}

// The signature file's text, whether the manifest holds it as it is or in base64.
Result<std::string> signature_file_text(const std::string& field) {
  // Text that already starts with the signature file's first line is taken as it is; anything else
  // must be base64 whose decoded text starts with that line.
  if (field.starts_with("untrusted comment:")) return field;
  auto decoded = decode_base64(field);
  // A base64 error and decoded text of the wrong form get the same rejection.
  if (!decoded || !decoded->starts_with("untrusted comment:"))
    return fail("Invalid release manifest: the signature is not a minisign signature");
  return std::move(*decoded);
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  auto read = json::read_json(text);
  if (!read) return fail("Invalid release manifest: " + read.error().text);
  nlohmann::json raw = std::move(*read);
  if (!raw.is_object()) return fail("Invalid release manifest: not a JSON object");

  UpdateManifest manifest;
  const std::string version_text = TRY(required_text(raw, "version", "the manifest"));
  std::string_view version_view = version_text;
  // Only one leading "v" is dropped: "v0.12.0" reads as 0.12.0, while the error message still
  // quotes the text as written.
  if (version_view.starts_with('v')) version_view.remove_prefix(1);
  auto version = config::parse_semantic_version(version_view);
  if (!version) return fail("Invalid release manifest: \"" + version_text + "\" is not a semantic version");
  manifest.version = std::move(*version);

  manifest.notes = TRY(optional_text(raw, "notes"));
  manifest.pub_date = TRY(optional_text(raw, "pub_date"));
  // raw is moved into the manifest only after notes and pub_date have been read from it; moving it
  // earlier would leave those lookups with nothing to find.
  manifest.raw = std::move(raw);
  return manifest;
}

Result<ReleaseFile> release_file_for(const UpdateManifest& manifest, std::string_view target) {
  auto platforms = manifest.raw.find("platforms");
  if (platforms == manifest.raw.end() || !platforms->is_object())
    return fail("Invalid release manifest: \"platforms\" is missing or not an object");
  auto platform = platforms->find(target);
  // A missing target is not called invalid: the manifest can be well formed and simply have no
  // release for this system.
  if (platform == platforms->end())
    return fail("The release manifest has no release for " + std::string(target));
  if (!platform->is_object())
    return fail("Invalid release manifest: the release for " + std::string(target) + " is not an object");

  const std::string where = "the release for " + std::string(target);
  ReleaseFile release;
  std::string url = TRY(required_text(*platform, "url", where));
  if (!is_http_url(url)) return fail("Invalid release manifest: the release address is not http or https");
  release.url = std::move(url);
  const std::string signature = TRY(required_text(*platform, "signature", where));
  // The stored signature is the signature file's text, whichever of the two forms the manifest
  // used.
  release.signature = TRY(signature_file_text(signature));
  return release;
}

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            std::string_view target, std::string_view arch) {
  const std::pair<std::string_view, std::string_view> variables[] = {
      {"{{current_version}}", current_version}, {"{{target}}", target}, {"{{arch}}", arch}};
  std::string out;
  // Scans left to right, trying each variable at the current position and otherwise copying one
  // character, so replaced values are never scanned again and an unknown "{{name}}" is kept
  // literally.
  while (!endpoint.empty()) {
    bool replaced = false;
    for (const auto& [name, value] : variables) {
      if (endpoint.starts_with(name)) {
        out += value;
        endpoint.remove_prefix(name.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += endpoint.front();
      endpoint.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace orvane::shell::plugins
