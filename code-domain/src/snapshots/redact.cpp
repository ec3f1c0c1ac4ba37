#include "code-domain/src/snapshots/redact.h"

#include <algorithm>
#include <array>

#include "core/src/ascii.h"
#include "core/src/url_mask.h"

namespace tarv_code_domain::snapshots {
namespace {

constexpr size_t npos = std::string_view::npos;

bool is_alpha(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool is_lower(unsigned char b) { return b >= 'a' && b <= 'z'; }
bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
bool is_alnum(unsigned char b) { return is_alpha(b) || is_digit(b); }
bool is_word_byte(unsigned char b) { return is_alnum(b) || b == '_'; }
bool is_token_byte(unsigned char b) { return is_word_byte(b) || b == '-'; }
bool is_scheme_byte(unsigned char b) { return is_alnum(b) || b == '+' || b == '-' || b == '.'; }

bool is_url_end(unsigned char b) {
  return std::string_view("\t\n\f\r \"'(),<>[]`{}").find(static_cast<char>(b)) != npos;
}
bool is_value_end(unsigned char b) {
  return std::string_view("\t\n\f\r \"&'),;<>]`}").find(static_cast<char>(b)) != npos;
}
bool is_quote(unsigned char b) { return b == '"' || b == '\'' || b == '`'; }

unsigned char at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// End of the run of bytes in `cls` starting at `i`.
template <typename Pred>
size_t run_end(std::string_view s, size_t i, Pred cls) {
  while (i < s.size() && cls(at(s, i))) ++i;
  return i;
}

// ASCII case-insensitive comparison of `s` at `i` with a lowercase `word`.
bool starts_with_folded(std::string_view s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    unsigned char c = at(s, i + k);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(word[k])) return false;
  }
  return true;
}

// Prefixes by which widely used services mark their keys and tokens, with
// the shortest tail that makes a real key; tried in this order.
struct ServicePrefix {
  std::string_view prefix;
  size_t min_tail;
};
constexpr std::array<ServicePrefix, 24> kServicePrefixes{{
    {"sk_live_", 8},     {"sk_test_", 8}, {"pk_live_", 8}, {"rk_live_", 8},  // payment keys
    {"shpat_", 16},                                                          // shop admin token
    {"ghp_", 20},        {"gho_", 20},    {"ghu_", 20},    {"ghs_", 20},    {"ghr_", 20},  // code hosting
    {"github_pat_", 20},                                                     // fine-grained token
    {"glpat-", 16},                                                          // code hosting
    {"xoxb-", 10},       {"xoxp-", 10},   {"xoxa-", 10},   {"xoxr-", 10},   {"xoxs-", 10},
    {"xoxe-", 10},                                                           // chat bots and users
    {"sk-", 20},                                                             // model APIs
    {"AIza", 30},                                                            // cloud API key
    {"npm_", 30},                                                            // package registry
    {"pypi-", 30},                                                           // package registry
    {"AKIA", 16},        {"ASIA", 16},                                       // cloud access key ids
}};

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

// Drops from `out`, the last first, each begin boundary at or after `from`
// whose label has no closing dashes in `out`, with the text after it; stops
// at one whose label has them.
void drop_unclosed_boundaries(std::string& out, size_t from) {
  while (true) {
    const size_t open = std::string_view(out).substr(from).rfind(kBegin);
    if (open == npos || out.find(kDashes, from + open + kBegin.size()) != npos) return;
    out.resize(from + open);
  }
}

// Pass 1: private-key blocks, from the begin boundary through the end
// boundary (or to the end of the text when the block never closes).
size_t mask_private_keys(std::string_view s, std::string& out) {
  static constexpr std::string_view kEnd = "-----END ";
  static constexpr std::string_view kLabelEnd = "PRIVATE KEY";
  size_t count = 0;
  size_t pos = 0;
  size_t since_mask = out.size();  // where `out` holds text copied since the last mask
  while (true) {
    size_t begin = s.find(kBegin, pos);
    if (begin == npos) {
      out.append(s.substr(pos));
      return count;
    }
    size_t label_start = begin + kBegin.size();
    size_t close = s.find(kDashes, label_start);
    if (close != npos) {
      std::string_view label = s.substr(label_start, close - label_start);
      if (label.size() >= kLabelEnd.size() && label.ends_with(kLabelEnd)) {
        out.append(s.substr(pos, begin - pos));
        size_t end = s.find(kEnd, close + kDashes.size());
        size_t end_close = end == npos ? npos : s.find(kDashes, end + kEnd.size());
        const size_t after = end_close == npos ? npos : end_close + kDashes.size();
        // A begin boundary copied before whose label's closing dashes run
        // into this one (`-----BEGIN x-----BEGIN RSA PRIVATE KEY-----`) has
        // no end in the output but the mask and the text behind the block.
        // When that text ends in the private-key words before its next
        // dashes (or those may open another block), the output read again
        // would mask it: it goes into the mask now, and so does one before
        // it whose label then ends alike.
        if (after != npos) {
          const size_t next = s.find(kDashes, after);
          if (next != npos && (s.substr(after, next - after).ends_with(kLabelEnd) ||
                               s.substr(next, kBegin.size() + 4).find(kBegin) != npos)) {
            drop_unclosed_boundaries(out, since_mask);
          }
        }
        out.append(kMask);
        since_mask = out.size();
        ++count;
        if (after == npos) return count;
        pos = after;
        continue;
      }
    }
    out.append(s.substr(pos, label_start - pos));
    pos = label_start;
  }
}

// The "://" of a URL inside a JSON string that escapes its slashes.
constexpr std::string_view kEscapedSep = ":\\/\\/";

// A password may hold a ',' (`https://u:pa,ss@host`), which otherwise ends
// a URL in a list. When the URL read up to `end` (a ',') holds a ':' but no
// '@', and the text read on over commas reaches an '@' before a '/', '?' or
// '#': the end of the URL behind that '@' (`unmasked_userinfo_end` then
// decides whether it is user information); else `end`. The look-ahead stops
// at '/', so it never passes the next "://".
size_t comma_password_end(std::string_view s, size_t auth, size_t end) {
  std::string_view head = s.substr(auth, end - auth);
  if (head.find('@') != npos || head.find(':') == npos) return end;
  size_t stop = run_end(s, end, [](unsigned char b) {
    return (b == ',' || !is_url_end(b)) && b != '/' && b != '?' && b != '#';
  });
  size_t at_sign = s.substr(end, stop - end).rfind('@');
  if (at_sign == npos) return end;
  return run_end(s, end + at_sign, [](unsigned char b) { return !is_url_end(b); });
}

// The offset in `rest` (a URL's text after its "://") of the '@' that ends
// its user information; none when it has none or it was masked before.
std::optional<size_t> unmasked_userinfo_end(std::string_view rest) {
  std::optional<size_t> at_sign = tarv_core::url_userinfo_end(rest);
  // A user name alone is masked too: in a clone URL it is the token
  // (`https://ghp_…@github.com/…`).
  if (!at_sign || rest.substr(0, *at_sign) == kMask) return std::nullopt;
  return at_sign;
}

// Pass 2: `user:password@` and `token@` in URLs.
size_t mask_urls(std::string_view s, std::string& out) {
  size_t count = 0;
  size_t copied = 0;  // end of the last masked user information
  // The next "://" and the next ":\/\/", each searched again only once it
  // was read, so that either form read many times beside none of the other
  // is still one pass.
  size_t plain = s.find("://");
  size_t escaped = s.find(kEscapedSep);
  while (true) {
    const size_t sep = std::min(plain, escaped);
    if (sep == npos) {
      out.append(s.substr(copied));
      return count;
    }
    const size_t auth = sep + (escaped < plain ? kEscapedSep.size() : 3);
    if (escaped < plain) {
      escaped = s.find(kEscapedSep, auth);
    } else {
      plain = s.find("://", auth);
    }
    // A URL read ends before the next one's "://" (`?next=redis://u:p@h`
    // masks that inner URL too), which also keeps every byte read once.
    const std::string_view upto = s.substr(0, std::min(plain, escaped));
    size_t start = sep;
    while (start > copied && is_scheme_byte(at(s, start - 1))) --start;
    while (start < sep && !is_alpha(at(s, start))) ++start;
    if (start == sep) continue;
    size_t end = run_end(upto, auth, [](unsigned char b) { return !is_url_end(b); });
    if (end < upto.size() && s[end] == ',') end = comma_password_end(upto, auth, end);
    if (std::optional<size_t> at_sign = unmasked_userinfo_end(s.substr(auth, end - auth))) {
      out.append(s.substr(copied, auth - copied));
      out.append(kMask);
      ++count;
      copied = auth + *at_sign;
    }
  }
}

// Rule 1 of pass 3: the end of a service-prefixed key at `i`, or npos.
size_t service_key_end(std::string_view s, size_t i) {
  for (const ServicePrefix& p : kServicePrefixes) {
    if (!s.substr(i).starts_with(p.prefix)) continue;
    size_t tail = i + p.prefix.size();
    size_t end = run_end(s, tail, is_token_byte);
    if (end - tail >= p.min_tail) return end;
  }
  return npos;
}

// Rule 2: the end of a compact web token at `i`, or npos. `run` is set to
// the end of the token-byte run at `i` once it was read.
size_t web_token_end(std::string_view s, size_t i, size_t& run) {
  if (!s.substr(i).starts_with("eyJ")) return npos;
  size_t first = run = run_end(s, i, is_token_byte);
  if (first - i < 10 || first >= s.size() || s[first] != '.') return npos;
  size_t second = run_end(s, first + 1, is_token_byte);
  if (second - (first + 1) < 4 || second >= s.size() || s[second] != '.') return npos;
  return run_end(s, second + 1, is_token_byte);
}

// Rules 3 and 4: the [start, end) of the credential after "bearer " or
// "basic " at `i`, or an empty span.
struct Span {
  size_t start = 0;
  size_t end = 0;
  bool empty() const { return start == end; }
};

size_t after_scheme_word(std::string_view s, size_t i, std::string_view word) {
  if (!starts_with_folded(s, i, word)) return npos;
  size_t j = i + word.size();
  if (j >= s.size() || s[j] != ' ') return npos;
  return run_end(s, j, [](unsigned char b) { return b == ' '; });
}

Span bearer_token(std::string_view s, size_t i) {
  size_t start = after_scheme_word(s, i, "bearer");
  if (start == npos) return {};
  size_t end = run_end(s, start, is_credential_byte);
  if (end - start < 8) return {};
  return {start, end};
}

// The credential after "token " at `i` when that word is the scheme of an
// Authorization header (`Authorization: Token 9944b0...`, as API frameworks
// and code hosts take them); elsewhere "token" is a word of prose.
Span header_token(std::string_view s, size_t i) {
  static constexpr std::string_view kHeader = "authorization";
  size_t start = after_scheme_word(s, i, "token");
  if (start == npos) return {};
  size_t k = i;
  while (k > 0 && s[k - 1] == ' ') --k;
  if (k == 0 || s[k - 1] != ':') return {};
  --k;
  if (k > 0 && (s[k - 1] == '\'' || s[k - 1] == '"')) --k;
  if (k < kHeader.size() || !starts_with_folded(s, k - kHeader.size(), kHeader)) return {};
  size_t end = run_end(s, start, is_credential_byte);
  if (end - start < 8) return {};
  return {start, end};
}

Span basic_token(std::string_view s, size_t i) {
  size_t start = after_scheme_word(s, i, "basic");
  if (start == npos) return {};
  size_t end = run_end(s, start, is_base64_byte);
  if (end - start < 8) return {};
  if (run_end(s, start, is_lower) == end) return {};
  // The URL-safe alphabet also writes '_': the mask takes the rest of the
  // word, which behind the mask would start a word when the output is read
  // again (`Basic dXNl_token=v`).
  return {start, run_end(s, end, is_word_byte)};
}

// The value starting at `j`: inside the quotes when a quote opens it (to the
// closing quote, a line feed or the end), else up to the first byte `ends`
// accepts.
Span value_at(std::string_view s, size_t j, bool (*ends)(unsigned char)) {
  Span v;
  if (j < s.size() && is_quote(at(s, j))) {
    char quote = s[j];
    v.start = j + 1;
    v.end = v.start;
    // A backslash escapes the next byte, so that an escaped quote inside a
    // JSON or shell string does not end the value and leave its rest in the
    // clear.
    while (v.end < s.size() && s[v.end] != quote && s[v.end] != '\n')
      v.end += s[v.end] == '\\' && v.end + 1 < s.size() && s[v.end + 1] != '\n' ? 2 : 1;
  } else {
    v.start = j;
    v.end = run_end(s, j, [ends](unsigned char b) { return !ends(b); });
  }
  return v;
}

// A secret-looking name, or a password variable named by its suffix
// (`DB_PASS`, `MYSQL_PWD`, `PGPASS`), as environment dumps in CI logs print
// them. A later word start of a hyphenated run keeps the run's end, so it
// passes this test only when the whole run did.
bool is_secret_assignee(std::string_view name) {
  namespace ascii = tarv_core::ascii;
  return is_secret_name(name) || ascii::iends_with(name, "_PASS") || ascii::iends_with(name, "PGPASS") ||
         ascii::iends_with(name, "_PWD") || ascii::iends_with(name, "ACCOUNTKEY") ||
         ascii::iends_with(name, "ACCOUNT_KEY");
}

// `Pwd` is a connection string's password (`Server=db;Uid=sa;Pwd=...;`), but
// `PWD` alone is also the shell's working directory: it counts only beside
// a connection string's `;`, before the name or after its value.
bool beside_semicolon(std::string_view s, size_t name_start, size_t value_end) {
  return (name_start > 0 && s[name_start - 1] == ';') || (value_end < s.size() && s[value_end] == ';');
}

bool is_plain_credential(std::string_view s, size_t start, size_t end);

// The end of an unquoted value `v` that is an Authorization scheme word
// (`X-Auth-Token: Bearer 9f8e…`, `API_KEY: Basic dXNl…`): the value goes on
// through the credential after the word, which masking the word alone would
// leave in the clear; else the value's own end. A value ending in an
// assignment of such a word (`Pwd=api_key=Basic dXNl;`) goes on alike, as
// the inner assignment's mask would take that credential too; and so does
// a credential that ends so in its turn.
size_t scheme_credential_end(std::string_view s, Span v) {
  static constexpr std::array<std::string_view, 3> kSchemes{"bearer", "basic", "token"};
  while (true) {
    size_t next = npos;
    for (std::string_view word : kSchemes) {
      if (v.end - v.start < word.size()) continue;
      const size_t at_word = v.end - word.size();
      if (at_word > v.start && std::string_view(":=>").find(s[at_word - 1]) == npos) continue;
      const size_t start = after_scheme_word(s, at_word, word);
      if (start == npos) continue;
      const size_t end = run_end(s, start, [](unsigned char b) { return !is_value_end(b); });
      // A credential masked before stays apart from its word, as the
      // Authorization rule writes it (`Bearer ***`, `Bearer ***@h`).
      if (end > start && !s.substr(start, end - start).starts_with(kMask) && is_plain_credential(s, start, end)) {
        next = end;
        v = {start, end};
      }
      break;
    }
    if (next == npos) return v.end;
  }
}

// Rule 5: the value of an assignment to a secret-looking name at `i`.
// `run` is set to the end of the name once it was read. With `read_on`,
// an unquoted value goes on through the credential after a scheme word
// (`scheme_credential_end`); `read_on` keeps the last value so read, and a
// value starting inside it ends where it did, so that the values inside a
// `PWD`'s that was no password are not read on again.
Span secret_value(std::string_view s, size_t i, size_t& run, Span* read_on = nullptr) {
  unsigned char first = at(s, i);
  if (!is_alpha(first) && first != '_') return {};
  size_t j = run = run_end(s, i, is_token_byte);
  std::string name(s.substr(i, j - i));
  for (char& c : name)
    if (c == '-') c = '_';
  const bool maybe_pwd = tarv_core::ascii::iequals(name, "PWD");
  // A query parameter may also be a signed URL's signature (`&sig=`).
  const bool query = i > 0 && (s[i - 1] == '?' || s[i - 1] == '&');
  if (!maybe_pwd && !is_secret_assignee(name) && !(query && is_secret_query_name(name))) return {};
  auto blanks = [](unsigned char b) { return b == ' ' || b == '\t'; };
  if (j < s.size() && (s[j] == '\'' || s[j] == '"')) ++j;
  j = run_end(s, j, blanks);
  if (j >= s.size()) return {};
  char next = j + 1 < s.size() ? s[j + 1] : '\0';
  if (s[j] == ':') {
    if (next == ':') return {};
    j += next == '=' ? 2 : 1;
  } else if (s[j] == '=') {
    if (next == '=' || next == '~') return {};
    j += next == '>' ? 2 : 1;
  } else {
    return {};
  }
  j = run_end(s, j, blanks);
  Span v = value_at(s, j, is_value_end);
  if (read_on != nullptr && v.start == j) {
    if (v.start < read_on->start || v.start >= read_on->end) *read_on = {v.start, scheme_credential_end(s, v)};
    v.end = read_on->end;
  }
  if (s.substr(v.start, v.end - v.start) == kMask) return {};
  if (maybe_pwd && !beside_semicolon(s, i, v.end)) return {};
  return v;
}

// Command lines that carry a password in a flag's value: `curl -u user:pw`,
// `docker login -p pw`, `mysql -ppw`. A flag such as `-p` means a password
// only after such a command on the same shell command (`docker run -p 80:80`
// publishes a port), so the scan keeps which command it is in.
enum class FlagCommand { none, docker, curl, login, mysql };

bool is_shell_word_end(unsigned char b) {
  return std::string_view("\t\n\f\r \"&'();<>`|").find(static_cast<char>(b)) != npos;
}

bool is_command_end(unsigned char b) { return b == '\n' || b == ';' || b == '|'; }

// The command a word at `i` starts (or keeps: `docker` then `login`).
// Only the known words are compared, never the whole run, so that a long
// hyphenated run is still read once.
FlagCommand command_word(std::string_view s, size_t i, FlagCommand current) {
  struct Word {
    std::string_view word;
    FlagCommand command;
  };
  static constexpr std::array<Word, 10> kWords{{
      {"curl", FlagCommand::curl},
      {"docker", FlagCommand::docker},
      {"podman", FlagCommand::docker},
      {"buildah", FlagCommand::docker},
      {"helm", FlagCommand::docker},
      {"login", FlagCommand::login},
      {"mysql", FlagCommand::mysql},
      {"mysqldump", FlagCommand::mysql},
      {"mysqladmin", FlagCommand::mysql},
      {"mariadb", FlagCommand::mysql},
  }};
  // A command is a word of its own or a path's last part, never a part of a
  // hyphenated name (`--password-curl`), which a masked value's scan skips.
  if (i > 0 && std::string_view("\t\n \"&'(/;`|").find(s[i - 1]) == npos) return current;
  if (std::string_view("bcdhlmp").find(s[i]) == npos) return current;
  for (const Word& w : kWords) {
    if (!s.substr(i).starts_with(w.word)) continue;
    size_t end = i + w.word.size();
    if (end < s.size() && is_token_byte(at(s, end))) continue;
    if (w.word == "login" && current != FlagCommand::docker) return current;
    return w.command;
  }
  return current;
}

// Whether the credential in [start, end) after a scheme word can go into
// that word's mask: the scan reading it word by word would find no command
// word (which gives the flags after it their meaning), no flag, and no
// credential or assignment value reaching past `end`, which masking the
// credential with the word would leave in the clear. Nor may it hold the
// dashes or end in the words of a private-key boundary, which the blocks
// read again after the masks (`mask_private_keys_again`) would then miss.
bool is_plain_credential(std::string_view s, size_t start, size_t end) {
  const std::string_view credential = s.substr(start, end - start);
  if (credential[0] == '-' || credential.find(kDashes) != npos || credential.ends_with("PRIVATE")) return false;
  size_t no_web_token_before = start;
  size_t no_secret_before = start;
  size_t p = start;
  while (p < end) {
    if (at(s, p) >= 0x80 || (p > start && is_word_byte(at(s, p - 1)))) {
      ++p;
      continue;
    }
    if (is_lower(at(s, p)) && (command_word(s, p, FlagCommand::none) != FlagCommand::none ||
                               command_word(s, p, FlagCommand::docker) != FlagCommand::docker)) {
      return false;
    }
    Span span;
    if (size_t key = service_key_end(s, p); key != npos) {
      span = {p, key};
    } else if (size_t jwt = p < no_web_token_before ? npos : web_token_end(s, p, no_web_token_before); jwt != npos) {
      span = {p, jwt};
    } else {
      span = bearer_token(s, p);
    }
    if (span.empty()) span = header_token(s, p);
    if (span.empty()) span = basic_token(s, p);
    if (span.empty() && p >= no_secret_before) span = secret_value(s, p, no_secret_before);
    if (span.end > end) return false;
    p = span.empty() ? p + 1 : span.end;
  }
  return true;
}

// The password in the value of a flag at `i` (a `-` after a blank) of
// `command`: `-p pw`, `-ppw`, `--password pw` after a login; the whole
// `user:pw` of `-u`, `--user`, `-U`, `--proxy-user` after curl, which keeps
// a user name alone (curl then asks for the password).
//
// Two values are settled only where the output shows their end
// (`mask_tokens`), as reading the output again would see them:
// - a curl word without a password, which masks inside it may give one
//   (`-utoken:|` gives `-utoken:***`, which reads `user:pw`);
// - `--password=v`, also an assignment to a secret-looking name, whose
//   value ends at other bytes (`--password=v|w` gives `--password=***|w`,
//   whose value is `***|w`). This one is masked now and once more with
//   what follows up to its end as an assignment's value.
enum class OpenValue { none, curl_user, assigned };

struct FlagValue {
  Span value;
  OpenValue open = OpenValue::none;
  bool quoted = false;
};

// Whether a curl user value carries a password: `user:pw`.
bool holds_curl_password(std::string_view value) {
  const size_t colon = value.find(':');
  return colon != npos && colon + 1 < value.size();
}

FlagValue flag_password(std::string_view s, size_t i, FlagCommand command) {
  if (command != FlagCommand::curl && command != FlagCommand::login && command != FlagCommand::mysql) return {};
  if (i > 0 && s[i - 1] != ' ' && s[i - 1] != '\t') return {};
  static constexpr std::array<std::string_view, 2> kLogin{"--password", "-p"};
  static constexpr std::array<std::string_view, 4> kCurl{"--user", "--proxy-user", "-u", "-U"};
  const bool curl = command == FlagCommand::curl;
  const std::string_view* flags = curl ? kCurl.data() : kLogin.data();
  const size_t n = curl ? kCurl.size() : kLogin.size();
  size_t j = npos;
  bool assignment = false;
  for (size_t k = 0; k < n && j == npos; ++k) {
    const std::string_view flag = flags[k];
    if (!s.substr(i).starts_with(flag)) continue;
    size_t after = i + flag.size();
    if (after >= s.size()) return {};
    const bool long_flag = flag[1] == '-';
    if (s[after] == ' ' || s[after] == '\t') {
      // The mysql clients take a password only attached (`-ppw`,
      // `--password=pw`): a word after `-p` is the database.
      if (command == FlagCommand::mysql) return {};
      j = run_end(s, after, [](unsigned char b) { return b == ' ' || b == '\t'; });
      if (j < s.size() && s[j] == '-') return {};  // the next flag: no value given
    } else if (long_flag && s[after] == '=') {
      j = after + 1;
      assignment = is_secret_assignee(flag.substr(2));
    } else if (!long_flag && !is_shell_word_end(at(s, after))) {
      j = after;  // attached to a short flag
    }
  }
  if (j == npos) return {};
  Span v = value_at(s, j, is_shell_word_end);
  std::string_view value = s.substr(v.start, v.end - v.start);
  // A value masked before, here or by an assignment's rule, whose value
  // may end sooner (`--password=***,x`).
  if (value.starts_with(kMask)) return {};
  if (curl && !holds_curl_password(value)) return {v, OpenValue::curl_user, v.start != j};
  if (assignment && v.start == j && !value.empty()) return {v, OpenValue::assigned};
  return {v};
}

// A service key written inside the secret-looking name in [i, name_end) of
// an assignment whose value is masked (`TOKEN-ghp_…=v`): the name stays in
// the clear while the value is masked, and masking the output again would
// find the key at its word start. Inside the name only a '-' starts a word;
// the key's tail runs to the name's end, so the first key found is the only
// one.
Span key_in_name(std::string_view s, size_t i, size_t name_end) {
  for (size_t k = i + 1; k < name_end; ++k) {
    if (s[k - 1] != '-' || s[k] == '-') continue;
    if (size_t end = service_key_end(s, k); end != npos) return {k, end};
  }
  return {};
}

// Pass 3: tokens and assignments, tried at every word start; with
// `keys_only`, only service keys and web tokens.
//
// A `-` starts a new word inside a run of token bytes, and every word start
// of one run shares the run's end. Rules 2 and 5 depend on the position only
// through the length of the run before that end (a web token's first
// segment, a name that must hold a secret-name word), which only shrinks
// further on; so once either rule failed in a run, it fails at every later
// word start of that run and is not tried there again. This keeps the scan
// linear on long hyphenated runs.
size_t mask_tokens(std::string_view s, std::string& out, bool keys_only = false) {
  size_t count = 0;
  size_t copied = 0;
  size_t i = 0;
  size_t no_web_token_before = 0;
  size_t no_secret_before = 0;
  Span read_on;
  FlagCommand command = FlagCommand::none;
  // A flag's value not yet settled (see `FlagValue`): where it starts in
  // `out`, how far `out` was read for its end, and the count and command
  // before it.
  struct OpenWord {
    OpenValue kind = OpenValue::none;
    bool quoted = false;
    char quote = 0;
    size_t start = 0;
    size_t cursor = 0;
    size_t count = 0;
    FlagCommand command = FlagCommand::none;
  } word;
  // Copies the text up to `upto` and, once the output shows the open
  // value's end (as `value_at` reads it), masks the value as one when the
  // output read again would mask it; the masks inside become that one.
  auto settle = [&](size_t upto, bool at_end) {
    out.append(s.substr(copied, upto - copied));
    copied = upto;
    const bool assigned = word.kind == OpenValue::assigned;
    size_t& c = word.cursor;
    c = std::max(c, word.start);
    while (c < out.size()) {
      const unsigned char b = static_cast<unsigned char>(out[c]);
      if (assigned ? is_value_end(b) : word.quoted ? (b == word.quote || b == '\n') : is_shell_word_end(b)) break;
      if (word.quoted && b == '\\' && c + 1 == out.size() && !at_end) return;
      c += word.quoted && b == '\\' && c + 1 < out.size() && out[c + 1] != '\n' ? 2 : 1;
    }
    if (c >= out.size() && !at_end) return;
    word.kind = OpenValue::none;
    const std::string_view value = std::string_view(out).substr(word.start, c - word.start);
    if (assigned ? value == kMask : value.starts_with(kMask) || !holds_curl_password(value)) return;
    const std::string tail = out.substr(c);
    out.resize(word.start);
    out.append(kMask);
    out.append(tail);
    count = word.count + 1;
    // The words and separators inside the value are gone from the output
    // (`--password=x|mysql -p y` reads `--password=*** -p y`): the command
    // is the one before it, as changed by what was copied after it.
    command = word.command;
    for (char b : tail)
      if (is_command_end(static_cast<unsigned char>(b))) command = FlagCommand::none;
  };
  auto write_mask = [&](Span span) {
    if (word.kind != OpenValue::none) settle(span.start, false);
    out.append(s.substr(copied, span.start - copied));
    out.append(kMask);
    ++count;
    copied = span.end;
  };
  while (i < s.size()) {
    if (word.kind != OpenValue::none) settle(i, false);
    if (is_command_end(at(s, i))) command = FlagCommand::none;
    bool word_start = at(s, i) < 0x80 && (i == 0 || !is_word_byte(at(s, i - 1)));
    if (!word_start) {
      ++i;
      continue;
    }
    if (!keys_only && is_lower(at(s, i))) command = command_word(s, i, command);
    Span span;
    Span key;
    if (!keys_only && at(s, i) == '-' && command != FlagCommand::none) {
      FlagValue flag = flag_password(s, i, command);
      if (flag.open != OpenValue::curl_user) span = flag.value;
      if (flag.open != OpenValue::none && word.kind == OpenValue::none) {
        // Nothing before the value is masked: the flag's own text holds no
        // word any rule masks.
        word = {flag.open, flag.quoted, flag.quoted ? s[flag.value.start - 1] : '\0',
                out.size() + (flag.value.start - copied), 0, count, command};
      }
    }
    if (!span.empty()) {
    } else if (size_t end = service_key_end(s, i); end != npos) {
      span = {i, end};
    } else if (size_t jwt = i < no_web_token_before ? npos : web_token_end(s, i, no_web_token_before); jwt != npos) {
      span = {i, jwt};
    } else if (keys_only) {
    } else if (span = bearer_token(s, i); span.empty()) {
      if (span = header_token(s, i); !span.empty()) {
      } else if (span = basic_token(s, i); span.empty() && i >= no_secret_before) {
        span = secret_value(s, i, no_secret_before, &read_on);
        if (!span.empty()) key = key_in_name(s, i, no_secret_before);
      }
    }
    if (span.empty()) {
      ++i;
      continue;
    }
    if (!key.empty()) write_mask(key);
    write_mask(span);
    i = span.end;
  }
  if (word.kind != OpenValue::none) settle(s.size(), true);
  out.append(s.substr(copied));
  return count;
}

// After passes 2 and 3: a masked password, token or value may have held the
// dashes that closed a begin boundary's label (`-----BEGIN AKIA…-----END
// RSA PRIVATE KEY-----`), so that the label now ends in the private-key
// words. The blocks are read once more, so that redacting the output again
// finds nothing; `scratch` is a buffer to reuse.
void mask_private_keys_again(Redaction& r, std::string& scratch) {
  if (r.text.find(kBegin) == npos) return;
  scratch.clear();
  const size_t blocks = mask_private_keys(r.text, scratch);
  if (blocks == 0) return;
  r.count += blocks;
  r.text.swap(scratch);
}

}  // namespace

