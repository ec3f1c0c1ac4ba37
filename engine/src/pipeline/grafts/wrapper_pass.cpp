#include "engine/src/pipeline/grafts/wrapper_pass.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/site.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/imports.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "engine/src/external/overlay.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/queue_topic.h"

namespace tarv_engine::external::wrappers {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace anchor = tarv_code_extractors::anchor;
namespace bw = build::wrappers;

namespace {

constexpr size_t kMaxHitsPerSlot = 32;
constexpr size_t kArgWindow = 2048;
constexpr size_t kGenericWindow = 256;
constexpr size_t kMaxEntityBytes = 128;
constexpr size_t kQueueSitesKept = 16;
constexpr size_t kStanzasFoundOneByOne = 32;
constexpr std::array<std::string_view, 7> kVerbs = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
// Calls `fn(start, end)` for each run of identifier bytes of `text`, in order.
template <typename Fn>
void for_each_word(std::string_view text, Fn&& fn) {
  for (size_t i = 0; i < text.size();) {
    if (!ident_byte(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && ident_byte(text[j])) ++j;
    fn(i, j);
    i = j;
  }
}
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The position after generic brackets that open at `p`, or none when they do
// not close on the line within the window.
std::optional<size_t> skip_generics(std::string_view text, size_t p) {
  if (p >= text.size() || (text[p] != '<' && text[p] != '[')) return p;
  std::vector<char> open;
  for (size_t i = p; i < text.size() && i < p + kGenericWindow; ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == '(' || c == ')' || c == ';' || c == '=' || (c & 0x80)) return std::nullopt;
    if (c == '<' || c == '[') {
      open.push_back(c);
    } else if (c == '>' || c == ']') {
      if (open.empty() || open.back() != (c == '>' ? '<' : '[')) return std::nullopt;
      open.pop_back();
      if (open.empty()) return i + 1;
    }
  }
  return std::nullopt;
}

// Strings and brackets for the argument scanners: returns the new depth, or
// leaves it when the byte is inside a string (tracked in `quote`).
template <typename OnByte>
void scan_args(std::string_view text, int depth, OnByte&& on_byte) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (is_quote(c)) quote = c;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    if (!on_byte(i, c, depth)) return;
  }
}

using tarv_core::unicode::trim;

bool entity_name_ok(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto d = tarv_core::unicode::decode(s, i);
    if (d.cp == '/' || d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F) || tarv_core::unicode::is_white_space(d.cp))
      return false;
    i += d.len;
  }
  return true;
}

// "${…}" in place of each `${...}` (braces nested); none when one is unclosed.
std::optional<std::string> replace_placeholders(std::string_view lit, bool& replaced) {
  std::string out;
  for (size_t i = 0; i < lit.size();) {
    if (lit[i] == '$' && i + 1 < lit.size() && lit[i + 1] == '{') {
      int depth = 0;
      size_t j = i + 1;
      for (; j < lit.size(); ++j) {
        if (lit[j] == '{') ++depth;
        else if (lit[j] == '}' && --depth == 0) break;
      }
      if (j >= lit.size()) return std::nullopt;
      out += "${\xE2\x80\xA6}";
      replaced = true;
      i = j + 1;
    } else {
      out.push_back(lit[i++]);
    }
  }
  return out;
}

std::optional<Lit> arg_at(const std::vector<std::string_view>& pieces, std::optional<size_t> k) {
  if (!k || *k >= pieces.size()) return std::nullopt;
  return literal(pieces[*k]);
}

Read read_http(const tc::WrapperDecl& d, const std::vector<std::string_view>& pieces, const Hit& hit) {
  std::string method;
  if (hit.method) {
    method = *hit.method;
  } else if (d.method) {
    method = upper(*d.method);
  } else {
    auto l = arg_at(pieces, d.method_arg);
    if (!l) return read::NonLiteral{};
    if (l->text.empty()) return read::Invalid{};
    method = upper(l->text);
    if (std::find(kVerbs.begin(), kVerbs.end(), method) == kVerbs.end()) return read::Invalid{};
  }
  if (!d.path_arg && !d.receiver) return read::NonLiteral{};
  auto l = arg_at(pieces, d.path_arg ? d.path_arg : std::optional<size_t>(0));
  if (!l || l->quote == ':') return read::NonLiteral{};
  if (trim(l->text).empty() || l->text.find_first_of("\n\r") != std::string_view::npos) return read::Invalid{};
  bool replaced = false;
  auto written = replace_placeholders(l->text, replaced);
  if (!written) return read::Invalid{};
  const auto norm = tarv_code_domain::endpoint::normalise_client_path(*written);
  std::string path = tarv_code_domain::endpoint::canonical_http_path(norm.path);
  read::Http out{method, path, std::nullopt, std::nullopt};
  if (norm.changed || path != *written) out.raw = *written;
  if (replaced) out.template_ = std::string(l->text);
  return out;
}

