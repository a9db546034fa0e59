// The forms in which a peer may echo a text back: as it is; escaped by JSON, percent-encoding
// or HTML character references (every character, some of them, or one escape inside another);
// and base64. Echoing peers write requests back in each form, and `shown_piece` looks for any
// piece of a secret left in a text in any of them, written here apart from the program's own
// redaction so that a test does not check the redaction with itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::testing {

struct EchoForm {
  const char* name;
  std::string (*encode)(std::string_view text);
  // Encodes the text whole (base64): no piece of the encoding stands for a piece of the text.
  bool whole = false;
};

// Every form, the text as it is first.
const std::vector<EchoForm>& echo_forms();

// Forms no list of the program names, which only its one rule for quoting a peer's text finds:
// the text split by a line break (CR LF, or a JSON "\n"), every character "\u"-escaped, base64
// wrapped at 64 or 76 columns, base64url, hex in either case, quoted-printable (wrapped at 76
// columns) and percent-encoding of every byte.
const std::vector<EchoForm>& judged_forms();

// `encoded` as a quoted JSON string: written into it as it is where it may stand there (as a
// peer that escaped it for JSON itself writes it), else escaped as a JSON writer escapes text.
std::string as_json_string(const std::string& encoded);

// The pieces `shown_piece` looks for: this many bytes of a secret in a row.
inline constexpr std::size_t kSecretPieceBytes = 8;

// The first piece of `secret` that `text` shows in any form (each form as it is, and written
// into a JSON string besides), as "FORM: PIECE"; empty when it shows none. A piece in base64
// is looked for at each of the three alignments it can have inside a longer encoded text.
std::string shown_piece(std::string_view text, std::string_view secret);

}  // namespace vorda::testing