bool is_credential_byte(unsigned char b) {
  return is_alnum(b) || b == '+' || b == '-' || b == '.' || b == '/' || b == '=' || b == '_' || b == '~';
}

bool is_base64_byte(unsigned char b) { return is_alnum(b) || b == '+' || b == '/' || b == '='; }

std::optional<std::string> mask_userinfo(std::string_view url) {
  size_t sep = url.find("://");
  size_t auth = sep + 3;
  if (size_t escaped = url.find(kEscapedSep); escaped < sep) {
    sep = escaped;
    auth = sep + kEscapedSep.size();
  }
  if (sep == npos) return std::nullopt;
  std::optional<size_t> at_sign = unmasked_userinfo_end(url.substr(auth));
  if (!at_sign) return std::nullopt;
  std::string out(url.substr(0, auth));
  out.append(kMask);
  out.append(url.substr(auth + *at_sign));
  return out;
}

Redaction redact_untrusted(std::string_view text) {
  Redaction r;
  std::string keys;
  keys.reserve(text.size());
  r.count += mask_private_keys(text, keys);
  std::string urls;
  urls.reserve(keys.size());
  const size_t url_masks = mask_urls(keys, urls);
  r.count += url_masks;
  r.text.reserve(urls.size());
  const size_t tokens = mask_tokens(urls, r.text);
  r.count += tokens;
  if (url_masks + tokens > 0) mask_private_keys_again(r, keys);
  // A masked value may have held the '/', '?' or '#' that ended a URL's
  // authority (`https://token=a/b@h`): read the URLs once more, so that
  // redacting the output again finds nothing.
  if (tokens > 0 && r.text.find('@') != std::string::npos) {
    urls.clear();
    r.count += mask_urls(r.text, urls);
    r.text.swap(urls);
  }
  return r;
}

Redaction mask_service_keys(std::string_view text) {
  Redaction r;
  std::string keys;
  if (text.find("-----BEGIN ") != npos) r.count = mask_private_keys(text, keys);
  const std::string_view rest = r.count > 0 ? std::string_view(keys) : text;
  r.text.reserve(rest.size());
  const size_t tokens = mask_tokens(rest, r.text, true);
  r.count += tokens;
  if (tokens > 0) mask_private_keys_again(r, keys);
  return r;
}

}  // namespace tarv_code_domain::snapshots
