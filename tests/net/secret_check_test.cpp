// The one rule for quoting a peer's text: a text that holds a run of eight bytes of a secret
// (a shorter secret whole) in any reading is not quoted. The forms are written by the tests'
// support, apart from the rule's own decoders.
#include "net/secret_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/secret_forms.h"
#include "util/base64.h"

namespace vorda::net {
namespace {

constexpr const char* kToken = "pk/SEC+RET=9f8e7d6c5b4a";

std::string hex(std::string_view s) {
  for (const testing::EchoForm& form : testing::judged_forms())
    if (std::string_view(form.name) == "hex lower case") return form.encode(s);
  ADD_FAILURE() << "no hex form";
  return {};
}

// The token inside a request of some length, `lead` bytes in: base64 of it puts the token's
// bytes at every alignment a group of three can give them.
std::string request_with_token(std::size_t lead) {
  return std::string(lead, 'R') + "POST /api/desktop/register\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\n\r\n{\"desktop_token\":null} and some more of the request";
}

// Every form, of the token alone and of a request that carries it among other text.
TEST(SecretCheck, EveryFormOfTheSecretIsFound) {
  for (const testing::EchoForm& form : testing::judged_forms()) {
    SCOPED_TRACE(form.name);
    for (const std::string& text : {std::string(kToken), request_with_token(0)}) {
      const std::string encoded = form.encode(text);
      EXPECT_TRUE(holds_secret("refused: " + encoded, {kToken})) << encoded;
      EXPECT_TRUE(holds_secret(testing::as_json_string(encoded), {kToken})) << encoded;
      EXPECT_EQ(quotable(encoded, {kToken}), kPeerTextLeftOut);
    }
  }
}

TEST(SecretCheck, AnyPieceAtAnyAlignmentIsFoundAndAPlainTextPasses) {
  const std::string token = kToken;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    bool holds;
  } cases[] = {
      {"as it is", "refused: " + token, {token}, true},
      {"split by JSON \\r\\n and a space", "x " + token.substr(0, 4) + "\\r\\n " + token.substr(4), {token}, true},
      {"\\/ escaped", "pk\\/SEC+RET=9f8e7d6c5b4a", {token}, true},
      {"base64, one byte later", "seen " + encode_base64(request_with_token(1)), {token}, true},
      {"base64, two bytes later", "seen " + encode_base64(request_with_token(2)), {token}, true},
      {"base64 after letters that run into it", "Echoed" + encode_base64(request_with_token(0)), {token}, true},
      {"base64 after one letter that runs into it", "E" + encode_base64(request_with_token(0)), {token}, true},
      {"hex at the odd alignment", "dump: a" + hex(request_with_token(0)), {token}, true},
      {"hex split in lines of 16", "0\n" + hex(token).substr(0, 16) + "\n" + hex(token).substr(16), {token}, true},
      {"eight bytes of it", "it began SEC+RET=9 and went on", {token}, true},
      {"a short secret whole", "your code K7Q2 expired", {"K7Q2"}, true},
      {"a short secret in base64", encode_base64("the code: K7Q2."), {"K7Q2"}, true},
      {"the token of a bearer header", "Bearer " + token, {"Bearer " + token, token}, true},
      // No secret: quoted as before.
      {"a plain refusal", "who are you", {token}, false},
      {"a JSON error", R"({"error":{"message":"The model does not exist.","code":404}})", {token}, false},
      {"seven bytes of it", "it began SEC+RET and went on", {token}, false},
      {"a base64 body of other bytes", encode_base64(std::string(3000, 'Q') + "other"), {token}, false},
      {"a hex dump of other bytes", hex(std::string(500, '\x07') + "other"), {token}, false},
      {"the scheme of a bearer header", "Bearer token missing", {"Bearer tok-1", "tok-1"}, false},
      {"no secrets", "anything at all " + token, {}, false},
      {"an empty secret", "anything at all", {""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holds_secret(c.text, c.secrets), c.holds) << c.text;
    EXPECT_EQ(quotable(c.text, c.secrets), c.holds ? std::string(kPeerTextLeftOut) : c.text);
  }
}

// The whole text is judged, however long, wherever the secret lies in it.
TEST(SecretCheck, ASecretAtTheEndOfALongBodyIsFound) {
  std::string body(300 * 1024, 'a');
  for (std::size_t i = 0; i < body.size(); i += 71) body[i] = ' ';
  EXPECT_FALSE(holds_secret(body, {kToken}));
  EXPECT_TRUE(holds_secret(body + " " + encode_base64(kToken), {kToken}));
  EXPECT_TRUE(holds_secret(body + " " + hex(kToken), {kToken}));
}

}  // namespace
}  // namespace vorda::net
