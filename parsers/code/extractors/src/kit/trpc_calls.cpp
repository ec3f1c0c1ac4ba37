#include "parsers/code/extractors/src/kit/trpc_calls.h"

#include <algorithm>
#include <array>
#include <span>

namespace tarv_code_extractors::trpc {

namespace {

constexpr std::array<std::string_view, 3> kClientRoots{"api", "client", "trpc"};
constexpr std::array<std::string_view, 7> kCallVerbs{"query",           "mutate",           "useQuery",
                                                     "useMutation",     "useSubscription",  "useSuspenseQuery",
                                                     "useInfiniteQuery"};
constexpr std::array<std::string_view, 4> kExcludedClient{"useSuspenseQueries", "useContext", "useQueries",
                                                          "useUtils"};
constexpr std::array<std::string_view, 6> kExcludedCaller{"useUtils",     "useContext",          "useQueries",
                                                          "createCaller", "useSuspenseQueries", "createCallerFactory"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::string join(std::span<const std::string_view> segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('.');
    out.append(segments[i]);
  }
  return out;
}

}  // namespace

bool word_start(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  const char c = text[pos - 1];
  return !(ident_byte(c) || c == '.');
}

std::pair<std::vector<std::string_view>, size_t> dotted_segments(std::string_view text, size_t position) {
  std::vector<std::string_view> segments;
  size_t pos = position;
  while (segments.size() < 5) {
    size_t p = skip_space(text, pos);
    if (p >= text.size() || text[p] != '.') break;
    p = skip_space(text, p + 1);
    const size_t end = ident_end(text, p);
    if (end == p) break;
    segments.push_back(text.substr(p, end - p));
    pos = end;
  }
  return {std::move(segments), pos};
}

bool is_assign(std::string_view text, size_t p) {
  if (p >= text.size() || text[p] != '=') return false;
  if (p > 0 && std::string_view("!%&*+-/<=>?^|").find(text[p - 1]) != std::string_view::npos) return false;
  return !(p + 1 < text.size() && (text[p + 1] == '=' || text[p + 1] == '>'));
}

std::vector<CallSite> scan_client_calls(std::string_view text, const Scan& mask,
                                        const std::vector<std::string>& caller_roots) {
  std::vector<CallSite> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!ident_start(text[i]) || !word_start(text, i) || !mask.is_code(i)) {
      ++i;
      continue;
    }
    const size_t end = ident_end(text, i);
    const std::string_view ident = text.substr(i, end - i);
    const bool caller = std::find(caller_roots.begin(), caller_roots.end(), ident) != caller_roots.end();
    if (!caller && !listed(kClientRoots, ident)) {
      i = end;
      continue;
    }
    auto [segments, after] = dotted_segments(text, end);
    const size_t next = skip_space(text, after);
    const bool opens = next < text.size() && text[next] == '(';
    if (caller) {
      const bool clean = std::none_of(segments.begin(), segments.end(),
                                      [](std::string_view s) { return listed(kExcludedCaller, s); });
      if (opens && !segments.empty() && segments.size() <= 4 && clean)
        out.push_back({join(segments), i, true});
    } else if (opens && segments.size() >= 2 && segments.size() <= 4 && listed(kCallVerbs, segments.back())) {
      const std::span<const std::string_view> path(segments.data(), segments.size() - 1);
      const bool clean =
          std::none_of(path.begin(), path.end(), [](std::string_view s) { return listed(kExcludedClient, s); });
      if (clean) out.push_back({join(path), i, false});
    }
    i = std::max(after, end);
  }
  return out;
}

bool is_trpc_client_line(std::string_view line) {
  if (line.find("trpc") == std::string_view::npos && line.find("api") == std::string_view::npos &&
      line.find("client") == std::string_view::npos)
    return false;
  const Scan scan(line);
  return !scan_client_calls(line, scan, {}).empty();
}

}  // namespace tarv_code_extractors::trpc
