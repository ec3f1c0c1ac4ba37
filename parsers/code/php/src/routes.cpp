// Routes: Route attributes read from the syntax tree, and Laravel route
// registrations and router calls found by a scan of the raw text.
#include <algorithm>
#include <array>
#include <optional>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/php/src/steps.h"

namespace tarv_parser_php {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace ep = tarv_code_domain::endpoint;
namespace uc = tarv_core::unicode;

struct VerbRow {
  std::string_view needle;
  std::string_view verb;
};

constexpr std::array<VerbRow, 7> kLaravel{{{"Route::get(", "GET"},
                                           {"Route::post(", "POST"},
                                           {"Route::put(", "PUT"},
                                           {"Route::patch(", "PATCH"},
                                           {"Route::delete(", "DELETE"},
                                           {"Route::options(", "OPTIONS"},
                                           {"Route::any(", "ANY"}}};

constexpr std::array<VerbRow, 7> kRouter{{{"->get(", "GET"},
                                          {"->post(", "POST"},
                                          {"->put(", "PUT"},
                                          {"->patch(", "PATCH"},
                                          {"->delete(", "DELETE"},
                                          {"->options(", "OPTIONS"},
                                          {"->any(", "ANY"}}};

constexpr std::array<std::string_view, 5> kResourceVerbs{"GET", "POST", "PUT", "PATCH", "DELETE"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// The end of a quoted stretch that opens at `i` (the index of its closing
// quote), a backslash making the byte after it ordinary; npos when it never
// closes.
size_t quoted_end(std::string_view s, size_t i) {
  char q = s[i];
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == q) {
      return j;
    }
  }
  return std::string_view::npos;
}

// 0-based lines of byte offsets, from one index of the line feeds, so a file
// with many registrations is not rescanned per registration.
class Lines {
 public:
  explicit Lines(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '\n') feeds_.push_back(i);
  }
  uint32_t line_of(size_t offset) const {
    auto n = static_cast<uint64_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
    return line32(n);
  }

 private:
  std::vector<size_t> feeds_;
};

// The receiver of a router call at `occ` is a plain variable ($app, $router):
// the position of its "$".
std::optional<size_t> plain_variable_before(std::string_view src, size_t occ) {
  size_t i = occ;
  while (i > 0) {
    char c = src[i - 1];
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) break;
    --i;
  }
  if (i == 0 || src[i - 1] != '$') return std::nullopt;
  size_t dollar = i - 1;
  if (dollar >= 2) {
    std::string_view before = src.substr(dollar - 2, 2);
    if (before == "::" || before == "->") return std::nullopt;
  }
  return dollar;
}

std::string_view last_backslash_segment(std::string_view s) {
  size_t bs = s.rfind('\\');
  return bs == std::string_view::npos ? s : s.substr(bs + 1);
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  return s;
}

struct Handler {
  std::string_view controller, action;
};

// The controller and action written after a registration's path.
std::optional<Handler> laravel_handler(std::string_view src, size_t from, BracketLists& lists) {
  size_t i = from;
  while (i < src.size() && (src[i] == '\t' || src[i] == '\n' || src[i] == '\f' || src[i] == '\r' ||
                            src[i] == ' ' || src[i] == ','))
    ++i;
  if (i >= src.size()) return std::nullopt;
  Handler h;
  if (is_quote(src[i])) {
    auto s = extract_first_string(src.substr(i));
    if (!s) return std::nullopt;
    size_t at = s->content.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    h.controller = uc::trim(last_backslash_segment(s->content.substr(0, at)));
    h.action = uc::trim(s->content.substr(at + 1));
  } else if (src[i] == '[') {
    auto list = lists.at(i);
    if (!list) return std::nullopt;
    size_t comma = list->inner.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view c = uc::trim(list->inner.substr(0, comma));
    if (c.ends_with("::class")) c.remove_suffix(7);
    h.controller = last_backslash_segment(uc::trim(c));
    h.action = strip_quotes(uc::trim(list->inner.substr(comma + 1)));
  } else {
    return std::nullopt;
  }
  if (h.controller.empty() || h.action.empty()) return std::nullopt;
  return h;
}

