// tRPC routers and their procedures.
#include <algorithm>

#include <map>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/trpc_scan.h"
#include "parsers/code/extractors/src/trpc/trpc.h"

namespace tarv_code_extractors::trpc {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace uc = tarv_core::unicode;

// Nested router literals and mount chains are followed this deep; deeper
// nesting, and routers mounting each other in a cycle, stop here.
constexpr int kMaxDepth = 8;

// Text with the file offset of each of its bytes.
struct Mapped {
  std::string text;
  std::vector<size_t> offsets;

  Mapped slice(size_t begin, size_t end) const {
    return {text.substr(begin, end - begin),
            std::vector<size_t>(offsets.begin() + static_cast<std::ptrdiff_t>(begin),
                                offsets.begin() + static_cast<std::ptrdiff_t>(end))};
  }
  // Without white space at either end (space, tab, line feed, return, and
  // the other Unicode spaces).
  Mapped trimmed() const {
    const std::string_view t = uc::trim(text);
    const size_t begin = t.empty() ? 0 : static_cast<size_t>(t.data() - text.data());
    return slice(begin, begin + t.size());
  }
};

// The entry's bytes outside comments; an invalid UTF-8 sequence becomes
// U+FFFD, which keeps the offset of the bytes it replaces.
Mapped entry_text(const Scan& scan, size_t begin, size_t end, const std::vector<size_t>& offsets) {
  std::string raw;
  std::vector<size_t> raw_offsets;
  for (const auto& [c, at] : scan.text_mapped(begin, end)) {
    raw.push_back(c);
    raw_offsets.push_back(offsets[at]);
  }
  if (uc::is_valid_utf8(raw)) return {std::move(raw), std::move(raw_offsets)};
  Mapped out;
  for (size_t i = 0; i < raw.size();) {
    const auto d = uc::decode(raw, i);
    const size_t len = std::max<size_t>(d.len, 1);
    if (d.ok) {
      out.text.append(raw, i, len);
      out.offsets.insert(out.offsets.end(), raw_offsets.begin() + static_cast<std::ptrdiff_t>(i),
                         raw_offsets.begin() + static_cast<std::ptrdiff_t>(i + len));
    } else {
      out.text.append("\xEF\xBF\xBD");
      out.offsets.insert(out.offsets.end(), 3, raw_offsets[i]);
    }
    i += len;
  }
  return out;
}

// The entries of a literal's body: split at code commas of bracket depth 0.
std::vector<std::pair<size_t, size_t>> split_entries(const Scan& scan) {
  std::vector<std::pair<size_t, size_t>> out;
  const std::string_view text = scan.text();
  int64_t depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!scan.is_code(i)) continue;
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      depth = std::max<int64_t>(depth - 1, 0);
    } else if (c == ',' && depth == 0) {
      out.emplace_back(start, i);
      start = i + 1;
    }
  }
  out.emplace_back(start, text.size());
  return out;
}

// Whether a procedure builder call occurs in code at bracket depth 0.
bool calls_procedure_builder(const Scan& scan) {
  const std::string_view text = scan.text();
  int64_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!scan.is_code(i)) continue;
    const char c = text[i];
    if (depth == 0 && c == '.') {
      const std::string_view rest = text.substr(i);
      if (rest.starts_with(".query(") || rest.starts_with(".mutation(") || rest.starts_with(".subscription("))
        return true;
    }
    if (c == '(' || c == '[' || c == '{')
      ++depth;
    else if (c == ')' || c == ']' || c == '}')
      depth = std::max<int64_t>(depth - 1, 0);
  }
  return false;
}

bool is_identifier(std::string_view s) { return !s.empty() && ident_end(s, 0) == s.size(); }

