#pragma once
// The credential mask for untrusted text: test names and failure output read
// from reports and CI logs, commit subjects, cell entries, overlay edge notes.
// Such text can carry credentials that leaked into a log; before it is stored
// every credential recognised here becomes "***".
//
// Recognition is deliberately narrow (private-key blocks, URL passwords,
// well-known service key prefixes, web tokens, Authorization credentials and
// values assigned to secret-looking names) so that ordinary text survives;
// and the mask is shaped so that redacting an output again finds nothing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "code-domain/src/naming/secret_names.h"

namespace tarv_code_domain::snapshots {

// What every masked credential reads, whatever its length.
inline constexpr std::string_view kMask = "***";

struct Redaction {
  std::string text;
  // Masks written; 0 means `text` equals the input byte for byte.
  size_t count = 0;
};

// Pure and stateless; any thread may call it. Cuts fall only on ASCII bytes,
// so UTF-8 characters are never split.
Redaction redact_untrusted(std::string_view text);

// Only the private-key blocks, well-known service keys and web tokens of
// `text` masked: for text whose other shapes have masks of their own (URLs,
// configuration values).
Redaction mask_service_keys(std::string_view text);

// One URL candidate with its user name and password replaced by the mask;
// none when the authority holds no `user:password@`.
std::optional<std::string> mask_userinfo(std::string_view url);

// The shared secret-name test.
using tarv_code_domain::is_secret_name;

// Letters, digits and + - . / = _ ~ (ASCII only).
bool is_credential_byte(unsigned char b);
// Letters, digits and + / = (ASCII only).
bool is_base64_byte(unsigned char b);

}  // namespace tarv_code_domain::snapshots