// `extract_first_string` of the text from a position on, asked at positions
// that mostly move forward: the quote found, or its absence, serves every
// later position before it, so needles with no string after them read the
// rest of the file once rather than once each.
class FirstStrings {
 public:
  explicit FirstStrings(std::string_view src) : src_(src) {}
  std::optional<QuotedString> from(size_t at) {
    if (!(searched_ && from_ <= at && (open_ == std::string_view::npos || at <= open_))) {
      searched_ = true;
      from_ = at;
      open_ = src_.find_first_of("'\"", at);
      close_ = open_ == std::string_view::npos ? open_ : quoted_end(src_, open_);
    }
    if (open_ == std::string_view::npos || close_ == std::string_view::npos) return std::nullopt;
    return QuotedString{src_.substr(open_ + 1, close_ - open_ - 1), close_ + 1 - at};
  }

 private:
  std::string_view src_;
  bool searched_ = false;
  size_t from_ = 0, open_ = 0, close_ = 0;
};

// Prefix groups of `Route::prefix('p')->...(function () {...})` and
// `Route::group(['prefix' => 'p'], function () {...})`.
std::vector<PrefixGroup> prefix_groups(std::string_view src, BracketLists& lists) {
  std::vector<PrefixGroup> groups;
  ClosureRanges closures(src);
  FirstStrings strings(src);
  for (std::string_view needle : {std::string_view("Route::prefix("), std::string_view("->prefix(")}) {
    for (size_t occ = src.find(needle); occ != std::string_view::npos; occ = src.find(needle, occ + needle.size())) {
      size_t after = occ + needle.size();
      auto s = strings.from(after);
      if (!s || s->content.empty()) continue;
      if (auto r = closures.from(after + s->after))
        groups.push_back({r->first, r->second, std::string(s->content)});
    }
  }
  constexpr std::string_view kGroup = "Route::group(";
  for (size_t occ = src.find(kGroup); occ != std::string_view::npos; occ = src.find(kGroup, occ + kGroup.size())) {
    size_t i = occ + kGroup.size();
    while (i < src.size() && (src[i] == ' ' || src[i] == '\t' || src[i] == '\n' || src[i] == '\r' || src[i] == '\f'))
      ++i;
    auto list = lists.at(i);
    if (!list) continue;
    std::string_view inner = list->inner;
    size_t key = inner.find("'prefix'");
    if (key == std::string_view::npos) key = inner.find("\"prefix\"");
    if (key == std::string_view::npos) continue;
    size_t j = key + 8;
    while (j < inner.size() && (inner[j] == ' ' || inner[j] == '\t' || inner[j] == '\n' || inner[j] == '\r' ||
                                inner[j] == '\f'))
      ++j;
    if (inner.substr(j, 2) != "=>") continue;
    auto s = extract_first_string(inner.substr(j + 2));
    if (!s || s->content.empty()) continue;
    if (auto r = closures.from(i + list->len)) groups.push_back({r->first, r->second, std::string(s->content)});
  }
  return groups;
}

}  // namespace

