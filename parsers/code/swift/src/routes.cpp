// Server routes registered on a router object (`app.get("users", ":id")`),
// found by scanning the text: no receiver check, comments and strings
// included, hence medium confidence.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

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

// Texts larger than this are scanned plainly: their offsets and depths
// would not fit the slots.
constexpr size_t kMaxRemembered = size_t{1} << 29;

// The argument scan from `from`, depth 1 outside a string: a double quote
// opens a string that runs to the next one, a backslash in it skipping the
// byte after it; "(" raises the depth and the ")" that brings it to 0 ends
// the scan. `step(at, in_string, depth)` is told each offset the scan
// stands on with its depth there (a string's closing quote excepted); when
// it answers true the scan stops and runs off the end.
template <typename Step>
size_t argument_scan(std::string_view s, size_t from, Step&& step) {
  int64_t depth = 1;
  size_t i = from;
  while (i < s.size()) {
    if (step(i, false, depth)) return std::string_view::npos;
    char c = s[i];
    if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (step(i, true, depth)) return std::string_view::npos;
        i += s[i] == '\\' ? 2 : 1;
      }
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

}  // namespace

// Two scans that stand on one offset in the same state (inside a string or
// not) step alike from there on, their depths a constant apart. So the
// lowest depth a scan still reaches from there, taken relative to its depth
// there, is one number per offset and state; a scan standing there with
// depth d closes when d plus that number is at most 0, and otherwise runs
// off the end. The numbers are learnt from the scans that run off the end,
// each offset and state once, so all of them cost one pass over the text.
size_t ArgumentEnds::find(size_t from) {
  if (src_.size() > kMaxRemembered) return argument_scan(src_, from, [](size_t, bool, int64_t) { return false; });
  steps_.clear();
  bool closes = false;
  std::optional<int64_t> rest;  // the number of the offset the scan stopped at
  size_t end = argument_scan(src_, from, [&](size_t at, bool in_string, int64_t depth) {
    if (closes) return false;
    if (!lowest_.empty()) {
      if (int32_t v = lowest_[2 * at + in_string]; v != 0) {
        int64_t low = 2 - int64_t{v};
        if (depth + low <= 0) {
          closes = true;  // it runs on alone to find where
          return false;
        }
        rest = low;
        return true;
      }
    }
    steps_.push_back(static_cast<uint32_t>(at << 1 | in_string));
    return false;
  });
  if (end != std::string_view::npos || closes) return end;
  if (lowest_.empty()) lowest_.assign(2 * src_.size(), 0);
  // From the last step back: a step's number is its own change of depth,
  // plus the next step's number when that goes lower still.
  for (size_t k = steps_.size(); k-- > 0;) {
    size_t at = steps_[k] >> 1;
    bool in_string = steps_[k] & 1;
    int64_t change = in_string ? 0 : src_[at] == '(' ? 1 : src_[at] == ')' ? -1 : 0;
    int64_t low = change + (rest ? std::min<int64_t>(0, *rest) : 0);
    lowest_[2 * at + in_string] = static_cast<int32_t>(2 - low);
    rest = low;
  }
  return end;
}

void scan_routes(FileCtx& f) {
  std::string_view s = f.src;
  absl::flat_hash_set<std::string> seen;
  ArgumentEnds ends(s);
  for (const RouteVerb& rv : ROUTE_VERBS) {
    size_t pos = 0;
    while ((pos = s.find(rv.pattern, pos)) != std::string_view::npos) {
      size_t args_at = pos + rv.pattern.size();
      size_t end = ends.find(args_at);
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