void parse_entry(const Mapped& entry, std::string_view prefix, RouterDecl& decl, int depth) {
  const std::string_view e = entry.text;
  std::string key;
  size_t value_start = 0;
  if (e.front() == '"' || e.front() == '\'') {
    const size_t close = e.find(e.front(), 1);
    if (close == std::string_view::npos) return;
    key = std::string(e.substr(1, close - 1));
    const size_t colon = skip_space(e, close + 1);
    if (colon >= e.size() || e[colon] != ':') return;
    value_start = colon + 1;
  } else if (ident_start(e.front())) {
    const size_t end = ident_end(e, 0);
    key = std::string(e.substr(0, end));
    if (end == e.size()) {
      value_start = 0;  // shorthand: the value is the key itself
    } else {
      const size_t colon = skip_space(e, end);
      if (colon >= e.size() || e[colon] != ':') return;
      value_start = colon + 1;
    }
  } else {
    return;
  }
  const std::string full = prefix.empty() ? key : std::string(prefix) + "." + key;
  const Mapped value = entry.slice(value_start, e.size()).trimmed();
  const Scan scan(value.text);
  if (auto [open, brace] = router_call_open(value.text); open) {
    if (depth >= kMaxDepth) return;
    const auto close = scan.close_of(brace);
    if (!close) return;
    const Mapped inner = value.slice(brace + 1, *close);
    parse_router_body(inner.text, inner.offsets, full, decl, depth + 1);
  } else if (calls_procedure_builder(scan)) {
    decl.procedures.emplace_back(full, entry.offsets.front());
  } else if (is_identifier(value.text)) {
    decl.mounts.emplace_back(full, value.text);
  }
}

// A declaration line: `[export ][const |let |var ]name[: T] = <router call>`;
// the position of the literal's "{" in the line.
std::optional<std::pair<std::string, size_t>> router_declaration(std::string_view line) {
  size_t i = 0;
  if (line.starts_with("export ")) i = skip_space(line, 7);
  for (std::string_view kw : {"const ", "let ", "var "}) {
    if (line.substr(i).starts_with(kw)) {
      i = skip_space(line, i + kw.size());
      break;
    }
  }
  const size_t name_end = ident_end(line, i);
  if (name_end == i) return std::nullopt;
  size_t j = skip_space(line, name_end);
  if (j < line.size() && line[j] == ':') {
    j = line.find('=', j);
    if (j == std::string_view::npos) return std::nullopt;
  }
  if (j >= line.size() || line[j] != '=') return std::nullopt;
  if (j + 1 < line.size() && (line[j + 1] == '=' || line[j + 1] == '>')) return std::nullopt;
  const size_t call = skip_space(line, j + 1);
  auto [open, brace] = router_call_open(line.substr(call));
  if (!open) return std::nullopt;
  return std::make_pair(std::string(line.substr(i, name_end - i)), call + brace);
}

std::string prefix_of(std::string_view name) {
  std::string_view base = name;
  if (base.ends_with("Router")) base.remove_suffix(6);
  if (base.empty() || base == "app" || base == "root" || base == "_app" || base == "router") return {};
  std::string out(base);
  out[0] = tarv_core::ascii::lower(out[0]);
  return out;
}

}  // namespace

std::pair<bool, size_t> router_call_open(std::string_view text) {
  const size_t end = ident_end(text, 0);
  if (end == 0) return {false, 0};
  const std::string_view ident = text.substr(0, end);
  size_t paren = 0;
  if (ident == "router" || ident == "createTRPCRouter") {
    if (end >= text.size() || text[end] != '(') return {false, 0};
    paren = end;
  } else {
    if (!text.substr(end).starts_with(".router(")) return {false, 0};
    paren = end + 7;
  }
  const size_t brace = skip_space(text, paren + 1);
  if (brace >= text.size() || text[brace] != '{') return {false, 0};
  return {true, brace};
}

void parse_router_body(std::string_view body, const std::vector<size_t>& offsets, std::string_view prefix,
                       RouterDecl& decl, int depth) {
  const Scan scan(body);
  for (const auto& [begin, end] : split_entries(scan)) {
    const Mapped entry = entry_text(scan, begin, end, offsets).trimmed();
    if (entry.text.empty()) continue;
    parse_entry(entry, prefix, decl, depth);
  }
}

namespace {

// A router reached through more mount paths than this keeps the first ones
// found: routers that mount several routers each, over a few levels, reach
// the bottom ones through a number of paths that grows as a power of their
// count, so a small file could otherwise emit millions of procedures.
constexpr size_t kMaxPrefixes = 256;

class Prefixes {
 public:
  explicit Prefixes(const std::vector<RouterDecl>& routers) : routers_(routers) {
    for (size_t r = 0; r < routers.size(); ++r)
      for (const auto& [key, target] : routers[r].mounts) mounts_of_[target].emplace_back(r, key);
  }

