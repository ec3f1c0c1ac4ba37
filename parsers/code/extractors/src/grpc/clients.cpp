// gRPC client stubs and the hosts they dial. A stub is recognised by its
// constructor's shape: either a service whose name ends in "Service" or
// "Svc" (seven fixed patterns, no service list needed), or any service the
// repository's .proto files declare (thirteen shapes around the name). The
// host comes from a dial call in the constructor's arguments, a target
// literal, or the nearest dial call earlier in the enclosing function.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/grpc/clients.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/grpc/scan.h"

namespace tarv_code_extractors::grpc {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace uc = tarv_core::unicode;
using code_guard::LazyGuard;
using tarv_core::NodeId;

struct SuffixPattern {
  std::string_view needle;
  std::string_view service_suffix;
};
constexpr std::array<SuffixPattern, 7> kSuffixPatterns{{
    {kClientSuffixNeedles[0], "Service"},
    {kClientSuffixNeedles[1], "Svc"},
    {kClientSuffixNeedles[2], "Service"},
    {kClientSuffixNeedles[3], "Svc"},
    {kClientSuffixNeedles[4], "Service"},
    {kClientSuffixNeedles[5], "Service"},
    {kClientSuffixNeedles[6], "Service"},
}};

constexpr std::array<std::string_view, 13> kKnownPatterns{
    "Client(",      "Client>(",  "Stub(",          "Client::new(",       "Client::connect(", "Client.new(",
    "Grpc.newBlockingStub(", "Grpc.newStub(", "Grpc.newFutureStub(", "Grpc.blockingStub(", "Grpc.stub(",
    "::Stub.new(",  "::NewStub("};

struct DialNeedle {
  std::string_view needle;
  bool host_and_port;
};
constexpr std::array<DialNeedle, 16> kDialNeedles{{
    {"grpc.Dial(", false},
    {"grpc.DialContext(", false},
    {"grpc.NewClient(", false},
    {"grpc.insecure_channel(", false},
    {"grpc.secure_channel(", false},
    {"grpc.aio.insecure_channel(", false},
    {"grpc.aio.secure_channel(", false},
    {".forTarget(", false},
    {".forAddress(", true},
    {"Grpc.newChannelBuilder(", false},
    {"Grpc.newChannelBuilderForAddress(", true},
    {"GrpcChannel.ForAddress(", false},
    {"new Channel(", false},
    {"Channel::from_static(", false},
    {"Endpoint::from_static(", false},
    {"ClientChannel(", false},
}};

constexpr std::array<std::string_view, 23> kModifiers{
    "pub",      "pub(crate)", "pub(super)", "public",  "private", "protected", "internal", "static",
    "final",    "async",      "export",     "unsafe",  "extern",  "inline",    "sealed",   "suspend",
    "virtual",  "default",    "partial",    "override", "abstract", "readonly", "open"};

constexpr std::array<std::string_view, 30> kStatementWords{
    "if",    "else",  "elif",    "for",     "foreach", "while", "do",    "switch", "match",  "case",
    "try",   "catch", "except",  "finally", "with",    "using", "lock",  "synchronized", "select", "go",
    "defer", "return", "throw",  "await",   "yield",   "new",   "var",   "let",    "const",  "val"};

constexpr std::array<std::string_view, 5> kFunctionKeywords{"fn", "def", "fun", "func", "function"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

size_t ident_start(std::string_view text, size_t end) {
  while (end > 0 && is_ident_byte(text[end - 1])) --end;
  return end;
}

// A stub name that starts at `name` on a commented-out line, right after a
// declaration keyword (`func NewGreeterServiceClient(`, `class
// GreeterServiceStub(`) or after an access modifier (a constructor of a
// hand-written class, `public VisitsServiceClient(`) declares or mentions
// the stub: nobody builds it there.
bool declared_or_commented(std::string_view text, size_t line_start, size_t name) {
  return in_comment_line_at(text, line_start, name) || follows_decl_keyword(text, name) ||
         follows_access_modifier(text, name);
}

// The ")" that closes the "(" at `open`, looked for within the 512 bytes
// that begin there and before `end`; quoted text is skipped.
std::optional<size_t> close_within(std::string_view text, size_t open, size_t end = std::string_view::npos) {
  const size_t limit = std::min({text.size(), end, open + 512});
  int64_t depth = 0;
  char quote = 0;
  for (size_t i = open; i < limit; ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t' || line[n] == '\r' || line[n] == '\f' || line[n] == '\v'))
    ++n;
  return n;
}

bool is_signature_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return tarv_core::ascii::is_alnum(c) || std::string_view(" &*,.:<>?[]_").find(c) != std::string_view::npos;
  });
}

