// Minisign verification against signatures made by the real minisign program.
#include "shell/plugins/minisign.h"

#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace fs = std::filesystem;

namespace orvane::shell::plugins {
namespace {

// Fixture that makes two minisign key pairs and a data file in a temporary directory; key_ is the
// parsed public key of the "release" pair, against which every signature is checked.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when the minisign tool is absent, because every case here needs real
    // signatures.
    if (!test::have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
    auto keys = test::make_minisign_keys(tmp_.path(), "release");
    auto other = test::make_minisign_keys(tmp_.path(), "other");
    // The two pairs get different names, so their key files sit side by side in the same directory
    // without clashing.
    ASSERT_TRUE(keys && other);
    keys_ = *keys;
    other_keys_ = *other;
    file_ = tmp_.path() / "orvane-0.12.0.bin";
    // The two-argument string constructor keeps the embedded NUL, so the signed data ends in a
    // zero byte and a 0xff byte that text handling would lose.
    content_ = std::string(100000, 'o') + std::string("\0\xff", 2);
    test::write_bytes(file_, content_);
    key_ = load_key(keys_);
  }

  // EXPECT instead of ASSERT because ASSERT_* cannot be used in a function returning a value; on
  // failure an empty key is returned so the test goes on and fails later.
  static MinisignPublicKey load_key(const test::MinisignKeys& keys) {
    auto key = parse_minisign_public_key(test::read_bytes(keys.public_key));
    EXPECT_TRUE(key) << key.error().text;
    return key.value_or(MinisignPublicKey{});
  }

  test::TempDir tmp_{"orvane-plugins"};
  test::MinisignKeys keys_;
  test::MinisignKeys other_keys_;
  fs::path file_;
  std::string content_;
  MinisignPublicKey key_;
};

TEST_F(MinisignTest, BothSignatureFormsVerify) {
  // Each pass signs afresh; a signature made without legacy mode must parse as prehashed, and a
  // legacy one as not prehashed.
  for (bool legacy : {false, true}) {
    auto signature = test::minisign_sign(keys_, file_, legacy);
    ASSERT_TRUE(signature);
    auto parsed = parse_minisign_signature(*signature);
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(parsed->prehashed, !legacy);
    auto verified = verify_minisign(content_, *signature, key_);
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error().text;
  }
}

TEST_F(MinisignTest, OneChangedByteIsRefused) {
  for (bool legacy : {false, true}) {
    auto signature = test::minisign_sign(keys_, file_, legacy);
    ASSERT_TRUE(signature);
    std::string changed = content_;
    // Flips the lowest bit of one byte inside the run of 'o's; every other byte is unchanged.
    changed[5000] ^= 0x01;
    auto verified = verify_minisign(changed, *signature, key_);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text,
              "Signature verification failed: the downloaded file does not match its signature");
  }
}

TEST_F(MinisignTest, AnotherKeyIsRefused) {
  // The file is signed with the other pair, and the error must name both key ids, the one found
  // and the one expected.
  auto signature = test::minisign_sign(other_keys_, file_);
  ASSERT_TRUE(signature);
  auto verified = verify_minisign(content_, *signature, key_);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text, "Signature verification failed: the update was signed with key " +
                                       key_id_text(load_key(other_keys_).key_id) +
                                       ", not with the update key " + key_id_text(key_.key_id));

  // A key that claims the right id but isn't the right key gets no further either.
  MinisignPublicKey impostor = load_key(other_keys_);
  // The impostor has the expected id but the other pair's key bytes, so verification must rest on
  // the key itself and not on the id.
  impostor.key_id = key_.key_id;
  auto own = test::minisign_sign(keys_, file_);
  ASSERT_TRUE(own);
  EXPECT_FALSE(verify_minisign(content_, *own, impostor));
}