NodeId emit_route_medium(std::string_view verb, std::string_view path, FileCtx& f) {
  std::string qname = ep::route_qname(verb, path);
  NodeId id = f.id(nk::ROUTE, qname);
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Medium,
                                       {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  f.st.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  return id;
}

void emit_route_strong(std::string_view verb, std::string_view path, NodeId handler, FileCtx& f) {
  std::string qname = ep::route_qname(verb, path);
  NodeId id = f.id(nk::ROUTE, qname);
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong,
                                       {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  f.st.edges.push_back(tarv_core::Edge{id, handler, ec::HANDLED_BY, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
}

std::optional<std::string_view> route_attr_path(Node attr, std::string_view src) {
  const Fields& fl = fields();
  Node args = attr.field(fl.parameters);
  bool all_named = !args.is_null();
  for (Node a : named_children(args)) {
    Node label = is(a, "argument") ? a.field(fl.name) : Node();
    if (label.is_null()) {
      all_named = false;
      continue;
    }
    if (text(label, src) != "path") continue;
    Node v = arg_expr(a);
    if (is(v, "string") || is(v, "encapsed_string"))
      if (auto s = extract_first_string(text(v, src))) return s->content;
    all_named = false;
    break;
  }
  // Only named arguments, none of them the path (`name: 'admin_'`): there
  // is no path, and a name or a verb is never taken for one.
  if (all_named) return std::nullopt;
  if (auto s = extract_first_string(text(attr, src))) return s->content;
  return std::nullopt;
}

size_t check_route_attrs(Node decl, NodeId handler, std::string_view prefix, FileCtx& f) {
  size_t count = 0;
  for (const auto& [short_name, attr] : own_attributes(decl, f.src)) {
    if (short_name != "Route") continue;
    std::string_view t = text(attr, f.src);
    auto given = route_attr_path(attr, f.src);
    if (!given) continue;
    std::string path = given->empty() ? ep::abs_path(prefix) : ep::abs_path(ep::join_path(prefix, *given));
    std::vector<std::string> verbs;
    if (size_t m = t.find("methods:"); m != std::string_view::npos) {
      // The list is the value of `methods:`; a single verb written as a
      // string leaves the route at ANY, and a later argument's list
      // (`requirements: [...]`) is not read as verbs.
      size_t open = t.find_first_not_of(" \t\n\r\f", m + 8);
      if (open != std::string_view::npos && t[open] != '[') open = std::string_view::npos;
      size_t close = open == std::string_view::npos ? open : t.find(']', open + 1);
      if (close != std::string_view::npos) {
        std::string_view list = t.substr(open + 1, close - open - 1);
        for (size_t i = 0; i < list.size(); ++i) {
          if (!is_quote(list[i])) continue;
          size_t end = list.find(list[i], i + 1);
          if (end == std::string_view::npos) break;
          if (end > i + 1) verbs.push_back(upper(list.substr(i + 1, end - i - 1)));
          i = end;
        }
      }
    }
    if (verbs.empty()) verbs.emplace_back("ANY");
    for (const std::string& v : verbs) emit_route_strong(v, path, handler, f);
    ++count;
  }
  return count;
}

std::optional<QuotedString> extract_first_string(std::string_view text) {
  size_t open = text.find_first_of("'\"");
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = quoted_end(text, open);
  if (close == std::string_view::npos) return std::nullopt;
  return QuotedString{text.substr(open + 1, close - open - 1), close + 1};
}

std::optional<BracketList> extract_bracket_list(std::string_view text) {
  if (text.size() <= 1 || text.front() != '[') return std::nullopt;
  size_t depth = 1;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (is_quote(c)) {
      size_t end = quoted_end(text, i);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth == 1) return BracketList{text.substr(1, i - 1), i + 1};
      --depth;
    }
  }
  return std::nullopt;
}

size_t BracketLists::quote_end(size_t open) {
  size_t& unclosed = src_[open] == '\'' ? open_single_ : open_double_;
  if (unclosed != std::string_view::npos && open > unclosed) return std::string_view::npos;
  size_t end = quoted_end(src_, open);
  if (end == std::string_view::npos) unclosed = std::min(unclosed, open);
  return end;
}

std::optional<BracketList> BracketLists::at(size_t pos) {
  std::string_view src = src_;
  if (pos >= src.size() || src.size() - pos <= 1 || src[pos] != '[') return std::nullopt;
  if (!ends_.contains(pos)) {
    std::vector<size_t> opened{pos};
    for (size_t i = pos + 1; i < src.size() && !opened.empty(); ++i) {
      char c = src[i];
      if (is_quote(c)) {
        size_t end = quote_end(i);
        if (end == std::string_view::npos) break;
        i = end;
      } else if (c == '[') {
        // A list walked before is stepped over; one never closed leaves
        // every list around it open too.
        if (auto known = ends_.find(i); known != ends_.end()) {
          if (known->second == std::string_view::npos) break;
          i = known->second;
        } else {
          opened.push_back(i);
        }
      } else if (c == ']') {
        ends_[opened.back()] = i;
        opened.pop_back();
      }
    }
    for (size_t at : opened) ends_[at] = std::string_view::npos;
  }
  const size_t end = ends_.at(pos);
  if (end == std::string_view::npos) return std::nullopt;
  return BracketList{src.substr(pos + 1, end - pos - 1), end - pos + 1};
}

std::optional<size_t> BraceEnds::close_of(size_t open) {
  if (auto it = ends_.find(open); it == ends_.end()) {
    std::string_view src = src_;
    std::vector<size_t> opened;
    bool closed = false;
    for (size_t j = open; j < src.size() && !closed; ++j) {
      char d = src[j];
      if (is_quote(d)) {
        size_t end = quoted_end(src, j);
        if (end == std::string_view::npos) break;
        j = end;
      } else if (d == '#' && (j + 1 >= src.size() || src[j + 1] != '[')) {
        size_t nl = src.find('\n', j);
        if (nl == std::string_view::npos) break;
        j = nl;
      } else if (d == '/' && j + 1 < src.size() && src[j + 1] == '/') {
        size_t nl = src.find('\n', j);
        if (nl == std::string_view::npos) break;
        j = nl;
      } else if (d == '/' && j + 1 < src.size() && src[j + 1] == '*') {
        size_t end = src.find("*/", j + 2);
        if (end == std::string_view::npos) break;
        j = end + 1;
      } else if (d == '{') {
        // A body walked before is stepped over; one never closed leaves
        // every body around it open too.
        if (auto known = ends_.find(j); known != ends_.end() && j != open) {
          if (known->second == std::string_view::npos) break;
          j = known->second;
        } else {
          opened.push_back(j);
        }
      } else if (d == '}') {
        ends_[opened.back()] = j;
        opened.pop_back();
        closed = opened.empty();
      }
    }
    for (size_t at : opened) ends_[at] = std::string_view::npos;
  }
  const size_t end = ends_.at(open);
  if (end == std::string_view::npos) return std::nullopt;
  return end;
}

bool ClosureRanges::stepped_on(size_t pos) const {
  if (!scanned_ || pos < start_ || pos > stop_) return false;
  // The last stretch that opens before `pos`; inside it the scan never stood.
  auto after = std::partition_point(skipped_.begin(), skipped_.end(),
                                    [&](const std::pair<size_t, size_t>& q) { return q.first < pos; });
  return after == skipped_.begin() || pos > std::prev(after)->second;
}

std::optional<std::pair<size_t, size_t>> ClosureRanges::from(size_t pos) {
  if (stepped_on(pos)) return result_;
  std::string_view src = src_;
  scanned_ = true;
  start_ = pos;
  stop_ = src.size();
  skipped_.clear();
  result_.reset();
  for (size_t i = pos; i < src.size(); ++i) {
    char c = src[i];
    if (is_quote(c)) {
      size_t end = quoted_end(src, i);
      if (end == std::string_view::npos) {
        stop_ = i;
        return result_;
      }
      skipped_.emplace_back(i, end);
      i = end;
    } else if (c == ';' || c == '}') {
      stop_ = i;
      return result_;
    } else if (src.substr(i, 8) == "function") {
      stop_ = i;
      size_t open = src.find('{', i + 8);
      if (open == std::string_view::npos) return result_;
      if (auto close = ends_.close_of(open)) result_ = std::make_pair(open, *close);
      return result_;
    }
  }
  return result_;
}

std::optional<std::pair<size_t, size_t>> closure_body_range(std::string_view src, size_t pos) {
  return ClosureRanges(src).from(pos);
}

std::string prefix_at(const std::vector<PrefixGroup>& groups, size_t pos) {
  std::vector<const PrefixGroup*> in;
  for (const PrefixGroup& g : groups)
    if (g.start < pos && pos < g.end) in.push_back(&g);
  std::stable_sort(in.begin(), in.end(), [](const PrefixGroup* a, const PrefixGroup* b) { return a->start < b->start; });
  // Onto the one text: a prefix nested deep is not copied once for every
  // group around it.
  std::string out;
  for (const PrefixGroup* g : in) ep::join_path_onto(out, g->prefix);
  return out;
}

void scan_laravel_routes(FileCtx& f) {
  std::string_view src = f.src;
  BracketLists lists(src);
  std::vector<PrefixGroup> groups = prefix_groups(src, lists);
  std::optional<Lines> lines;
  uint64_t routed = 0;

  FirstStrings strings(src);
  for (const VerbRow& row : kLaravel) {
    for (size_t occ = src.find(row.needle); occ != std::string_view::npos;) {
      size_t after = occ + row.needle.size();
      auto s = strings.from(after);
      if (!s) {
        occ = src.find(row.needle, after);
        continue;
      }
      std::string prefix = prefix_at(groups, after);
      NodeId route = emit_route_medium(row.verb, ep::abs_path(ep::join_path(prefix, s->content)), f);
      if (!prefix.empty()) ++routed;
      size_t resume = after + s->after;
      if (auto h = laravel_handler(src, resume, lists)) {
        if (!lines) lines.emplace(src);
        f.st.unresolved.push_back(tarv_code_domain::UnresolvedRef{
            route, f.module_id, CallQualifier::Attribute{std::string(h->controller), std::string(h->action)},
            ec::HANDLED_BY, lines->line_of(occ)});
      }
      occ = src.find(row.needle, resume);
    }
  }

  for (std::string_view needle : {std::string_view("Route::resource("), std::string_view("Route::apiResource(")}) {
    for (size_t occ = src.find(needle); occ != std::string_view::npos;) {
      size_t after = occ + needle.size();
      auto s = strings.from(after);
      if (!s) {
        occ = src.find(needle, after);
        continue;
      }
      std::string prefix = prefix_at(groups, after);
      std::string path = ep::abs_path(ep::join_path(prefix, s->content));
      for (std::string_view verb : kResourceVerbs) {
        emit_route_medium(verb, path, f);
        if (!prefix.empty()) ++routed;
      }
      occ = src.find(needle, after + std::max<size_t>(s->after, 1));
    }
  }

  if (routed != 0)
    tarv_core::diag::linef("[php-routes] laravel {} routes under {} prefix groups in {}", routed, groups.size(),
                           f.path);

  for (const VerbRow& row : kRouter) {
    for (size_t occ = src.find(row.needle); occ != std::string_view::npos;) {
      size_t after = occ + row.needle.size();
      size_t resume = after;
      // A request sent through an HTTP client ($client->get('/users')) is
      // no route of this service.
      auto dollar = plain_variable_before(src, occ);
      if (dollar && !f.st.client_call_starts.contains(uint32_t(*dollar))) {
        if (auto s = strings.from(after)) {
          if (s->content.starts_with('/')) emit_route_medium(row.verb, s->content, f);
          resume = after + s->after;
        }
      }
      occ = src.find(row.needle, resume);
    }
  }

  constexpr std::string_view kMap = "->map(";
  for (size_t occ = src.find(kMap); occ != std::string_view::npos; occ = src.find(kMap, occ + kMap.size())) {
    if (!plain_variable_before(src, occ)) continue;
    size_t after = occ + kMap.size();
    auto list = lists.at(after);
    if (!list) continue;
    size_t comma = src.find(',', after + list->len);
    if (comma == std::string_view::npos) continue;
    auto s = extract_first_string(src.substr(comma + 1));
    if (!s || !s->content.starts_with('/')) continue;
    std::string_view verbs = list->inner;
    while (true) {
      size_t c = verbs.find(',');
      std::string verb = upper(strip_quotes(uc::trim(verbs.substr(0, c))));
      if (!verb.empty()) emit_route_medium(verb, s->content, f);
      if (c == std::string_view::npos) break;
      verbs.remove_prefix(c + 1);
    }
  }
}

}  // namespace tarv_parser_php