enum class HeaderVerdict { Header, Skip };

HeaderVerdict judge_header(std::string_view trimmed) {
  // The first word that is not a declaration modifier.
  std::string_view rest = trimmed;
  std::string_view word;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(" \t");
    const std::string_view w = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : uc::trim_start(rest.substr(end));
    if (!listed(kModifiers, w)) {
      word = w;
      break;
    }
  }
  if (word.empty()) return HeaderVerdict::Skip;
  word = word.substr(0, word.find_first_of("(:<"));
  if (listed(kFunctionKeywords, word)) return HeaderVerdict::Header;
  if (trimmed.find("=>") != std::string_view::npos && trimmed.ends_with('{')) return HeaderVerdict::Header;
  if (listed(kStatementWords, word) || trimmed.ends_with(';')) return HeaderVerdict::Skip;
  const size_t paren = trimmed.find('(');
  if (paren != std::string_view::npos && (trimmed.ends_with('{') || trimmed.ends_with(')'))) {
    const std::string_view head = uc::trim(trimmed.substr(0, paren));
    if (!head.empty() && is_signature_text(head)) return HeaderVerdict::Header;
  }
  return HeaderVerdict::Skip;
}

}  // namespace

namespace {

// The scope walk of `enclosing_scope_start` over the text's line starts.
size_t scope_start(std::string_view text, size_t p, const std::vector<size_t>& starts) {
  p = std::min(p, text.size());
  const size_t site = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
  if (site == 0) return 0;
  const size_t site_start = starts[site];
  const size_t site_end = site + 1 < starts.size() ? starts[site + 1] - 1 : text.size();
  const size_t site_indent = indent_of(text.substr(site_start, site_end - site_start));
  size_t last_examined = site_start;
  for (size_t line = site, examined = 0; line > 0 && examined < 60; ++examined) {
    --line;
    const size_t begin = starts[line];
    const std::string_view text_line = text.substr(begin, starts[line + 1] - 1 - begin);
    last_examined = begin;
    const std::string_view trimmed = uc::trim(text_line);
    const bool skip = trimmed.empty() || indent_of(text_line) >= site_indent || trimmed.starts_with("}") ||
                      trimmed.starts_with("//") || trimmed.starts_with("#") || trimmed.starts_with("*");
    if (!skip && judge_header(trimmed) == HeaderVerdict::Header) return begin;
    if (begin == 0) return 0;
  }
  return last_examined;
}

struct DialHit {
  size_t start = 0;
  const DialNeedle* needle = nullptr;
};

// Every dial call of a text that starts a word where its needle must,
// ordered by start and, at one start, by needle length.
std::vector<DialHit> dial_hits_of(std::string_view text) {
  std::vector<DialHit> hits;
  for (const auto& d : kDialNeedles) {
    const bool bounded = is_ident_byte(d.needle.front());
    for (size_t at = text.find(d.needle); at != std::string_view::npos; at = text.find(d.needle, at + 1))
      if (!(bounded && at > 0 && is_ident_byte(text[at - 1]))) hits.push_back({at, &d});
  }
  std::sort(hits.begin(), hits.end(), [](const DialHit& a, const DialHit& b) {
    return a.start != b.start ? a.start < b.start : a.needle->needle.size() < b.needle->needle.size();
  });
  return hits;
}

// What the last dial call that lies wholly in [begin, end) says, `hits`
// being the text's dial calls. A call at `begin` counts as starting a word:
// `begin` is the start of the text or of a line.
Dial dial_between(std::string_view text, size_t begin, size_t end, const std::vector<DialHit>& hits) {
  auto it = std::lower_bound(hits.begin(), hits.end(), end, [](const DialHit& h, size_t e) { return h.start < e; });
  const DialHit* best = nullptr;
  while (it != hits.begin()) {
    --it;
    if (it->start < begin) break;
    if (it->start + it->needle->needle.size() <= end) {
      best = &*it;
      break;
    }
  }
  if (!best) return Dial{DialOutcome::None, {}};
  const size_t open = best->start + best->needle->needle.size() - 1;
  const auto close = close_within(text, open, end);
  if (!close) return Dial{DialOutcome::NoAuthority, {}};
  const std::vector<std::string_view> args = split_args(text.substr(open + 1, *close - open - 1));
  for (size_t i = 0; i < args.size(); ++i) {
    const auto literal = string_literal(args[i]);
    if (!literal) continue;
    std::optional<std::string> authority;
    const std::string_view port = i + 1 < args.size() ? uc::trim(args[i + 1]) : std::string_view();
    if (best->needle->host_and_port && !port.empty() &&
        std::all_of(port.begin(), port.end(), [](char c) { return tarv_core::ascii::is_digit(c); }))
      authority = dial_authority(std::string(*literal) + ":" + std::string(port));
    else
      authority = dial_authority(*literal);
    if (!authority) return Dial{DialOutcome::NoAuthority, {}};
    return Dial{DialOutcome::Authority, std::move(*authority)};
  }
  return Dial{DialOutcome::NoAuthority, {}};
}

// The searches that every stub site of a file repeats, made once per file
// and only when a site needs them: where the lines start and where the dial
// calls are. A minified bundle is one long line, and each of its stubs would
// otherwise rescan all the text before it.
class SiteIndex {
 public:
  explicit SiteIndex(std::string_view text) : text_(text) {}