  // Each (router, depth) is worked out once: the same router is reached from
  // many places of the mount graph.
  const std::vector<std::string>& of(size_t index, int depth) {
    const auto at = std::make_pair(index, depth);
    if (auto it = memo_.find(at); it != memo_.end()) return it->second;
    std::vector<std::pair<size_t, std::string_view>> parents;
    if (auto it = mounts_of_.find(routers_[index].name); it != mounts_of_.end())
      for (const auto& [r, key] : it->second)
        if (r != index) parents.emplace_back(r, key);
    std::vector<std::string> out;
    if (parents.empty() || depth >= kMaxDepth) {
      out.push_back(routers_[index].prefix);
    } else {
      absl::flat_hash_set<std::string> seen;
      for (const auto& [parent, key] : parents) {
        for (const auto& pp : of(parent, depth + 1)) {
          if (out.size() >= kMaxPrefixes) break;
          std::string candidate = pp.empty() ? std::string(key) : pp + "." + std::string(key);
          if (seen.insert(candidate).second) out.push_back(std::move(candidate));
        }
      }
    }
    return memo_.emplace(at, std::move(out)).first->second;
  }

 private:
  const std::vector<RouterDecl>& routers_;
  // Mounts by target name: (mounting router, key), routers in file order and
  // each router's mounts in body order.
  absl::flat_hash_map<std::string_view, std::vector<std::pair<size_t, std::string_view>>> mounts_of_;
  std::map<std::pair<size_t, int>, std::vector<std::string>> memo_;
};

}  // namespace

std::vector<std::string> router_prefixes(const std::vector<RouterDecl>& routers, size_t index, int depth) {
  return Prefixes(routers).of(index, depth);
}

TrpcNodes extract_trpc_procedure_nodes(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo) {
  TrpcNodes out;
  if (std::none_of(kRouterMarkers.begin(), kRouterMarkers.end(),
                   [&](std::string_view m) { return text.find(m) != std::string_view::npos; }))
    return out;
  const Scan scan(text);
  const Closers closers(scan);
  std::vector<RouterDecl> routers;
  std::vector<size_t> identity(text.size());
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = i;
  size_t after = 0;  // lines starting inside the last router's body are not declarations
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const size_t line_start = start;
    const std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    if (line_start < after) continue;
    const size_t lead = skip_space(line, 0);
    if (lead >= line.size() || !scan.is_code(line_start + lead)) continue;
    const std::string_view trimmed = uc::trim(line);
    const size_t trimmed_at = line_start + static_cast<size_t>(trimmed.data() - line.data());
    auto decl = router_declaration(trimmed);
    if (!decl) continue;
    const size_t brace = trimmed_at + decl->second;
    const auto close = closers.of(brace);
    if (!close) continue;
    RouterDecl r;
    r.name = std::move(decl->first);
    r.prefix = prefix_of(r.name);
    const std::vector<size_t> offsets(identity.begin() + static_cast<std::ptrdiff_t>(brace + 1),
                                      identity.begin() + static_cast<std::ptrdiff_t>(*close));
    parse_router_body(text.substr(brace + 1, *close - brace - 1), offsets, "", r, 0);
    routers.push_back(std::move(r));
    after = *close;
  }
  for (const auto& r : routers) out.routers += !r.procedures.empty();

  absl::flat_hash_map<std::string, tarv_core::NodeId> emitted;
  anchor::LineCounter lines(text);
  Prefixes prefixes(routers);
  for (size_t n = 0; n < routers.size(); ++n) {
    for (const auto& prefix : prefixes.of(n, 0)) {
      for (const auto& [key, offset] : routers[n].procedures) {
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        const std::string qname = "rpc:" + path;
        auto [it, fresh] = emitted.try_emplace(qname, tarv_core::NodeId{});
        if (fresh) {
          it->second = tarv_core::NodeId::from_parts("code", repo, nk::RPC_PROCEDURE, qname);
          out.nodes.push_back(tarv_core::Node{it->second, repo, tarv_core::Confidence::Strong, {}});
          out.nav.record(it->second, path, qname, nk::RPC_PROCEDURE, module);
        }
        out.anchors.push_back({it->second, lines.line_of(offset)});
      }
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::trpc
