#include "parsers/code/go/src/services.h"

#include <fmt/format.h>

#include <atomic>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_writer.h"
#include "parsers/code/go/src/go_text.h"

namespace tarv_parser_go::svc {
namespace {

std::string lower_ascii(std::string_view s) { return ascii_lower(s); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Removes one comment marker and tidies a doc line.
std::string clean_line(std::string_view line) {
  std::string_view t = trim_ws(line);
  if (t.empty()) return {};
  if (t.front() == ';') {
    while (!t.empty() && t.front() == ';') t.remove_prefix(1);
    return std::string(trim_ws(t));
  }
  for (std::string_view m : {"///", "//!", "//", "/**", "/*", "*/", "*"}) {
    if (starts_with(t, m)) {
      t.remove_prefix(m.size());
      break;
    }
  }
  if (t.size() >= 2 && t[0] == '#' && t[1] == ' ') t.remove_prefix(2);
  t = trim_ws(t);
  while (t.size() >= 2 && t.substr(t.size() - 2) == "*/") {
    t.remove_suffix(2);
  }
  return std::string(trim_ws(t));
}

std::optional<std::vector<std::string>> clean_lines(std::string_view text) {
  std::vector<std::string> kept;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string c = clean_line(text.substr(i, j - i));
    if (!c.empty()) kept.push_back(std::move(c));
    i = j + 1;
  }
  std::string joined;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k) joined.push_back(' ');
    joined += kept[k];
  }
  std::string_view jt = trim_ws(joined);
  if (jt.empty()) return std::nullopt;
  std::string low = lower_ascii(jt);
  for (std::string_view bad :
       {"copyright", "spdx-license", "licensed under", "all rights reserved", "permission is hereby granted"})
    if (low.find(bad) != std::string::npos) return std::nullopt;
  if (starts_with(low, "todo") || starts_with(low, "fixme") || starts_with(low, "hack")) return std::nullopt;
  if (starts_with(low, "xxx")) return std::nullopt;
  return kept;
}

std::string cap_doc(std::string_view text) {
  std::string_view t = trim_ws(text);
  if (t.size() > 500) {
    size_t cut = 500;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t = trim_ws(t.substr(0, cut));
  }
  return std::string(t);
}

std::optional<std::string> collect_from(tarv_ts::Node node, std::string_view src) {
  std::vector<std::string_view> found;
  tarv_ts::Node s = node.prev_sibling();
  for (int seen = 0; seen < 64 && !s.is_null(); ++seen, s = s.prev_sibling()) {
    std::string_view k = s.kind();
    if (k.find("comment") != std::string_view::npos) {
      std::string_view t = s.text(src);
      if (valid_utf8(t)) found.push_back(t);
      continue;
    }
    if (k.find("attribute") != std::string_view::npos || k.find("decorator") != std::string_view::npos ||
        k.find("annotation") != std::string_view::npos || k.find("modifier") != std::string_view::npos)
      continue;
    break;
  }
  if (found.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = found.size(); i-- > 0;) {
    joined.append(found[i]);
    if (i) joined.push_back('\n');
  }
  auto lines = clean_lines(joined);
  if (!lines) return std::nullopt;
  std::string one;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (i) one.push_back(' ');
    one += (*lines)[i];
  }
  return cap_doc(one);
}

std::string canonical(std::string_view path) {
  if (path.empty() || path == "<unresolved>" || path.front() == '/' || starts_with(path, "${"))
    return std::string(path);
  return abs_path(path);
}

std::optional<std::pair<std::string_view, std::string_view>> split_authority(std::string_view url) {
  size_t at = url.find("://");
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0 && url.substr(0, at).find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + 3);
  size_t sl = rest.find('/');
  if (sl == std::string_view::npos) return std::make_pair(rest, std::string_view("/"));
  return std::make_pair(rest.substr(0, sl), rest.substr(sl));
}