  size_t scope_start(size_t p) { return grpc::scope_start(text_, p, lines().starts()); }

  // The first byte of the line that holds `p`.
  size_t line_start(size_t p) { return lines().line_start(p); }

  // The line feeds before `p`, as `anchor::line_of` counts them.
  uint32_t line_of(size_t p) { return lines().line_of(p); }

  Dial dial_between(size_t begin, size_t end) {
    if (!dials_) dials_ = dial_hits_of(text_);
    return grpc::dial_between(text_, begin, end, *dials_);
  }

 private:
  const LineIndex& lines() {
    if (!lines_) lines_.emplace(text_);
    return *lines_;
  }

  std::string_view text_;
  std::optional<LineIndex> lines_;
  std::optional<std::vector<DialHit>> dials_;
};

}  // namespace

size_t enclosing_scope_start(std::string_view text, size_t p) { return scope_start(text, p, LineIndex(text).starts()); }

std::vector<std::string_view> split_args(std::string_view text) {
  std::vector<std::string_view> out;
  int64_t depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(std::min(start, text.size())));
  return out;
}

std::optional<std::string> dial_authority(std::string_view target) {
  std::string_view t = uc::trim(target);
  if (t.starts_with("dns:///")) {
    t.remove_prefix(7);
  } else if (t.starts_with("dns://")) {
    t.remove_prefix(6);
    const size_t slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    t.remove_prefix(slash + 1);
  } else if (t.starts_with("passthrough:///")) {
    t.remove_prefix(15);
  } else if (t.starts_with("http://")) {
    t.remove_prefix(7);
  } else if (t.starts_with("https://")) {
    t.remove_prefix(8);
  } else if (t.starts_with("dns:")) {
    t.remove_prefix(4);
  } else {
    if (t.find("://") != std::string_view::npos) return std::nullopt;
    for (std::string_view scheme : {"unix:", "unix-abstract:", "vsock:", "xds:", "ipv4:", "ipv6:"})
      if (t.starts_with(scheme)) return std::nullopt;
  }
  t = t.substr(0, t.find_first_of("#/?"));
  if (const size_t at = t.rfind('@'); at != std::string_view::npos) {
    if (at + 1 == t.size()) return std::nullopt;
    t.remove_prefix(at + 1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!tarv_core::ascii::is_alnum(c) && std::string_view("-.:[]_~").find(c) == std::string_view::npos)
      return std::nullopt;
  return std::string(t);
}

Dial nearest_dial(std::string_view text) { return dial_between(text, 0, text.size(), dial_hits_of(text)); }

namespace {

uint64_t push_client_node(GrpcNodes& out, std::string_view text, SiteIndex& index, std::span<const size_t> sites,
                          std::string_view key, NodeId module, tarv_core::RepoId repo,
                          const std::optional<tarv_core::Cell>& evidence) {
  const std::string qname = "grpc_client:" + std::string(key);
  const NodeId id = NodeId::from_parts("code", repo, nk::GRPC_CLIENT, qname);
  tarv_core::Node node{id, repo, tarv_core::Confidence::Medium, {}};
  if (evidence) node.cells.push_back(*evidence);
  uint64_t with_host = 0;
  for (size_t p : sites) {
    std::optional<std::optional<std::string>> decided;
    const size_t open = text.find('(', p);
    if (open != std::string_view::npos && open - p <= 128) {
      if (auto close = close_within(text, open)) {
        const std::string_view args = text.substr(open + 1, *close - open - 1);
        Dial dial = nearest_dial(args);
        if (dial.outcome != DialOutcome::None) {
          decided.emplace(dial.outcome == DialOutcome::Authority ? std::optional<std::string>(std::move(dial.authority))
                                                                 : std::nullopt);
        } else if (auto literal = string_literal(split_args(args).front())) {
          decided.emplace(dial_authority(*literal));
        }
      }
    }
    if (!decided) {
      const size_t scope = index.scope_start(p);
      Dial dial = index.dial_between(scope, std::max(scope, p));
      decided.emplace(dial.outcome == DialOutcome::Authority ? std::optional<std::string>(std::move(dial.authority))
                                                             : std::nullopt);
    }
    const std::optional<std::string>& host = *decided;
    node.cells.push_back(tarv_code_domain::endpoint::channel_hit_cell("grpc", host ? *host : std::string_view()));
    with_host += host.has_value();
    out.anchors.push_back({id, index.line_of(p)});
  }
  out.nodes.push_back(std::move(node));
  out.nav.record(id, key, qname, nk::GRPC_CLIENT, module);
  return with_host;
}

}  // namespace

uint64_t push_client_node(GrpcNodes& out, std::string_view text, std::span<const size_t> sites, std::string_view key,
                          NodeId module, tarv_core::RepoId repo, const std::optional<tarv_core::Cell>& evidence) {
  SiteIndex index(text);
  return push_client_node(out, text, index, sites, key, module, repo, evidence);
}

namespace {

std::vector<std::pair<std::string, std::vector<size_t>>> suffix_pattern_hits(std::string_view text, LazyGuard& guard,
                                                                             SiteIndex& index) {
  std::vector<std::pair<std::string, std::vector<size_t>>> out;
  for (const auto& pattern : kSuffixPatterns) {
    for (size_t s = text.find(pattern.needle); s != std::string_view::npos;
         s = text.find(pattern.needle, s + pattern.needle.size())) {
      if (!guard.check(s, code_guard::Predicate::IsCode)) continue;
      const size_t name = ident_start(text, s);
      if (declared_or_commented(text, index.line_start(name), name)) continue;
      std::string_view run = text.substr(name, s - name);
      if (run.starts_with("New")) run.remove_prefix(3);
      if (run.empty()) continue;
      std::string key = std::string(run) + std::string(pattern.service_suffix);
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
      if (it == out.end()) {
        out.emplace_back(std::move(key), std::vector<size_t>{});
        it = std::prev(out.end());
      }
      it->second.push_back(s);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<size_t>>> suffix_pattern_hits(std::string_view text,
                                                                             LazyGuard& guard) {
  SiteIndex index(text);
  return suffix_pattern_hits(text, guard, index);
}

namespace {

void report_hosts(std::string_view pass, uint64_t hosts, uint64_t sites) {
  if (hosts != 0) tarv_core::diag::linef("[grpc-client] dial hosts pass={} sites={}/{}", pass, hosts, sites);
}

}  // namespace

GrpcNodes extract_grpc_client_nodes(std::string_view text, std::string_view path, NodeId module,
                                    tarv_core::RepoId repo) {
  GrpcNodes out;
  // Generated stubs declare a client for every service of their proto.
  if (is_generated_source(text)) return out;
  LazyGuard guard(path, text);
  SiteIndex index(text);
  const auto hits = suffix_pattern_hits(text, guard, index);
  guard.report("grpc_client");
  if (hits.empty()) return out;
  const std::optional<tarv_core::Cell> evidence = client_evidence_cell(text);
  uint64_t hosts = 0, sites = 0;
  for (const auto& [key, offsets] : hits) {
    hosts += push_client_node(out, text, index, offsets, key, module, repo, evidence);
    sites += offsets.size();
  }
  report_hosts("suffix", hosts, sites);
  return out;
}

GrpcNodes extract_known_grpc_client_nodes(std::string_view text, std::string_view path, NodeId module,
                                          tarv_core::RepoId repo, std::span<const ProtoServiceRef> known) {
  GrpcNodes out;
  if (known.empty() || !file_has_grpc_context(text) || is_generated_source(text)) return out;
  SiteIndex index(text);
  std::set<std::string, std::less<>> suffix_keys;
  {
    LazyGuard quiet(path, text);
    for (auto& [key, offsets] : suffix_pattern_hits(text, quiet, index)) suffix_keys.insert(std::move(key));
  }
  LazyGuard guard(path, text);
  std::set<std::string_view> names;
  for (const auto& ref : known)
    if (!ref.service.empty() && std::all_of(ref.service.begin(), ref.service.end(), is_ident_byte))
      names.insert(ref.service);

  // Each pattern is searched once; the name in front of it, alone or after
  // "New", is looked up among the known ones.
  std::map<std::string_view, std::vector<size_t>> found;
  for (std::string_view pattern : kKnownPatterns) {
    for (size_t q = text.find(pattern); q != std::string_view::npos; q = text.find(pattern, q + pattern.size())) {
      const size_t run = ident_start(text, q);
      const std::string_view before = text.substr(run, q - run);
      for (const std::string_view candidate : {before, before.starts_with("New") ? before.substr(3) : ""}) {
        if (candidate.empty()) continue;
        const auto name = names.find(candidate);
        if (name == names.end() || suffix_keys.contains(*name)) continue;
        const size_t s = q - candidate.size();
        if (guard.check(s, code_guard::Predicate::IsCode) && !declared_or_commented(text, index.line_start(run), run))
          found[*name].push_back(s);
      }
    }
  }

  std::optional<std::optional<tarv_core::Cell>> evidence;
  uint64_t hosts = 0, sites = 0;
  for (auto& [name, offsets] : found) {
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    if (offsets.empty()) continue;
    if (!evidence) evidence = client_evidence_cell(text);
    hosts += push_client_node(out, text, index, offsets, name, module, repo, *evidence);
    sites += offsets.size();
  }
  guard.report("grpc_client");
  report_hosts("known", hosts, sites);
  return out;
}

}  // namespace tarv_code_extractors::grpc