Read read_args(const Stanza& s, std::string_view args, const Hit& hit) {
  const std::vector<std::string_view> pieces = split_args(args);
  const tc::WrapperDecl& d = s.decl();
  switch (s.kind) {
    case WrapperKind::QueueProducer:
    case WrapperKind::QueueConsumer: {
      auto l = arg_at(pieces, d.topic_arg);
      if (!l || l->text.find('{') != std::string_view::npos) return read::NonLiteral{};
      auto folded = tarv_code_extractors::queue_topic::fold_topic(l->text);
      if (!folded) return read::Invalid{};
      return read::Topic{folded->name};
    }
    case WrapperKind::DataEntity: {
      auto l = arg_at(pieces, d.name_arg);
      if (!l) return read::NonLiteral{};
      if (l->text.empty()) return read::Invalid{};
      if (l->text.find('{') != std::string_view::npos) return read::NonLiteral{};
      if (l->text.size() > kMaxEntityBytes || !entity_name_ok(l->text)) return read::Invalid{};
      return read::Entity{std::string(l->text)};
    }
    case WrapperKind::Http:
      break;
  }
  return read_http(d, pieces, hit);
}

bool mintable(const Read& r) { return r.index() >= 3; }

bool in_phase(WrapperKind k, bool second_phase) { return (k == WrapperKind::Http) != second_phase; }

// The facts of one file's parse that the minting steps check against.
struct Known {
  absl::flat_hash_set<NodeId> ids;
  absl::flat_hash_set<std::tuple<uint64_t, uint64_t, uint32_t>> edges;
  explicit Known(const FileParse& p) {
    for (const auto& n : p.nodes) ids.insert(n.id);
    for (const auto& e : p.edges) edges.emplace(e.from.value, e.to.value, e.category.value);
  }
  bool add_edge(const tarv_core::Edge& e) { return edges.emplace(e.from.value, e.to.value, e.category.value).second; }
};

// Appends minted nodes; when the file's nodes carry IMPORTS cells the new
// ones get theirs too, so they resolve imports like the others.
void graft_nodes(FileParse& parse, std::vector<tarv_core::Node> nodes, std::string_view path) {
  if (nodes.empty()) return;
  const bool imports = std::any_of(parse.nodes.begin(), parse.nodes.end(),
                                   [](const tarv_core::Node& n) { return n.cell(ct::IMPORTS) != nullptr; });
  for (auto& n : nodes) parse.nodes.push_back(std::move(n));
  if (imports) {
    auto lang = tarv_engine::extract::detect_language(path);
    tarv_code_domain::attach_imports_cell(parse, lang ? *lang : std::string_view());
  }
}

// The CODE cell of a queue node minted from wrapper calls.
tarv_core::Cell queue_code_cell(const std::optional<std::string>& broker, std::string_view file,
                                std::span<const uint32_t> lines) {
  tarv_core::json::Writer w;
  w.begin_object();
  if (broker) {
    std::string family(*broker);
    for (char& c : family)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    w.member("framework", *broker).member("family", family);
  } else {
    w.member("framework", "wrapper");
  }
  w.key("sites").begin_array();
  for (size_t i = 0; i < lines.size() && i < kQueueSitesKept; ++i)
    w.begin_object().member("file", file).member_u64("line", lines[i]).end_object();
  w.end_array().end_object();
  return tarv_core::Cell{ct::CODE, tarv_core::CellPayload::json(w.take())};
}

}  // namespace

std::optional<WrapperKind> wrapper_kind(std::string_view text) {
  if (text == "http") return WrapperKind::Http;
  if (text == "queue_producer") return WrapperKind::QueueProducer;
  if (text == "queue_consumer") return WrapperKind::QueueConsumer;
  if (text == "data_entity") return WrapperKind::DataEntity;
  return std::nullopt;
}

tarv_core::Cell Stanza::origin_cell() const {
  using tarv_code_domain::cells::Origin;
  if (inferred()) {
    return tarv_code_domain::cells::to_cell(Origin{{"provenance", "inferred:wrapper"},
                                                   {"rule", "inferred:" + decl().call},
                                                   {"def", fmt::format("{}:{}", definition_file, definition_line + 1)}});
  }
  const std::string rule = fmt::format("wrapper#{}", ordinal);
  return tarv_code_domain::cells::to_cell(
      Origin{{"provenance", decl().origin == tc::Origin::human ? "overlay:human" : "overlay:llm"}, {"rule", rule}});
}

