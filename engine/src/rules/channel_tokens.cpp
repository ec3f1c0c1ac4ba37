// Channel tokens and pairability: how a path, topic or procedure name is cut
// into words that two ends of a missing edge can share.
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/rules/suspected.h"
#include "graph/src/nav.h"
#include "parsers/code/extractors/src/queues/queues.h"

namespace tarv_engine::suspected {

namespace {

bool alnum_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return tarv_core::ascii::is_alnum(static_cast<char>(c));
  }
  auto d = tarv_core::unicode::decode(s, i);
  len = d.len;
  if (!d.ok) return false;
  std::string_view gc = tarv_core::unicode::general_category(d.cp);
  return !gc.empty() && (gc[0] == 'L' || gc[0] == 'N');
}

bool is_stop_word(std::string_view w) {
  if (w == "api" || w == "www" || w == "http" || w == "https") return true;
  return w.size() == 2 && w[0] == 'v' && w[1] >= '1' && w[1] <= '9';
}

bool wild_segment(std::string_view seg) {
  if (seg == "*" || seg.starts_with(':')) return true;
  if (seg.size() >= 2 && seg.front() == '<' && seg.back() == '>') return true;
  if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') return true;
  if (seg.starts_with("${")) return seg.find('}') == seg.size() - 1;
  return false;
}

std::string without_interpolations(std::string_view seg) {
  std::string out;
  size_t i = 0;
  while (i < seg.size()) {
    size_t at = seg.find("${", i);
    if (at == std::string_view::npos) {
      out.append(seg.substr(i));
      break;
    }
    out.append(seg.substr(i, at - i));
    size_t close = seg.find('}', at + 2);
    if (close == std::string_view::npos) break;
    i = close + 1;
  }
  return out;
}

bool capitals_then_blank(std::string_view text, size_t& blank) {
  blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0) return false;
  for (size_t i = 0; i < blank; ++i)
    if (text[i] < 'A' || text[i] > 'Z') return false;
  return true;
}

}  // namespace

std::vector<Tok> tokens(std::string_view channel) {
  size_t cut = channel.find_first_of("#?");
  if (cut != std::string_view::npos) channel = channel.substr(0, cut);
  std::vector<Tok> out;
  size_t start = 0;
  while (start <= channel.size()) {
    size_t slash = channel.find('/', start);
    std::string_view raw = channel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string_view seg = tarv_core::unicode::trim(raw);
    if (!seg.empty()) {
      if (wild_segment(seg)) {
        out.push_back(Tok::Wild());
      } else {
        std::string rest = without_interpolations(seg);
        bool any_word = false;
        size_t i = 0;
        while (i < rest.size()) {
          size_t len = 1;
          if (!alnum_at(rest, i, len)) {
            i += len;
            continue;
          }
          size_t j = i;
          while (j < rest.size() && alnum_at(rest, j, len)) j += len;
          any_word = true;
          std::string w = tarv_core::unicode::to_lower(std::string_view(rest).substr(i, j - i));
          if (!is_stop_word(w)) out.push_back(Tok::Word(std::move(w)));
          i = j;
        }
        if (!any_word && seg.find("${") != std::string_view::npos) out.push_back(Tok::Wild());
      }
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

SplitChannel split_channel(std::string_view channel, bool is_http) {
  size_t blank = 0;
  if (is_http && capitals_then_blank(channel, blank))
    return {std::string(channel.substr(0, blank)), tokens(channel.substr(blank + 1))};
  return {std::nullopt, tokens(channel)};
}

bool pairable(const NodeRef& node) {
  std::string_view text = node.channel;
  size_t blank = 0;
  if (capitals_then_blank(text, blank)) text = text.substr(blank + 1);
  if (text.find("<unresolved>") != std::string_view::npos) return false;
  if (tarv_code_extractors::queues::is_framework_tag(text)) return false;
  for (const tarv_core::Cell& c : node.cells) {
    auto stored = tarv_code_domain::cells::stored_text(c);
    if (stored && stored->find("\"external\":true") != std::string_view::npos) return false;
  }
  if (node.kind == tarv_code_domain::node_kind::ROUTE) return !tarv_graph::nav::is_nav_route(node.cells);
  return true;
}

}  // namespace tarv_engine::suspected
