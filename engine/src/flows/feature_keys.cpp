#include <algorithm>

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "engine/src/answers/locator.h"
#include "engine/src/flows/feature_flows.h"
#include "graph/src/cross_links.h"
#include "graph/src/nav.h"

namespace tarv_engine::feature_flows {

namespace nk = tarv_code_domain::node_kind;
namespace uni = tarv_core::unicode;

namespace {

constexpr size_t kKeyBytes = 64;

bool slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; }

}  // namespace

std::string slug_key(std::string_view text) {
  // Every byte of a non-ASCII character is "other", and runs of others give
  // one "-", so working on bytes of the lowered text is exact.
  std::string lowered = answers::lower_chars(text);
  std::string out;
  for (char c : lowered) {
    if (slug_char(c)) out.push_back(c);
    else if (out.empty() || out.back() != '-') out.push_back('-');
  }
  if (out.size() > kKeyBytes) out.resize(kKeyBytes);
  size_t b = 0, e = out.size();
  while (b < e && (out[b] == '-' || out[b] == '.')) ++b;
  while (e > b && (out[e - 1] == '-' || out[e - 1] == '.')) --e;
  return out.substr(b, e - b);
}

std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string s = slug_key(text);
  if (s.empty()) return slug_key(prefix);
  return slug_key(std::string(prefix) + "-" + s);
}

std::string_view strip_kind_prefix(std::string_view text) {
  std::string_view route = tarv_code_domain::endpoint::split_owner(text).route;
  for (std::string_view p : {"page:", "route:", "ws:", "event_handle:", "cli:"}) {
    if (route.starts_with(p)) {
      route.remove_prefix(p.size());
      break;
    }
  }
  return route;
}

namespace {

bool upper_word(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool version_segment(std::string_view s) {
  return s.size() > 1 && s[0] == 'v' && std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string route_key(std::string_view qname, const std::string& channel) {
  std::string_view path = channel;
  if (auto p = tarv_graph::nav::nav_route_path(qname)) path = *p;
  path = strip_kind_prefix(path);
  if (size_t blank = path.find(' '); blank != std::string_view::npos && upper_word(path.substr(0, blank)))
    path.remove_prefix(blank + 1);
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  bool api_skipped = false;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view raw = path.substr(i, slash - i);
    i = slash + 1;
    if (raw.empty()) continue;
    std::string seg = answers::lower_chars(raw);
    if (std::string_view("$(*:<[{").find(seg[0]) != std::string_view::npos) continue;
    if (version_segment(seg)) continue;
    if (seg == "api" && !api_skipped) {
      api_skipped = true;
      continue;
    }
    std::string key = slug_key(seg);
    if (!key.empty()) return key;
  }
  return "root";
}

// The first word of a text, words split by Unicode white space.
std::string_view first_word(std::string_view text) {
  text = uni::trim_start(text);
  for (size_t i = 0; i < text.size();) {
    uni::Decoded d = uni::decode(text, i);
    if (d.ok && uni::is_white_space(d.cp)) return text.substr(0, i);
    i += d.len;
  }
  return text;
}

std::string last_piece(std::string_view text) {
  std::string_view last;
  size_t i = 0;
  while (i <= text.size()) {
    size_t cut = text.find_first_of("./", i);
    if (cut == std::string_view::npos) cut = text.size();
    if (cut > i) last = text.substr(i, cut - i);
    i = cut + 1;
  }
  return std::string(last.empty() ? text : last);
}

}  // namespace

std::string feature_key(tarv_core::NodeKindId kind, std::string_view qname, std::string_view name) {
  std::string channel = tarv_graph::merged::channel_of(qname, name);
  if (kind == nk::ROUTE || kind == nk::WS_HANDLER) return route_key(qname, channel);
  std::string_view text = strip_kind_prefix(channel);
  if (kind == nk::GRPC_SERVICE) return prefixed("grpc", last_piece(text));
  if (kind == nk::QUEUE_CONSUMER) return prefixed("queue", text);
  if (kind == nk::GRAPHQL_RESOLVER) return "graphql";
  if (kind == nk::EVENT_HANDLER) return prefixed("event", text);
  if (kind == nk::CLI_COMMAND) return prefixed("cli", first_word(text));
  if (kind == nk::CRON_JOB) return prefixed("cron", text);
  std::string word(nk::name(kind));
  std::transform(word.begin(), word.end(), word.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return prefixed(word, name.empty() ? text : name);
}

}  // namespace tarv_engine::feature_flows