tarv_code_domain::evidence::Evidence Stanza::evidence(std::string_view file, uint32_t line) const {
  using tarv_code_domain::evidence::Evidence;
  if (inferred()) return Evidence("pass:inferred_wrapper").with_rule("inferred:" + decl().call).at(file, line);
  return Evidence("overlay:wrapper").with_rule(fmt::format("wrapper#{}", ordinal)).at(file, line);
}

tarv_core::Confidence Stanza::confidence() const {
  if (inferred() || decl().origin == tc::Origin::human) return tarv_core::Confidence::Medium;
  return tarv_core::Confidence::Weak;
}

std::string json_str(std::string_view text) {
  std::string out;
  tarv_core::json::append_string(out, text);
  return out.empty() ? std::string("\"\"") : out;
}

std::vector<Hit> call_hits(std::string_view text, std::string_view name, bool receiver) {
  const std::string needle = receiver ? std::string(name) + "." : std::string(name);
  std::vector<Hit> hits;
  if (name.empty()) return hits;
  std::array<size_t, 8> slots{};
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    if (at > 0 && ident_byte(text[at - 1])) continue;
    size_t p = at + needle.size();
    std::optional<std::string_view> method;
    size_t slot = 0;
    if (receiver) {
      size_t e = p;
      while (e < text.size() && ident_byte(text[e])) ++e;
      const std::string member = upper(text.substr(p, e - p));
      for (size_t v = 0; v < kVerbs.size(); ++v)
        if (member == kVerbs[v]) {
          method = kVerbs[v];
          slot = v + 1;
        }
      if (!method) continue;
      p = e;
    }
    auto after = skip_generics(text, p);
    if (!after || *after >= text.size() || text[*after] != '(') continue;
    if (slots[slot] >= kMaxHitsPerSlot) continue;
    ++slots[slot];
    hits.push_back(Hit{method, at, *after});
  }
  return hits;
}

CallFinder::CallFinder(std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    if (name.empty() || !std::all_of(name.begin(), name.end(), ident_byte)) {
      others_.emplace_back(i, name);
    } else if (auto [it, fresh] = words_.try_emplace(name, i); !fresh) {
      repeats_.emplace_back(i, it->second);
    }
  }
}

std::vector<std::pair<size_t, std::vector<Hit>>> CallFinder::find(std::string_view text) const {
  // A hit of an identifier name is a whole identifier run of the text: no
  // identifier byte stands before it, and what follows it is a generic
  // bracket or the call's parenthesis.
  absl::flat_hash_map<size_t, std::vector<Hit>> found;
  if (!words_.empty())
    for_each_word(text, [&](size_t i, size_t j) {
      if (auto it = words_.find(text.substr(i, j - i)); it != words_.end()) {
        const auto after = skip_generics(text, j);
        if (after && *after < text.size() && text[*after] == '(') {
          auto& hits = found[it->second];
          if (hits.size() < kMaxHitsPerSlot) hits.push_back(Hit{std::nullopt, i, *after});
        }
      }
    });
  for (const auto& [i, name] : others_)
    if (auto hits = call_hits(text, name, false); !hits.empty()) found.emplace(i, std::move(hits));
  for (const auto& [i, first] : repeats_)
    if (auto it = found.find(first); it != found.end()) found.emplace(i, it->second);
  std::vector<std::pair<size_t, std::vector<Hit>>> out(std::make_move_iterator(found.begin()),
                                                       std::make_move_iterator(found.end()));
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return out;
}

ArgRegion arg_region(std::string_view text, size_t start) {
  if (start > text.size() || (start < text.size() && is_continuation(text[start]))) return ArgRegion{{}, std::nullopt};
  size_t len = std::min(kArgWindow, text.size() - start);
  while (len > 0 && start + len < text.size() && is_continuation(text[start + len])) --len;
  const std::string_view window = text.substr(start, len);
  ArgRegion region{window, std::nullopt};
  scan_args(window, 1, [&](size_t i, char, int depth) {
    if (depth != 0) return true;
    region = ArgRegion{window.substr(0, i), start + i};
    return false;
  });
  return region;
}

std::vector<std::string_view> split_args(std::string_view args) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  scan_args(args, 0, [&](size_t i, char c, int depth) {
    if (c == ',' && depth == 0) {
      pieces.push_back(args.substr(from, i - from));
      from = i + 1;
    }
    return true;
  });
  pieces.push_back(args.substr(from));
  return pieces;
}

