// Server routes registered on a router object (`app.get("users", ":id")`),
// found by scanning the text: no receiver check, comments and strings
// included, hence medium confidence.
#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/swift/src/steps.h"

namespace tarv_parser_swift {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

struct RouteVerb {
  std::string_view pattern;
  std::string_view verb;
};
constexpr RouteVerb ROUTE_VERBS[] = {{".get(", "GET"},       {".post(", "POST"}, {".put(", "PUT"},
                                     {".patch(", "PATCH"},   {".delete(", "DELETE"}, {".head(", "HEAD"},
                                     {".options(", "OPTIONS"}};

// The end of the argument text that starts at `i` (just after "("): the
// offset of the closing ")", or npos when the text ends first.
size_t argument_end(std::string_view s, size_t i) {
  int depth = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      if (i >= s.size()) return std::string_view::npos;
      ++i;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
    ++i;
  }
  return std::string_view::npos;
}

std::string joined_literals(std::string_view args) {
  std::string out;
  bool any = false;
  size_t i = 0;
  while ((i = args.find('"', i)) != std::string_view::npos) {
    size_t j = i + 1;
    while (j < args.size() && args[j] != '"') j += args[j] == '\\' ? 2 : 1;
    if (j >= args.size()) {
      ++i;  // an unclosed quote gives no piece; look on after it
      continue;
    }
    std::string_view piece = args.substr(i + 1, j - i - 1);
    while (!piece.empty() && piece.front() == ':') piece.remove_prefix(1);
    if (any) out += '/';
    out += piece;
    any = true;
    i = j + 1;
  }
  return out;
}

}  // namespace

void scan_routes(FileCtx& f) {
  std::string_view s = f.src;
  absl::flat_hash_set<std::string> seen;
  for (const RouteVerb& rv : ROUTE_VERBS) {
    size_t pos = 0;
    while ((pos = s.find(rv.pattern, pos)) != std::string_view::npos) {
      size_t args_at = pos + rv.pattern.size();
      size_t end = argument_end(s, args_at);
      if (end == std::string_view::npos || end == args_at) {
        pos = args_at;
        continue;
      }
      std::string joined = joined_literals(s.substr(args_at, end - args_at));
      pos = end + 1;
      if (joined.empty()) continue;
      std::string qname = std::string(rv.verb) + " /" + joined;
      if (!seen.insert(qname).second) continue;
      NodeId id = f.id(nk::ROUTE, qname);
      tarv_core::Node node{id, f.repo, tarv_core::Confidence::Medium, {}};
      node.cells.push_back({ct::ROUTE_METHOD, tarv_core::CellPayload::text(rv.verb)});
      f.st.nodes.push_back(std::move(node));
      f.st.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
    }
  }
}

}  // namespace tarv_parser_swift
