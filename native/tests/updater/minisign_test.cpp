/*
 * Tests signature checking of update packages against key pairs and signatures made by the
 * minisign tool. The local verify helper parses the base64 public key, then the base64 signature
 * file, then checks the file, stopping at the first error. Good signatures in both forms must
 * pass. A changed package byte, another key, a spliced key id, an edited trusted comment, bad
 * base64 and a cut-off file must each fail with a fixed message.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support/temp_dir.h"
#include "updater/fixtures.h"

namespace auro::updater {
namespace {

using test::base64;

// The lines of a signature file, changed one at a time by the cases below.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  // Rebuilds the text line by line with a newline after each line, so text without a final newline
  // gains one; an index past the last line changes nothing.
  std::string out;
  int i = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    const std::string current = text.substr(start, nl - start);
    out += (i == index ? line : current) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
    ++i;
  }
  return out;
}

std::string line_of(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

Status verify(const std::string& pubkey, const std::string& signature_b64,
              const std::filesystem::path& file) {
  auto key = parse_public_key(pubkey);
  if (!key) return fail(key.error());
  auto sig = parse_signature(signature_b64);
  if (!sig) return fail(sig.error());
  return verify_file(file, *sig, *key);
}

// Two independent key pairs in one TempDir, plus a 200003-byte package (200000 'p' and "end")
// written before each test.
class Minisign : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::MinisignKey key{dir.path() / "key"};
  test::MinisignKey other{dir.path() / "other"};
  std::filesystem::path package = dir.path() / "package.tar.gz";

  void SetUp() override { test::write_file(package, std::string(200000, 'p') + "end"); }
};

TEST_F(Minisign, AcceptsGoodSignaturesInBothForms) {
  for (bool legacy : {false, true}) {
    const std::string text = key.sign_text(package, legacy);
    // Only the first two base64 characters of the signature line are compared, which is enough to
    // tell the two forms apart without decoding.
    EXPECT_EQ(line_of(text, 1).substr(0, 2), legacy ? "RW" : "RU") << "Ed is RW..., ED is RU...";
    const auto s = verify(key.pubkey(), base64(text), package);
    EXPECT_TRUE(s) << (legacy ? "legacy: " : "prehashed: ") << s.error();
  }
}

TEST_F(Minisign, RefusesWhatDoesNotProveThePackage) {
  struct Case {
    const char* name;
    std::function<std::string()> signature;  // base64 of a signature file
    const char* error;
  };
  // Each case signs the intact package first and then flips the low bit of byte 1000, so the
  // signature covers the original content.
  const auto changed_byte = [&](bool legacy) {
    return [&, legacy] {
      const std::string sig = key.sign(package, legacy);
      std::string bytes = test::slurp(package);
      bytes[1000] ^= 1;
      test::write_file(package, bytes);
      return sig;
    };
  };
  const Case cases[] = {
      {"one changed package byte (prehashed)", changed_byte(false),
       "the update package's signature does not match it"},
      {"one changed package byte (legacy)", changed_byte(true),
       "the update package's signature does not match it"},
      {"another key", [&] { return other.sign(package); },
       "the update package is signed with another key"},
      {"another key's signature under this key's id",
       [&] {
         // Same id, other key's signature bytes: only the cryptography can tell.
         const std::string mine = key.sign_text(package);
         const std::string theirs = other.sign_text(package);
         std::string sig_line = line_of(theirs, 1);
         std::string my_line = line_of(mine, 1);
         // Bytes 2..9 of the decoded line are the key id: base64 characters 0..11
         // cover bytes 0..8, so splice the decoded forms instead of the text.
         std::vector<unsigned char> a(74), b(74);
         std::size_t la = 0, lb = 0;
         sodium_base642bin(a.data(), a.size(), my_line.data(), my_line.size(), nullptr, &la,
                           nullptr, sodium_base64_VARIANT_ORIGINAL);
         sodium_base642bin(b.data(), b.size(), sig_line.data(), sig_line.size(), nullptr, &lb,
                           nullptr, sodium_base64_VARIANT_ORIGINAL);
         // Copying bytes 2 to 9 gives the other key's signature this key's id, so the id check
         // passes and the signature bytes must be rejected.
         std::copy(a.begin() + 2, a.begin() + 10, b.begin() + 2);
         return base64(replace_line(theirs, 1, base64(std::string(b.begin(), b.end()))));
       },
       "the update package's signature does not match it"},
      {"changed trusted comment",
       [&] {
         const std::string text = key.sign_text(package);
         return base64(replace_line(text, 2, "trusted comment: timestamp:1 file:other"));
       },
       "the update signature's trusted comment has been changed"},
      {"signature file that is not base64", [] { return std::string("not base64 at all!"); },
       "the update signature is not valid base64"},
      {"signature line that is not base64",
       [&] { return base64(replace_line(key.sign_text(package), 1, "RU***")); },
       "the update signature is not valid base64"},
      {"global signature that is not base64",
       [&] { return base64(replace_line(key.sign_text(package), 3, "%%%%")); },
       "the update signature is not valid base64"},
      {"signature file cut after two lines",
       [&] {
         const std::string text = key.sign_text(package);
         // Keeps the first two lines and their newlines, and drops the trusted comment and the
         // global signature.
         return base64(text.substr(0, text.find('\n', text.find('\n') + 1) + 1));
       },
       "the update signature is not a complete minisign signature"},
      {"signature file cut inside its last line",
       [&] {
         const std::string text = key.sign_text(package);
         // 68 of the 88 base64 characters: decodable, but too short.
         return base64(text.substr(0, text.size() - 21));
       },
       "the update signature's trusted comment is not signed"},
      {"empty signature", [] { return std::string(); }, "the update signature is not valid base64"},
  };
  // Cases that change a byte rewrite the package, so each case starts by writing the original
  // back.
  const std::string original = test::slurp(package);
  for (const Case& c : cases) {
    test::write_file(package, original);
    const std::string sig = c.signature();
    const auto s = verify(key.pubkey(), sig, package);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

// A text that is not base64, a key line that decodes too short, and a file with no comment line
// are all refused, while the real key is accepted.
TEST_F(Minisign, RefusesAPublicKeyThatIsNotOne) {
  for (const std::string& bad :
       {std::string("x"), base64("untrusted comment: k\nRWQ=\n"), base64("no comment line\n")}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }
  EXPECT_TRUE(parse_public_key(key.pubkey()));
}

}  // namespace
}  // namespace auro::updater