std::optional<Lit> literal(std::string_view arg) {
  std::string_view v = trim(arg);
  if (v.empty()) return std::nullopt;
  size_t k = 0;
  while (k < v.size() && ident_byte(v[k])) ++k;
  if (k > 0 && !(v[0] >= '0' && v[0] <= '9')) {
    const std::string_view rest = trim(v.substr(k));
    if (!rest.empty() && ((rest[0] == ':' && (rest.size() == 1 || rest[1] != ':')) ||
                          (rest[0] == '=' && (rest.size() == 1 || (rest[1] != '=' && rest[1] != '>')))))
      v = trim(rest.substr(1));
  }
  if (v.size() > 1 && v[0] == ':' && std::all_of(v.begin() + 1, v.end(), ident_byte)) return Lit{v.substr(1), ':'};
  if (v.size() >= 2 && std::string_view("$@BFRUbfru").find(v[0]) != std::string_view::npos &&
      (v[1] == '"' || v[1] == '\''))
    v.remove_prefix(1);
  if (v.empty() || !is_quote(v[0])) return std::nullopt;
  size_t i = 1;
  while (i < v.size() && v[i] != v[0]) i += v[i] == '\\' ? 2 : 1;
  if (i != v.size() - 1) return std::nullopt;
  return Lit{v.substr(1, i - 1), v[0]};
}

bool is_commented(std::string_view prefix) {
  const std::string_view t = tarv_core::unicode::trim_start(prefix);
  for (std::string_view lead : {"//", "#", "*", "--", "/*"})
    if (t.starts_with(lead)) return true;
  char quote = 0;
  bool block = false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    const char next = i + 1 < prefix.size() ? prefix[i + 1] : '\0';
    if (block) {
      if (c == '*' && next == '/') {
        block = false;
        ++i;
      }
    } else if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '/' && next == '/') {
      return true;
    } else if (c == '/' && next == '*') {
      block = true;
      ++i;
    } else if (c == '#' && (i == 0 || ascii_space(prefix[i - 1])) && (i + 1 == prefix.size() || ascii_space(next))) {
      return true;
    }
  }
  return block;
}

bool typed_params(std::string_view args) {
  int depth = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (is_quote(c)) return false;
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == '>' || c == ']' || c == '}') --depth;
    else if (c == ':' && depth == 0) {
      if (i + 1 < args.size() && args[i + 1] == ':') ++i;
      else return true;
    }
  }
  return false;
}

bool is_definition(std::string_view prefix, std::string_view args, std::string_view after) {
  while (!prefix.empty() && ascii_space(prefix.back())) prefix.remove_suffix(1);
  size_t w = prefix.size();
  while (w > 0 && ident_byte(prefix[w - 1])) --w;
  const std::string_view word = prefix.substr(w);
  if (word == "fn" || word == "def" || word == "fun" || word == "func" || word == "function") return true;
  after = tarv_core::unicode::trim_start(after);
  if (after.starts_with(":")) return typed_params(args);
  if (after.starts_with("{")) return typed_params(args) || args.find_first_of("\"'`") == std::string_view::npos;
  return false;
}

// The stanzas by the identifier their call starts with. A call is found only
// where no identifier byte precedes it and none follows that leading
// identifier, so it can only occur where a file holds that very identifier:
// a file is searched for the stanzas its own identifiers name, not for every
// stanza. With few stanzas each is searched for directly.
struct CallIndex {
  bool direct = true;
  absl::flat_hash_map<std::string_view, std::vector<size_t>> by_head;
  std::vector<size_t> headless;  // calls that do not start with an identifier byte

  explicit CallIndex(const std::vector<Stanza>& stanzas) : direct(stanzas.size() <= kStanzasFoundOneByOne) {
    if (direct) return;
    for (size_t s = 0; s < stanzas.size(); ++s) {
      const std::string_view call = stanzas[s].decl().call;
      size_t k = 0;
      while (k < call.size() && ident_byte(call[k])) ++k;
      if (k == 0) headless.push_back(s);
      else by_head[call.substr(0, k)].push_back(s);
    }
  }