bool scheme_ok(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (char c : s.substr(1))
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

bool host_ok(std::string_view h) {
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-.:[]_~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::atomic<uint64_t> go_provider_refs{0};

}  // namespace

void append_json_string(std::string& out, std::string_view s) { tarv_core::json::append_string(out, s); }

std::string position_json(tarv_ts::Node n, std::string_view path) {
  std::string out = "{\"file\":";
  append_json_string(out, path);
  out += fmt::format(",\"start_line\":{},\"end_line\":{}}}", n.start_row(), n.end_row());
  return out;
}

std::optional<std::string> leading_doc(tarv_ts::Node n, std::string_view src) {
  if (auto d = collect_from(n, src)) return d;
  tarv_ts::Node p = n.parent();
  if (p.is_null()) return std::nullopt;
  bool opens = p.start_byte() == n.start_byte() || (p.named_child_count() > 0 && p.named_child(0) == n);
  if (!opens) return std::nullopt;
  return collect_from(p, src);
}

std::string abs_path(std::string_view path) {
  std::string_view t = trim_ws(path);
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  return "/" + std::string(t);
}

std::string join_path(std::string_view prefix, std::string_view path) {
  if (prefix.empty()) return std::string(path);
  if (path == "/") return std::string(prefix);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string out(prefix);
  if (!path.empty() && path.front() == '/') out.append(path);
  else {
    out.push_back('/');
    out.append(path);
  }
  return out;
}

std::string route_qname(std::string_view verb, std::string_view path) {
  return std::string(verb) + " " + canonical(path);
}

std::string mount_route_qname(std::string_view verb, const Mount& mount, std::string_view path) {
  if (auto* lit = std::get_if<Mount::Literal>(&mount.v)) return route_qname(verb, join_path(lit->prefix, path));
  std::string out(verb);
  out += " <mount:";
  std::string_view suffix;
  if (auto* p = std::get_if<Mount::Param>(&mount.v)) {
    out += fmt::format("param:{}#{}", p->fn_qname, p->index);
    suffix = p->suffix;
  } else if (auto* f = std::get_if<Mount::Field>(&mount.v)) {
    out += fmt::format("field:{}.{}", f->owner, f->field);
    suffix = f->suffix;
  }
  out.push_back('>');
  out += canonical(join_path(suffix, path));
  return out;
}

UrlParts client_url_split(std::string_view url) {
  std::string_view t = trim_ws(url);
  std::string_view cut = t.substr(0, std::min(t.find('?'), t.find('#')));
  UrlParts r;
  if (auto a = split_authority(cut)) {
    std::string_view auth = a->first;
    size_t atp = auth.rfind('@');
    if (atp != std::string_view::npos) auth = auth.substr(atp + 1);
    if (!auth.empty()) r.host = std::string(auth);
    r.path = std::string(a->second);
  } else if (!cut.empty() && cut.front() == '/') {
    r.path = std::string(cut);
  }
  if (r.host) {
    size_t at = t.find("://");
    if (at == std::string_view::npos || at == 0 || !scheme_ok(t.substr(0, at)) || !host_ok(*r.host)) r.host.reset();
  }
  return r;
}

NodeId push_client_endpoint_with(RepoId repo, const ClientEndpoint& ep, std::optional<std::string> host,
                                 NodeId caller, std::vector<tarv_core::Node>& nodes,
                                 std::vector<tarv_core::Edge>& edges, tarv_code_domain::CodeNav& nav,
                                 absl::flat_hash_set<NodeId>& emitted) {
  namespace nk = tarv_code_domain::node_kind;
  std::string c = canonical(ep.path);
  std::string q = "endpoint:" + ep.method + ":" + c;
  NodeId id = NodeId::from_parts("code", repo, nk::ENDPOINT, q);
  if (emitted.insert(id).second) {
    std::optional<std::string> raw;
    if (ep.path != c) raw = ep.path;
    std::string j = "{\"method\":";
    append_json_string(j, ep.method);
    j += ",\"path\":";
    append_json_string(j, c);
    j += ",\"file\":";
    append_json_string(j, ep.file);
    j += fmt::format(",\"line\":{},\"col\":{},\"confidence\":\"{}\"", ep.line, ep.col,
                     tarv_core::confidence_text(ep.confidence));
    if (raw) {
      j += ",\"raw\":";
      append_json_string(j, *raw);
    }
    if (host) {
      j += ",\"host\":";
      append_json_string(j, *host);
    }
    j.push_back('}');
    tarv_core::Node node{id, repo, ep.confidence, {}};
    node.cells.push_back({tarv_code_domain::cell_type::ENDPOINT_HIT, tarv_core::CellPayload::json(std::move(j))});
    nodes.push_back(std::move(node));
    nav.record(id, ep.method + " " + c, q, nk::ENDPOINT, std::nullopt);
  }
  edges.push_back(tarv_core::Edge{caller, id, tarv_code_domain::edge_category::CALLS, ep.confidence, {}});
  return id;
}

tarv_core::Cell table_cell(std::string_view table, std::string_view orm) {
  std::string j = "{\"orm\":";
  append_json_string(j, orm);
  j += ",\"table\":";
  append_json_string(j, table);
  j.push_back('}');
  return {tarv_code_domain::cell_type::CODE, tarv_core::CellPayload::json(std::move(j))};
}

void count_go_provider() { go_provider_refs.fetch_add(1, std::memory_order_relaxed); }

}  // namespace tarv_parser_go::svc
