// HTTP routes: `#[get("/users")]` attributes, router builder calls
// (`.route("/users", get(list).post(create))`) and path-anchored routers
// (`.at("/users", get(list))`, `Router::with_path("/users").get(list)`).
// The builder and anchor forms are found by scanning the source text, so
// they are medium confidence; attribute routes are strong. Builder routes
// of a router nested under a path (`.nest("/admin", admin())`) take it.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/rust/src/steps.h"

namespace tarv_parser_rust {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace endpoint = tarv_code_domain::endpoint;

constexpr std::array<std::string_view, 7> kVerbs = {"get", "post", "put", "patch", "delete", "head", "options"};

std::string upper_verb(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

NodeId push_route(std::string_view verb, std::string_view path, tarv_core::Confidence conf, const FileCtx& f,
                  ParseAcc& acc) {
  std::string qname = endpoint::route_qname(verb, path);
  NodeId id = f.id(nk::ROUTE, qname);
  acc.nodes.push_back(
      tarv_core::Node{id, f.repo, conf, {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  acc.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  return id;
}

NodeId emit_axum_route(std::string_view verb, std::string_view path, const FileCtx& f, ParseAcc& acc) {
  return push_route(verb, path, tarv_core::Confidence::Medium, f, acc);
}

// Reads a string literal whose opening quote is at `open`; the index of its
// closing quote, or nothing when it never closes.
std::optional<size_t> literal_end(std::string_view src, size_t open) {
  for (size_t i = open + 1; i < src.size(); ++i) {
    if (src[i] == '\\') ++i;
    else if (src[i] == '"') return i;
  }
  return std::nullopt;
}

// The closing parenthesis of a call whose "(" ends just before `from`.
// Calls that never close (`.route("/a", get(h)` again and again) would each
// read the rest of the file. A search that reaches the end without closing
// keeps the depth it had after each later anchor call's "(": the search
// from such an anchor follows the same path from there, and it too fails
// exactly when no ")" after it comes back to that depth, which the minimum
// depth seen after it tells. Searches that close are cheap: each scan moves
// on past the parenthesis it found.
class ClosingParens {
 public:
  ClosingParens(std::string_view src, std::string_view anchor) : src_(src), anchor_(anchor) {}

  std::optional<size_t> find(size_t from) {
    if (known_to_fail(from)) return std::nullopt;
    std::vector<Open> opens;
    int depth = 1, least = INT_MAX;  // the least depth before a ")" since the last anchor
    for (size_t i = from; i < src_.size(); ++i) {
      char c = src_[i];
      if (c == '"') {
        auto end = literal_end(src_, i);
        if (!end) break;
        i = *end;
      } else if (c == '(') {
        ++depth;
        if (i + 1 >= anchor_.size() && src_.substr(i + 1 - anchor_.size(), anchor_.size()) == anchor_) {
          if (!opens.empty()) opens.back().least_after = least;
          opens.push_back(Open{i + 1, depth, INT_MAX});
          least = INT_MAX;
        }
      } else if (c == ')') {
        if (depth == 1) return i;
        least = std::min(least, depth);
        --depth;
      }
    }
    if (!opens.empty()) opens.back().least_after = least;
    for (size_t j = opens.size(); j-- > 1;)
      opens[j - 1].least_after = std::min(opens[j - 1].least_after, opens[j].least_after);
    failed_ = std::move(opens);
    return std::nullopt;
  }

 private:
  struct Open {
    size_t at;        // just after the anchor's "("
    int depth;        // the failed search's depth there
    int least_after;  // the least depth before any ")" after it
  };

  bool known_to_fail(size_t from) const {
    auto it = std::lower_bound(failed_.begin(), failed_.end(), from,
                               [](const Open& o, size_t at) { return o.at < at; });
    return it != failed_.end() && it->at == from && it->least_after > it->depth;
  }

  std::string_view src_, anchor_;
  std::vector<Open> failed_;  // of the last search that did not close
};

// The first double quote at or after a position. A run of router calls
// without a literal path (`.route(P, get(h))` again and again) asks for the
// same far quote once per call; the last answer stands for every later
// position up to it, so the file is searched once.
class QuoteFinder {
 public:
  explicit QuoteFinder(std::string_view src) : src_(src) {}
  size_t next(size_t from) {
    if (searched_ && from >= from_ && (found_ == std::string_view::npos || found_ >= from)) return found_;
    searched_ = true;
    from_ = from;
    found_ = src_.find('"', from);
    return found_;
  }

 private:
  std::string_view src_;
  bool searched_ = false;
  size_t from_ = 0;
  size_t found_ = std::string_view::npos;
};

// The offset of the first `verb(` in `text` at its start or after a byte
// that cannot continue a name.
std::optional<size_t> find_verb_call(std::string_view text, std::string_view verb) {
  for (size_t at = text.find(verb); at != std::string_view::npos; at = text.find(verb, at + 1)) {
    if (at + verb.size() >= text.size() || text[at + verb.size()] != '(') continue;
    if (at == 0 || !is_word_byte(text[at - 1])) return at;
  }
  return std::nullopt;
}

// Routers mounted under a path with `.nest("/admin", ...)`: the routes of a
// nested router answer under that path. The router is followed when it is
// built in the call's arguments (`.nest("/v1", Router::new().route(..))`),
// returned by a function of the file (`.nest("/admin", admin())`) or held
// in a `let` above the call (`.nest("/api", api)`); a router from another
// module (`users::router()`) is not, and its routes keep their own paths.
class RouteMounts {
 public:
  explicit RouteMounts(const FileCtx& f) {
    std::string_view src = f.src;
    QuoteFinder quotes(src);
    ClosingParens parens(src, ".nest(");
    std::vector<Named> named;
    for (size_t pos = 0; mounts_.size() < kMaxMounts;) {
      size_t at = src.find(".nest(", pos);
      if (at == std::string_view::npos) break;
      size_t a = at + 6;
      size_t q = quotes.next(a);
      if (q == std::string_view::npos) break;
      auto qe = literal_end(src, q);
      if (!qe) break;
      auto close = parens.find(a);
      if (!close || *qe >= *close) {
        pos = close ? *close + 1 : *qe + 1;
        continue;
      }
      std::string_view prefix = src.substr(q + 1, *qe - q - 1);
      pos = a;  // a nest inside the arguments is a mount of its own
      // The path is the first argument itself, not a literal inside it
      // (`.nest(&format!("/{}", v), r)`).
      if (prefix.empty() || prefix[0] != '/' || !tarv_core::ascii::trim(src.substr(a, q - a)).empty()) continue;
      const auto site = static_cast<uint32_t>(at);
      mounts_.push_back(
          Mount{static_cast<uint32_t>(*qe + 1), static_cast<uint32_t>(*close), site, std::string(prefix)});
      std::string_view rest = src.substr(*qe + 1, *close - *qe - 1);
      size_t i = 0;
      while (i < rest.size() && (rest[i] == ',' || tarv_core::ascii::is_space(rest[i]))) ++i;
      size_t e = i;
      while (e < rest.size() && is_word_byte(rest[e])) ++e;
      if (e == i || (e < rest.size() && rest[e] == ':')) continue;
      size_t after = e;
      while (after < rest.size() && tarv_core::ascii::is_space(rest[after])) ++after;
      const bool call = after < rest.size() && rest[after] == '(';
      named.push_back(Named{rest.substr(i, e - i), call, site, std::string(prefix)});
    }
    if (!named.empty()) follow_names(f, named);
  }

  // The prefixes a `.route(` call at `at` answers under: one per chain of
  // mounts that reaches it, or the empty prefix for a router never nested.
  // Every route of one router shares its prefixes: they are found once per
  // innermost mounted text.
  const std::vector<std::string>& prefixes_at(size_t at) {
    const std::optional<std::pair<uint32_t, uint32_t>> inner = innermost(at);
    if (!inner) return unmounted_;
    auto [it, fresh] = by_text_.try_emplace(*inner);
    if (fresh) {
      size_t budget = kMaxSteps;
      it->second = prefixes_at(at, 0, budget);
    }
    return it->second;
  }

 private:
  struct Mount {
    uint32_t from = 0, to = 0;  // the text whose routes it mounts
    uint32_t site = 0;          // where its `.nest(` stands
    std::string prefix;
  };
  struct Named {
    std::string_view name;
    bool function = false;  // `name(..)` rather than `name`
    uint32_t site = 0;
    std::string prefix;
  };
  // Bounds on what a file's mounts may cost: the mounts read, the chain of
  // mounts followed (routers that nest each other stop there), the prefixes
  // one router takes and the mounts looked through to find them.
  static constexpr size_t kMaxMounts = 1024;
  static constexpr int kMaxDepth = 8;
  static constexpr size_t kMaxPrefixes = 16;
  static constexpr size_t kMaxSteps = 256;

  using FnBodies = std::vector<std::pair<std::string_view, std::pair<uint32_t, uint32_t>>>;

  // Where the innermost function body around `at` starts; UINT32_MAX
  // outside every function.
  static uint32_t body_around(const FnBodies& fns, uint32_t at) {
    uint32_t start = UINT32_MAX;
    for (const auto& [_, range] : fns)
      if (range.first <= at && at < range.second && (start == UINT32_MAX || range.first > start)) start = range.first;
    return start;
  }

  // The bodies of the named functions and the values of the named `let`s.
  void follow_names(const FileCtx& f, const std::vector<Named>& named) {
    struct Let {
      std::string_view name;
      uint32_t from, to;
    };
    std::vector<Let> lets;
    FnBodies fns;
    tarv_ts::walk_preorder(f.root, [&](Node n) {
      if (!n.is_named()) return false;
      std::string_view k = n.kind();
      if (k == "function_item") {
        Node body = n.field(field_ids().body);
        if (!body.is_null())
          fns.emplace_back(tarv_ts::text_of(n.field(field_ids().name), f.src),
                           std::pair(body.start_byte(), body.end_byte()));
      } else if (k == "let_declaration") {
        Node value = n.field(field_ids().value);
        Node pattern = n.field(field_ids().pattern);
        if (!value.is_null() && !pattern.is_null() && pattern.kind() == "identifier")
          lets.push_back(Let{tarv_ts::text_of(pattern, f.src), value.start_byte(), value.end_byte()});
      }
      return true;
    });
    for (const Named& m : named) {
      if (m.function) {
        // A function that nests itself mounts nothing.
        for (const auto& [name, range] : fns)
          if (name == m.name && !(range.first <= m.site && m.site < range.second) && mounts_.size() < kMaxMounts)
            mounts_.push_back(Mount{range.first, range.second, m.site, m.prefix});
        continue;
      }
      // The nearest `let` of the name above the call, in the same function.
      const Let* nearest = nullptr;
      for (const Let& l : lets)
        if (l.name == m.name && l.to <= m.site && (!nearest || l.from > nearest->from)) nearest = &l;
      if (nearest && body_around(fns, nearest->from) != body_around(fns, m.site)) nearest = nullptr;
      if (nearest && mounts_.size() < kMaxMounts)
        mounts_.push_back(Mount{nearest->from, nearest->to, m.site, m.prefix});
    }
  }

  // The smallest mounted text around `at`.
  std::optional<std::pair<uint32_t, uint32_t>> innermost(size_t at) const {
    std::optional<std::pair<uint32_t, uint32_t>> out;
    for (const Mount& m : mounts_)
      if (m.from <= at && at < m.to && (!out || m.to - m.from < out->second - out->first)) out.emplace(m.from, m.to);
    return out;
  }

  std::vector<std::string> prefixes_at(size_t at, int depth, size_t& budget) const {
    std::vector<std::string> out;
    const std::optional<std::pair<uint32_t, uint32_t>> inner = innermost(at);
    if (!inner || budget == 0 || depth >= kMaxDepth) {
      out.emplace_back();
      return out;
    }
    --budget;
    // Every mount of that text: a function nested twice gives two.
    for (const Mount& m : mounts_) {
      if (m.from != inner->first || m.to != inner->second) continue;
      for (const std::string& outer : prefixes_at(m.site, depth + 1, budget)) {
        std::string p = outer.empty() ? m.prefix : endpoint::join_path(outer, m.prefix);
        if (out.size() < kMaxPrefixes && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
      }
    }
    return out;
  }

  std::vector<Mount> mounts_;
  const std::vector<std::string> unmounted_{std::string()};
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::string>> by_text_;
};

void scan_route_calls(const FileCtx& f, ParseAcc& acc) {
  std::string_view src = f.src;
  absl::flat_hash_set<std::string> seen;
  QuoteFinder quotes(src);
  ClosingParens parens(src, ".route(");
  RouteMounts mounts(f);
  size_t pos = 0;
  for (;;) {
    size_t at = src.find(".route(", pos);
    if (at == std::string_view::npos) return;
    size_t a = at + 7;
    size_t q = quotes.next(a);
    if (q == std::string_view::npos) {
      pos = a;
      continue;
    }
    auto qe = literal_end(src, q);
    if (!qe) return;
    std::string_view path = src.substr(q + 1, *qe - q - 1);
    auto close = parens.find(a);
    if (!close || *qe >= *close) {
      // A call whose path is not a literal (`.route(HEALTH, get(health))`)
      // makes no route; the literal found past it may be the path of the
      // next call, so the scan goes on right after this call.
      pos = close ? *close + 1 : *qe + 1;
      continue;
    }
    std::string_view args = src.substr(a, *close - a);
    for (const std::string& prefix : mounts.prefixes_at(at)) {
      for (std::string_view v : kVerbs) {
        auto k = find_verb_call(args, v);
        if (!k) continue;
        std::string verb = upper_verb(v);
        const std::string full = prefix.empty() ? std::string(path) : endpoint::join_path(prefix, path);
        std::string qname = endpoint::route_qname(verb, full);
        if (!seen.insert(qname).second) continue;
        NodeId route = emit_axum_route(verb, full, f, acc);
        size_t h = *k + v.size() + 1, e = h;
        while (e < args.size() && (is_word_byte(args[e]) || args[e] == ':')) ++e;
        // A handler named through a path (`handlers::users::list`) keeps the
        // path, so that the binder can follow it to the module it names.
        std::string_view run = args.substr(h, e - h), base;
        if (size_t cut = run.rfind("::"); cut != std::string_view::npos) {
          base = run.substr(0, cut);
          run = run.substr(cut + 2);
        }
        if (!run.empty() && (run[0] == '_' || (run[0] >= 'a' && run[0] <= 'z') || (run[0] >= 'A' && run[0] <= 'Z'))) {
          tarv_code_domain::CallQualifier q;
          if (base.empty())
            q = tarv_code_domain::CallQualifier::Bare{std::string(run)};
          else
            q = tarv_code_domain::CallQualifier::Attribute{std::string(base), std::string(run)};
          acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{route, acc.module_id, std::move(q), ec::HANDLED_BY,
                                                                   tarv_code_domain::line_of(src, a)});
        }
      }
    }
    pos = *close + 1;
  }
}

void scan_path_anchor_chain(std::string_view anchor, const FileCtx& f, ParseAcc& acc) {
  std::string_view src = f.src;
  absl::flat_hash_set<std::string> seen;
  QuoteFinder quotes(src);
  ClosingParens parens(src, anchor);
  size_t pos = 0;
  for (;;) {
    size_t at = src.find(anchor, pos);
    if (at == std::string_view::npos) return;
    size_t a = at + anchor.size();
    size_t q0 = quotes.next(a);
    if (q0 == std::string_view::npos) {
      pos = a;
      continue;
    }
    auto q = literal_end(src, q0);
    if (!q) return;
    std::string_view path = src.substr(q0 + 1, *q - q0 - 1);
    if (path.empty() || path[0] != '/') {
      pos = *q + 1;
      continue;
    }
    auto close = parens.find(a);
    if (!close || *q >= *close) {
      pos = close ? *close + 1 : *q + 1;
      continue;
    }
    size_t end = std::min(src.size(), *close + 257);
    if (end < src.size() && !tarv_core::unicode::is_char_boundary(src, end)) {
      end = tarv_core::unicode::floor_char_boundary(src, end);
      ++acc.snapped_windows;
    }
    std::string_view window = src.substr(*q + 1, end - (*q + 1));
    for (std::string_view v : kVerbs) {
      std::string dotted = "." + std::string(v) + "(";
      if (window.find(dotted) == std::string_view::npos && !find_verb_call(window, v)) continue;
      std::string verb = upper_verb(v);
      if (seen.insert(endpoint::route_qname(verb, path)).second) emit_axum_route(verb, path, f, acc);
    }
    pos = *close + 1;
  }
}

}  // namespace

void attribute_route(Node attr, NodeId handler, const FileCtx& f, ParseAcc& acc) {
  std::string_view text = tarv_ts::text_of(attr, f.src);
  for (std::string_view v : kVerbs) {
    std::string prefix = "#[" + std::string(v) + "(\"";
    if (!text.starts_with(prefix)) continue;
    std::string_view rest = text.substr(prefix.size());
    size_t q = rest.find('"');
    if (q == std::string_view::npos) continue;
    NodeId route = push_route(upper_verb(v), rest.substr(0, q), tarv_core::Confidence::Strong, f, acc);
    acc.edges.push_back(tarv_core::Edge{route, handler, ec::HANDLED_BY, tarv_core::Confidence::Strong, {}});
  }
}

void scan_routes(const FileCtx& f, ParseAcc& acc) {
  scan_route_calls(f, acc);
  scan_path_anchor_chain(".at(", f, acc);
  scan_path_anchor_chain("Router::with_path(", f, acc);
}

}  // namespace tarv_parser_rust