  // The stanzas whose call may occur in `text`, in stanza order.
  std::vector<size_t> candidates(std::string_view text) const {
    std::vector<size_t> out = headless;
    absl::flat_hash_set<std::string_view> seen;
    for_each_word(text, [&](size_t i, size_t j) {
      const std::string_view word = text.substr(i, j - i);
      if (auto it = by_head.find(word); it != by_head.end() && seen.insert(word).second)
        out.insert(out.end(), it->second.begin(), it->second.end());
    });
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::unique_ptr<WrapperPass> WrapperPass::scan(const tc::LoadedConfig* config, bw::InferredWrappers found,
                                               bw::Files files, std::vector<std::string>& log) {
  auto pass = std::make_unique<WrapperPass>();
  if (config) {
    const auto rejected = overlay::rejected_stanza_lines(config->errors, "[[wrapper]]");
    const auto& list = config->config.wrapper;
    pass->has_declared = !list.empty() || !rejected.empty();
    for (size_t i = 0; i < list.size(); ++i) {
      auto kind = wrapper_kind(list[i].value.kind);
      if (!kind) continue;
      const uint32_t line = config->line_of(list[i].start);
      Stanza s;
      s.borrowed = &list[i].value;
      s.ordinal = i + 1 + static_cast<uint64_t>(std::count_if(rejected.begin(), rejected.end(),
                                                               [&](uint32_t r) { return r < line; }));
      s.kind = *kind;
      pass->stanzas.push_back(std::move(s));
    }
    pass->declared.n[Counters::kStanzas] = pass->stanzas.size();
  }
  pass->wrappers = found.wrappers.size();
  pass->skipped_ambiguous = found.skipped_ambiguous;
  pass->skipped_unparsed = found.skipped_unparsed;
  const size_t declared_count = pass->stanzas.size();
  for (auto& w : found.wrappers) {
    ++(w.level <= 1 ? pass->direct : pass->forwarding);
    const bool shadowed = std::any_of(pass->stanzas.begin(), pass->stanzas.begin() + declared_count,
                                      [&](const Stanza& s) { return s.decl().call == w.name; });
    if (shadowed) {
      ++pass->shadowed_by_overlay;
      continue;
    }
    auto kind = wrapper_kind(w.target_kind);
    if (!kind) continue;
    tc::WrapperDecl d;
    d.call = w.name;
    d.kind = w.target_kind;
    d.flavor = w.framework;
    d.name_arg = w.arg_pos;
    d.languages = w.languages;
    Stanza s;
    s.owned = std::move(d);
    s.definition_file = w.path;
    s.definition_line = w.line;
    s.kind = *kind;
    pass->stanzas.push_back(std::move(s));
  }
  pass->inferred.n[Counters::kStanzas] = pass->stanzas.size() - declared_count;
  if (!pass->has_declared && pass->wrappers + pass->skipped_ambiguous + pass->skipped_unparsed == 0) return nullptr;
  const CallIndex calls(pass->stanzas);
  for (size_t i = 0; i < files.size(); ++i) {
    WrapperPass& p = *pass;
    const auto before = p.files.size();
    if (!tarv_engine::parallel::quiet([&] {
          p.scan_file(files[i].first, files[i].second, i, calls);
          return true;
        })) {
      p.files.resize(before);
      log.push_back(std::string(files[i].first) + ": PANIC (overlay wrappers)");
    }
  }
  return pass;
}

void WrapperPass::scan_file(std::string_view path, std::string_view text, size_t index, const CallIndex& calls) {
  if (stanzas.empty()) return;
  const auto lang = tarv_engine::extract::detect_language(path);
  if (!lang || *lang == "avro" || *lang == "graphql" || *lang == "proto") return;
  std::vector<size_t> applicable;
  auto take = [&](size_t s) {
    const auto& langs = stanzas[s].decl().languages;
    if (langs.empty() || std::find(langs.begin(), langs.end(), *lang) != langs.end()) applicable.push_back(s);
  };
  if (calls.direct) {
    for (size_t s = 0; s < stanzas.size(); ++s) take(s);
  } else {
    for (size_t s : calls.candidates(text)) take(s);
  }
  if (std::none_of(applicable.begin(), applicable.end(), [&](size_t s) {
        return text.find(stanzas[s].decl().call) != std::string_view::npos;
      }))
    return;
  FileSites fs{{}, std::string(*lang), index};
  // The plain calls of all the applicable stanzas are found in one pass.
  std::vector<std::string_view> plain;
  for (size_t s : applicable)
    if (!stanzas[s].decl().receiver) plain.push_back(stanzas[s].decl().call);
  std::vector<std::vector<Hit>> plain_hits(plain.size());
  for (auto& [i, hits] : CallFinder(plain).find(text)) plain_hits[i] = std::move(hits);
  size_t next_plain = 0;
  anchor::SiteLines lines(text);
  for (size_t s : applicable) {
    const tc::WrapperDecl& d = stanzas[s].decl();
    std::vector<Hit> member_hits;
    if (d.receiver) member_hits = call_hits(text, d.call, true);
    for (const Hit& hit : d.receiver ? member_hits : plain_hits[next_plain++]) {
      const size_t nl = hit.start == 0 ? std::string_view::npos : text.rfind('\n', hit.start - 1);
      const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
      const std::string_view prefix = text.substr(line_start, hit.start - line_start);
      const ArgRegion region = arg_region(text, hit.open + 1);
      const std::string_view after = region.close ? text.substr(*region.close + 1) : std::string_view();
      if (is_definition(prefix, region.args, after)) continue;
      Site site;
      site.read = is_commented(prefix) ? Read(read::Commented{}) : read_args(stanzas[s], region.args, hit);
      site.stanza = s;
      site.offset = hit.start;
      site.column = static_cast<uint32_t>(std::min<size_t>(hit.start - line_start + 1, UINT32_MAX));
      site.line = lines(hit.start);
      site.from_member = hit.method.has_value();
      fs.sites.push_back(std::move(site));
    }
  }
  if (fs.sites.empty()) return;
  std::stable_sort(fs.sites.begin(), fs.sites.end(),
                   [](const Site& a, const Site& b) { return std::tie(a.offset, a.stanza) < std::tie(b.offset, b.stanza); });
  for (const Site& site : fs.sites) {
    Counters& c = side(site.stanza);
    ++c.n[Counters::kSites];
    if (std::holds_alternative<read::Commented>(site.read)) ++c.n[Counters::kComment];
    else if (std::holds_alternative<read::NonLiteral>(site.read)) ++c.n[Counters::kNonLiteral];
    else if (std::holds_alternative<read::Invalid>(site.read)) ++c.n[Counters::kInvalid];
  }
  files.push_back(std::move(fs));
}

namespace {

// One file's minting: its parse, the owners of its lines, the facts it
// already holds, and what its sites add to the counters.
struct FileMint {
  const std::vector<Stanza>& stanzas;
  FileParse& fp;
  std::string_view path;
  tarv_core::RepoId repo;
  NodeId module;
  anchor::SpanIndex owners;
  Known known;
  Counters declared, inferred;

  FileMint(const std::vector<Stanza>& stanzas_, FileParse& fp_, std::string_view path_, tarv_core::RepoId repo_)
      : stanzas(stanzas_), fp(fp_), path(path_), repo(repo_), module(fp_.nodes.front().id),
        owners(anchor::build_owner_index(fp_.nodes, fp_.nav.node_kinds)), known(fp_) {}

  Counters& tally(const Site& s) { return stanzas[s.stanza].inferred() ? inferred : declared; }
  std::optional<NodeId> owner_of(uint32_t line) const { return anchor::owner_of_line(owners, line); }

  // Client endpoints and their callers' edges.
  void http(const std::vector<const Site*>& selected) {
    std::set<std::pair<uint64_t, uint64_t>> hits;  // (endpoint, 1-based line)
    for (const auto& n : fp.nodes) {
      auto kind = fp.nav.node_kinds.find(n.id);
      if (kind == fp.nav.node_kinds.end() || kind->second != nk::ENDPOINT) continue;
      for (const auto& c : n.cells)
        if (c.cell_type == ct::ENDPOINT_HIT)
          if (auto site = tarv_code_domain::cells::record_site(c); site && site->line && *site->line >= 0)
            hits.emplace(n.id.value, static_cast<uint64_t>(*site->line));
    }
    for (const Site* s : selected) {
      const Stanza& st = stanzas[s->stanza];
      const auto& r = std::get<read::Http>(s->read);
      const NodeId id = tarv_code_domain::endpoint::endpoint_id(repo, r.method, r.path);
      if (!hits.emplace(id.value, uint64_t{s->line} + 1).second) {
        ++tally(*s).n[Counters::kDuplicate];
        continue;
      }
      const size_t nodes_before = fp.nodes.size(), edges_before = fp.edges.size();
      tarv_code_domain::endpoint::ClientEndpoint ep{r.method, r.path, std::string(path), uint64_t{s->line} + 1,
                                                    s->column, st.confidence()};
      tarv_code_domain::endpoint::ClientEndpointOpts opts{r.raw, std::nullopt};
      tarv_code_domain::endpoint::push_client_endpoint_with(repo, ep, opts, owner_of(s->line).value_or(module),
                                                           fp.nodes, fp.edges, fp.nav, known.ids, {});
      if (fp.edges.size() > edges_before)
        tarv_code_domain::evidence::attach(fp.edges.back().cells, st.evidence(path, s->line));
      if (fp.nodes.size() > nodes_before) {
        auto& cells = fp.nodes.back().cells;
        if (r.template_)
          for (auto& c : cells)
            if (auto hit = tarv_code_domain::cells::read<tarv_code_domain::cells::EndpointHit>(c)) {
              hit->set("template", tarv_core::json::Value::of_string(*r.template_));
              c = tarv_code_domain::cells::to_cell(*hit);
            }
        cells.push_back(st.origin_cell());
      }
      Counters& t = tally(*s);
      ++t.n[Counters::kMinted];
      ++t.n[Counters::kHttp];
      if (s->from_member) ++t.n[Counters::kReceiver];
    }
  }

  // Queue nodes (one per topic and file, with every line) and data entities.
  void queues_and_entities(const std::vector<const Site*>& selected) {
    for (const auto& n : fp.nodes) {
      auto kind = fp.nav.node_kinds.find(n.id);
      if (kind == fp.nav.node_kinds.end() || (kind->second != nk::QUEUE_PRODUCER && kind->second != nk::QUEUE_CONSUMER))
        continue;
      if (auto span = anchor::position_span(n.cells)) queue_lines.emplace(n.id.value, span->first);
    }
    for (const auto& e : fp.edges)
      if (e.category == ec::ACCESSES_DATA) access.emplace(e.from.value, e.to.value);
    for (const Site* s : selected) {
      if (const auto* topic = std::get_if<read::Topic>(&s->read)) queue_site(*s, topic->name);
      else entity_site(*s, std::get<read::Entity>(s->read).name);
    }
    for (const QueuePending& q : pending) queue_node(q);
    graft_nodes(fp, std::move(grafted), path);
  }

 private:
  struct QueuePending {
    std::string qname, topic;
    std::vector<uint32_t> lines;
    NodeId id;
    tarv_core::NodeKindId kind;
    size_t stanza;
  };
  std::vector<QueuePending> pending;                    // queue nodes to make, in creation order
  std::set<std::pair<uint64_t, uint32_t>> queue_lines;  // (queue node, 0-based line)
  std::set<std::pair<uint64_t, uint64_t>> access;       // (owner, entity) of ACCESSES_DATA edges
  std::vector<tarv_core::Node> grafted;

  void queue_site(const Site& s, const std::string& topic) {
    const Stanza& st = stanzas[s.stanza];
    const bool producer = st.kind == WrapperKind::QueueProducer;
    const tarv_core::NodeKindId kind = producer ? nk::QUEUE_PRODUCER : nk::QUEUE_CONSUMER;
    const std::string qname = (producer ? "queue_producer:" : "queue_consumer:") + topic;
    const NodeId id = NodeId::from_parts("code", repo, kind, qname);
    if (!queue_lines.emplace(id.value, s.line).second) {
      ++tally(s).n[Counters::kDuplicate];
      return;
    }
    if (!known.ids.contains(id)) {
      auto it = std::find_if(pending.begin(), pending.end(), [&](const QueuePending& q) { return q.id == id; });
      if (it != pending.end()) it->lines.push_back(s.line);
      else pending.push_back(QueuePending{qname, topic, {s.line}, id, kind, s.stanza});
    }
    if (auto owner = owner_of(s.line))
      if (auto e = anchor::owner_edge(kind, id, *owner); e && known.add_edge(*e)) {
        e->confidence = st.confidence();
        tarv_code_domain::evidence::attach(e->cells, st.evidence(path, s.line));
        fp.edges.push_back(std::move(*e));
      }
    Counters& t = tally(s);
    ++t.n[Counters::kMinted];
    ++t.n[producer ? Counters::kQueueProducer : Counters::kQueueConsumer];
  }

  void queue_node(const QueuePending& q) {
    const Stanza& st = stanzas[q.stanza];
    tarv_core::Node node{q.id, repo, st.confidence(), {}};
    node.cells.push_back(anchor::position_cell(path, q.lines.front()));
    node.cells.push_back(queue_code_cell(st.decl().broker, path, q.lines));
    node.cells.push_back(st.origin_cell());
    fp.nav.record(q.id, q.topic, q.qname, q.kind, module);
    known.ids.insert(q.id);
    tarv_core::Edge e{module, q.id, ec::CONTAINS, tarv_core::Confidence::Medium, {}};
    if (known.add_edge(e)) {
      tarv_code_domain::evidence::attach(e.cells, st.evidence(path, q.lines.front()));
      fp.edges.push_back(std::move(e));
    }
    grafted.push_back(std::move(node));
  }

  void entity_site(const Site& s, const std::string& name) {
    const Stanza& st = stanzas[s.stanza];
    Counters& t = tally(s);
    const auto flavor = st.decl().entity_flavor();
    if (!flavor) {
      ++t.n[Counters::kInvalid];
      return;
    }
    const std::string qname = fmt::format("data_entity:{}:{}", *flavor, name);
    const NodeId id = NodeId::from_parts("code", repo, nk::DATA_ENTITY, qname);
    const NodeId owner = owner_of(s.line).value_or(module);
    if (!access.emplace(owner.value, id.value).second) {
      ++t.n[Counters::kDuplicate];
      return;
    }
    if (known.ids.insert(id).second) {
      tarv_core::Node node{id, repo, st.confidence(), {}};
      node.cells.push_back(anchor::position_cell(path, s.line));
      node.cells.push_back(st.origin_cell());
      fp.nav.record(id, name, qname, nk::DATA_ENTITY, module);
      grafted.push_back(std::move(node));
    }
    tarv_core::Edge e{owner, id, ec::ACCESSES_DATA, st.confidence(), {}};
    tarv_code_domain::evidence::attach(e.cells, st.evidence(path, s.line));
    known.add_edge(e);
    fp.edges.push_back(std::move(e));
    ++t.n[Counters::kMinted];
    ++t.n[Counters::kDataEntity];
  }
};

}  // namespace

void WrapperPass::mint(bool second_phase, build::lang_build::Groups& parses, bw::Files walked, tarv_core::RepoId repo,
                       const tarv_engine::route::ModuleQnames& plan, std::vector<std::string>& errors) {
  for (const FileSites& fs : files) {
    std::vector<const Site*> selected;
    for (const Site& s : fs.sites)
      if (s.stanza < stanzas.size() && in_phase(stanzas[s.stanza].kind, second_phase) && mintable(s.read))
        selected.push_back(&s);
    if (selected.empty()) continue;
    FileParse* parse = nullptr;
    std::string_view path;
    if (fs.file < walked.size()) {
      path = walked[fs.file].first;
      const NodeId module = tarv_engine::route::ModuleQnames::module_id(plan, path, repo);
      if (auto group = parses.find(fs.language); group != parses.end())
        for (FileParse& p : group->second)
          if (!p.nodes.empty() && p.nodes.front().id == module) parse = &p;
    }
    if (!parse) {  // nowhere to put the file's facts
      for (const Site* s : selected) ++side(s->stanza).n[Counters::kInvalid];
      continue;
    }
    std::optional<FileMint> mint;
    const auto ok = tarv_engine::parallel::quiet([&] {
      mint.emplace(stanzas, *parse, path, repo);
      if (second_phase) mint->queues_and_entities(selected);
      else mint->http(selected);
      return true;
    });
    if (!ok) errors.push_back(std::string(path) + ": PANIC (overlay wrappers)");
    if (mint) {
      declared += mint->declared;
      inferred += mint->inferred;
    }
  }
}

void WrapperPass::report(std::string_view label) const {
  const auto& d = declared.n;
  if (has_declared)
    tarv_core::diag::linef(
        "[overlay] wrappers repo={} stanzas={} sites={} minted={} duplicate={} skipped_nonliteral={} "
        "skipped_comment={} skipped_invalid={} (http={} queue_producer={} queue_consumer={} data_entity={} "
        "receiver={})",
        label, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
  const auto& i = inferred.n;
  if (wrappers + skipped_ambiguous + skipped_unparsed != 0)
    tarv_core::diag::linef(
        "[wrappers] inferred repo={} wrappers={} (direct={} forwarding={}) sites={} minted={} duplicate={} "
        "skipped_nonliteral={} skipped_comment={} skipped_invalid={} shadowed_by_overlay={} skipped_ambiguous={} "
        "skipped_unparsed={}",
        label, wrappers, direct, forwarding, i[Counters::kSites], i[Counters::kMinted], i[Counters::kDuplicate],
        i[Counters::kNonLiteral], i[Counters::kComment], i[Counters::kInvalid], shadowed_by_overlay, skipped_ambiguous,
        skipped_unparsed);
}

namespace {

class OverlayWrapperPassFactory : public bw::WrapperPassFactory {
 public:
  std::unique_ptr<bw::WrapperPass> scan(const tc::LoadedConfig* overlay, bw::InferredWrappers inferred,
                                        bw::Files files, std::vector<std::string>& errors) const override {
    return WrapperPass::scan(overlay, std::move(inferred), files, errors);
  }
};

}  // namespace

const bw::WrapperPassFactory& overlay_wrapper_pass() {
  static const OverlayWrapperPassFactory factory;
  return factory;
}

}  // namespace tarv_engine::external::wrappers