TEST_F(MinisignTest, ChangedTrustedCommentIsRefused) {
  auto signature = test::minisign_sign(keys_, file_);
  ASSERT_TRUE(signature);
  // The line after the signature, not the untrusted comment that also ends in "trusted comment: ".
  const std::size_t at = signature->find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
  // Adding text changes what the global signature covers while the file signature still matches,
  // so the error must point at the trusted comment.
  signature->insert(at, "version 9.9.9 ");
  auto verified = verify_minisign(content_, *signature, key_);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text,
            "Signature verification failed: the trusted comment does not match its signature");
}

TEST_F(MinisignTest, KeyIdMatchesMinisignsOwn) {
  // minisign names the key id in the key file's comment: "minisign public key <ID>".
  const std::string file = test::read_bytes(keys_.public_key);
  // key_id_text must therefore render the id exactly as minisign prints it, in the same byte order
  // and letter case.
  EXPECT_NE(file.find("minisign public key " + key_id_text(key_.key_id)), std::string::npos) << file;
}

TEST_F(MinisignTest, PublicKeyInEveryForm) {
  const std::string file = test::read_bytes(keys_.public_key);
  // A minisign public key file is a comment line and then the key line: base64 of 2 algorithm
  // bytes, 8 id bytes and 32 key bytes, which is 42 bytes and so exactly 56 characters.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  // The whole file, the bare key line and the base64 of the whole file must all give the same key
  // and id.
  for (const std::string& form : {file, line, encode_base64(file)}) {
    auto key = parse_minisign_public_key(form);
    ASSERT_TRUE(key) << form;
    EXPECT_EQ(key->key, key_.key);
    EXPECT_EQ(key->key_id, key_.key_id);
  }
}

struct BadText {
  const char* name;
  std::string text;
  const char* expected;
};

class MalformedSignatures : public ::testing::TestWithParam<BadText> {};

// Each text must be refused with exactly the expected message, so a change in which check fires
// first shows up here.
TEST_P(MalformedSignatures, Refused) {
  auto parsed = parse_minisign_signature(GetParam().text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text, GetParam().expected);
}

// A well-formed "ED" signature line: "ED", 8 key-id bytes, 64 signature bytes, in base64.
const std::string sig_line = encode_base64("ED" + std::string(72, '\x01'));
// A well-formed 64-byte global signature, so each case that uses it is refused for some other
// reason.
const std::string global_line = encode_base64(std::string(64, '\x02'));

// Every case starts from a valid layout and breaks one part of it; the name generator turns each
// name into the test's name, such as Refused/empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedSignatures,
    ::testing::Values(
        BadText{"empty", "", "Invalid update signature: not a minisign signature file"},
        BadText{"no_comment", sig_line + "\n" + sig_line + "\ntrusted comment: x\n" + global_line,
                "Invalid update signature: not a minisign signature file"},
        BadText{"short_line", "untrusted comment: x\nRUQ=\ntrusted comment: x\n" + global_line,
                "Invalid update signature: the signature line is malformed"},
        BadText{"other_algorithm",
                "untrusted comment: x\n" + encode_base64("Ex" + std::string(72, '\x01')) +
                    "\ntrusted comment: x\n" + global_line,
                "Invalid update signature: unknown signature algorithm"},
        BadText{"no_trusted_comment", "untrusted comment: x\n" + sig_line + "\nuntrusted: x\n" + global_line,
                "Invalid update signature: the trusted comment is missing"},
        BadText{"bad_global", "untrusted comment: x\n" + sig_line + "\ntrusted comment: x\n!!!",
                "Invalid update signature: the global signature is malformed"},
        BadText{"trailing_text",
                "untrusted comment: x\n" + sig_line + "\ntrusted comment: x\n" + global_line + "\nmore",
                "Invalid update signature: unexpected text after the signature"}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

// Texts that must never parse as a public key, the empty string among them.
TEST(MinisignKey, GarbageIsRefused) {
  for (const char* text : {"", "not base64", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    auto key = parse_minisign_public_key(text);
    EXPECT_FALSE(key) << text;
  }
}

}  // namespace
}  // namespace orvane::shell::plugins
