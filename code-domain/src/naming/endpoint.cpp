#include "code-domain/src/naming/endpoint.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/cells/site.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/ascii.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "core/src/url_mask.h"

namespace tarv_code_domain::endpoint {

namespace uc = tarv_core::unicode;

namespace {

constexpr std::string_view kUnresolved = "<unresolved>";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_byte(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_'; }

}  // namespace

// ---- Qnames ---------------------------------------------------------------

bool is_canonical_http_path(std::string_view path) {
  return path.empty() || path == kUnresolved || path.front() == '/' || starts_with(path, "${");
}

std::string canonical_http_path(std::string_view path) {
  return is_canonical_http_path(path) ? std::string(path) : abs_path(path);
}

std::string route_qname(std::string_view verb, std::string_view path) {
  std::string out(verb);
  out += ' ';
  if (is_canonical_http_path(path)) {
    out += path;
  } else {
    out += abs_path(path);
  }
  return out;
}

std::string endpoint_qname(std::string_view verb, std::string_view path) {
  std::string out = "endpoint:";
  out += verb;
  out += ':';
  if (is_canonical_http_path(path)) {
    out += path;
  } else {
    out += abs_path(path);
  }
  return out;
}

tarv_core::NodeId endpoint_id(tarv_core::RepoId repo, std::string_view verb, std::string_view path) {
  return tarv_core::NodeId::from_parts("code", repo, node_kind::ENDPOINT, endpoint_qname(verb, path));
}

std::string with_owner(std::string_view qname, std::string_view owner) {
  std::string out(qname);
  if (!owner.empty()) {
    out += " @";
    out += owner;
  }
  return out;
}

OwnerSplit split_owner(std::string_view qname) {
  size_t at = qname.rfind(" @");
  if (at == std::string_view::npos) return {qname, std::nullopt};
  std::string_view owner = qname.substr(at + 2);
  if (owner.empty() || uc::contains_white_space(owner)) return {qname, std::nullopt};
  return {qname.substr(0, at), owner};
}

std::string mount_route_qname(std::string_view verb, const Mount& mount, std::string_view path) {
  if (const auto* lit = std::get_if<Mount::Literal>(&mount.v)) return route_qname(verb, join_path(lit->prefix, path));
  std::string out(verb);
  out += " <mount:";
  std::string_view suffix;
  if (const auto* p = std::get_if<Mount::Param>(&mount.v)) {
    out += "param:";
    out += p->fn_qname;
    out += '#';
    out += std::to_string(p->index);
    suffix = p->suffix;
  } else {
    const auto& f = std::get<Mount::Field>(mount.v);
    out += "field:";
    out += f.owner;
    out += '.';
    out += f.field;
    suffix = f.suffix;
  }
  out += '>';
  out += canonical_http_path(join_path(suffix, path));
  return out;
}

std::optional<MountedRoute> parse_mount_route_qname(std::string_view qname) {
  size_t sp = qname.find(' ');
  if (sp == std::string_view::npos || sp == 0) return std::nullopt;
  std::string_view rest = qname.substr(sp + 1);
  constexpr std::string_view kOpen = "<mount:";
  if (!starts_with(rest, kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  size_t close = rest.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view desc = rest.substr(0, close);
  MountedRoute out{qname.substr(0, sp), Mount{}, rest.substr(close + 1)};
  if (starts_with(desc, "param:")) {
    desc.remove_prefix(6);
    size_t hash = desc.rfind('#');
    if (hash == std::string_view::npos || hash == 0 || hash + 1 == desc.size()) return std::nullopt;
    std::string_view digits = desc.substr(hash + 1);
    uint64_t index = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return std::nullopt;
      index = index * 10 + static_cast<uint64_t>(c - '0');
      if (index > UINT32_MAX) return std::nullopt;
    }
    out.mount = Mount::Param{std::string(desc.substr(0, hash)), static_cast<uint32_t>(index), {}};
    return out;
  }
  if (starts_with(desc, "field:")) {
    desc.remove_prefix(6);
    size_t dot = desc.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == desc.size()) return std::nullopt;
    out.mount = Mount::Field{std::string(desc.substr(0, dot)), std::string(desc.substr(dot + 1)), {}};
    return out;
  }
  return std::nullopt;
}

// ---- Paths and URLs -------------------------------------------------------

std::string abs_path(std::string_view path) {
  std::string_view t = uc::trim(path);
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  std::string out = "/";
  out += t;
  return out;
}

std::string join_path(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  join_path_onto(out, path);
  return out;
}

std::string join_path_part(std::string_view prefix, std::string_view part) {
  return part.empty() ? std::string(prefix) : join_path(prefix, part);
}

void join_path_onto(std::string& prefix, std::string_view path) {
  if (prefix.empty()) {
    prefix = path;
    return;
  }
  if (path == "/") return;
  prefix.resize(strip_trailing_slashes(prefix).size());
  if (path.empty() || path.front() != '/') prefix += '/';
  prefix += path;
}

std::string compose_route_path(std::string_view prefix, std::string_view path) {
  if (path.empty()) return abs_path(prefix);
  return abs_path(join_path(prefix, path));
}

namespace {

template <typename S>
std::string join_scope_impl(std::span<const S> scopes, std::string_view path) {
  std::string out;
  for (const auto& s : scopes) {
    std::string_view scope(s);
    if (scope.empty()) continue;
    if (scope.front() != '/') out += '/';
    out += strip_trailing_slashes(scope);
  }
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  return out;
}

}  // namespace

std::string join_scope(std::span<const std::string_view> scopes, std::string_view path) {
  return join_scope_impl(scopes, path);
}

std::string join_scope(std::span<const std::string> scopes, std::string_view path) {
  return join_scope_impl(scopes, path);
}

std::string_view cut_query(std::string_view url) {
  size_t i = url.find_first_of("?#");
  if (i == std::string_view::npos) return url;
  // A '?' or '#' inside a URL's password is no query.
  if (size_t sep = url.find("://"); sep < i)
    if (std::optional<size_t> at = tarv_core::url_userinfo_end(url.substr(sep + 3)))
      i = url.find_first_of("?#", sep + 3 + *at);
  return i == std::string_view::npos ? url : url.substr(0, i);
}

std::optional<Authority> split_authority(std::string_view url) {
  size_t sep = url.find("://");
  std::string_view rest;
  if (sep != std::string_view::npos && (sep == 0 || url.substr(0, sep).find('/') == std::string_view::npos)) {
    rest = url.substr(sep + 3);
  } else if (url.starts_with("//") && tarv_core::url_userinfo_end(url.substr(2))) {
    // A scheme-relative URL ("//user:pw@host/x"): its user information
    // never stays in the path. Without any, "//x" is read as a path.
    rest = url.substr(2);
  } else {
    return std::nullopt;
  }
  // A password holding a '/' belongs to the authority, not to the path.
  size_t slash = tarv_core::url_path_start(rest, 0);
  if (slash == std::string_view::npos) return Authority{rest, "/"};
  return Authority{rest.substr(0, slash), rest.substr(slash)};
}

namespace {

// The path of a URL whose path is itself a credential (a chat webhook, a
// bot token), with the secret segment written "***": the path becomes a
// node's name, which is kept and shown.
std::string without_path_token(std::string_view authority, std::string_view path) {
  std::string_view host = authority;
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  const std::string h = tarv_core::ascii::lower(host);
  auto ends_with_host = [&](std::string_view name) {
    return h == name || (h.size() > name.size() && h.ends_with(name) && h[h.size() - name.size() - 1] == '.');
  };
  std::vector<std::string_view> segs;
  for (size_t i = 0; i < path.size();) {
    size_t slash = path.find('/', i);
    segs.push_back(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::optional<size_t> secret;  // the segment to mask
  bool bot = false;
  if (h == "hooks.slack.com") {
    if (segs.size() >= 5 && segs[1] == "services") secret = 4;
  } else if (ends_with_host("discord.com") || ends_with_host("discordapp.com")) {
    for (size_t i = 0; i + 2 < segs.size(); ++i)
      if (segs[i] == "webhooks") {
        secret = i + 2;
        break;
      }
  } else if (h == "api.telegram.org") {
    for (size_t i = 0; i < segs.size(); ++i)
      if (segs[i].starts_with("bot") && segs[i].find(':') != std::string_view::npos) {
        secret = i;
        bot = true;
        break;
      }
  }
  if (!secret || segs[*secret].empty()) return std::string(path);
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += i == *secret ? (bot ? "bot***" : "***") : std::string(segs[i]);
  }
  return out;
}

}  // namespace

UrlParts url_split(std::string_view url) {
  std::string_view cut = cut_query(url);
  UrlParts out;
  if (auto a = split_authority(cut)) {
    std::string_view host = a->authority;
    size_t at = host.rfind('@');
    if (at != std::string_view::npos) host = host.substr(at + 1);
    if (!host.empty()) out.host = std::string(host);
    out.path = without_path_token(a->authority, a->path);
    return out;
  }
  if (!cut.empty() && cut.front() == '/') out.path = std::string(cut);
  return out;
}

std::optional<std::string> url_to_path(std::string_view url) { return url_split(uc::trim(url)).path; }

namespace {

bool is_scheme(std::string_view s) {
  if (s.empty() || !is_ascii_alpha(s.front())) return false;
  for (char c : s.substr(1)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool is_host_text(std::string_view s) {
  for (char c : s) {
    if (is_ascii_alpha(c) || is_ascii_digit(c)) continue;
    switch (c) {
      case '-': case '.': case ':': case '[': case ']': case '_': case '~': continue;
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> path_after_unknown_base(std::string_view url) {
  static constexpr std::string_view kPlaceholder = "${\u2026}";
  std::string_view t = cut_query(tarv_core::ascii::trim_c_space(url));
  if (!t.starts_with(kPlaceholder) || t.find("://") != std::string_view::npos) return std::nullopt;
  size_t lead = 0;
  while (t.substr(lead).starts_with(kPlaceholder)) lead += kPlaceholder.size();
  std::string_view rest = t.substr(lead);
  std::string out(t);
  if (!rest.empty() && tarv_core::ascii::is_alnum(rest.front())) out.insert(lead, "/");
  size_t slash = out.find('/', lead);
  if (slash == std::string::npos) return std::nullopt;
  std::string_view path = std::string_view(out).substr(slash);
  while (!path.empty()) {
    path.remove_prefix(1);
    std::string_view seg = path.substr(0, path.find('/'));
    if (!seg.empty() && seg.find("${") == std::string_view::npos) return out;
    path.remove_prefix(seg.size());
  }
  return std::nullopt;
}

UrlParts client_url_split(std::string_view url) {
  std::string_view t = uc::trim(url);
  UrlParts out = url_split(t);
  if (out.host) {
    size_t sep = t.find("://");
    bool scheme_ok = sep != std::string_view::npos && sep > 0 && is_scheme(t.substr(0, sep));
    if (!scheme_ok || !is_host_text(*out.host)) out.host.reset();
  }
  return out;
}

ClientEndpointOpts url_host_opts(std::string_view url) {
  ClientEndpointOpts opts;
  if (auto host = client_url_split(url).host; host && !host->empty()) opts.host = std::move(*host);
  return opts;
}

ClientPath normalise_client_path(std::string_view path) {
  if (path.empty() || path == kUnresolved) return {std::string(path), false};
  std::string_view cut = cut_query(path);
  std::string_view rest = cut;
  auto a = split_authority(cut);
  if (a) rest = a->path;
  if (rest.empty()) return {std::string(path), false};
  return {a ? without_path_token(a->authority, rest) : std::string(rest), rest != path};
}

// ---- Verbs ----------------------------------------------------------------

std::optional<std::string_view> jaxrs_verb(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kVerbs{"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"};
  for (auto v : kVerbs)
    if (v == name) return v;
  return std::nullopt;
}

std::vector<std::string_view> listed_jaxrs_verbs(std::string_view t) {
  std::vector<std::string_view> out;
  auto word_byte = [](char c) { return tarv_core::ascii::is_alnum(c) || c == '_' || c == '$'; };
  for (size_t i = 0; i < t.size();) {
    if (!word_byte(t[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && word_byte(t[j])) ++j;
    if (auto v = jaxrs_verb(t.substr(i, j - i)); v && std::find(out.begin(), out.end(), *v) == out.end())
      out.push_back(*v);
    i = j;
  }
  return out;
}

std::optional<std::string_view> mapping_verb(std::string_view name) {
  struct Row {
    std::string_view name;
    std::string_view verb;
  };
  static constexpr std::array<Row, 12> kRows{{
      {"Get", "GET"}, {"GetMapping", "GET"},
      {"Put", "PUT"}, {"PutMapping", "PUT"},
      {"Post", "POST"}, {"PostMapping", "POST"},
      {"Patch", "PATCH"}, {"PatchMapping", "PATCH"},
      {"Delete", "DELETE"}, {"DeleteMapping", "DELETE"},
      {"Head", "HEAD"},
      {"Options", "OPTIONS"},
  }};
  for (const auto& r : kRows)
    if (r.name == name) return r.verb;
  return std::nullopt;
}

std::optional<std::string_view> rest_template_verb(std::string_view method) {
  if (starts_with(method, "getFor")) return "GET";
  if (starts_with(method, "postFor")) return "POST";
  if (starts_with(method, "headFor")) return "HEAD";
  if (starts_with(method, "patchFor")) return "PATCH";
  if (starts_with(method, "optionsFor")) return "OPTIONS";
  if (method == "put") return "PUT";
  if (method == "delete") return "DELETE";
  return std::nullopt;
}

std::optional<std::string_view> http_method_ref_verb(std::string_view text) {
  constexpr std::string_view kMarker = "HttpMethod.";
  size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string word;
  for (char c : text.substr(at + kMarker.size())) {
    if (!is_ascii_alpha(c)) break;
    word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return jaxrs_verb(word);
}

std::string jvm_route_prefix(std::span<const JvmAnnotation> annotations) {
  for (const auto& a : annotations) {
    if (a.name != "Path" && a.name != "Controller" && a.name != "RequestMapping") continue;
    if (a.value && !a.value->empty()) return std::string(*a.value);
  }
  return {};
}

std::vector<JvmRoute> jvm_annotation_routes(std::span<const JvmAnnotation> annotations,
                                            std::string_view prefix) {
  // A bare annotation under no prefix names no path at all.
  auto path_of = [&](const JvmAnnotation& a) -> std::optional<std::string> {
    if (!a.value) {
      if (prefix.empty()) return std::nullopt;
      return abs_path(prefix);
    }
    if (a.value->empty()) return abs_path(prefix);
    return abs_path(join_path(prefix, *a.value));
  };

  std::vector<JvmRoute> out;
  for (const auto& a : annotations) {
    if (auto verb = mapping_verb(a.name)) {
      if (auto p = path_of(a)) out.push_back({*verb, std::move(*p)});
    }
    if (a.name == "Controller" || a.name == "RequestMapping") {
      if (auto p = path_of(a)) out.push_back({"ANY", std::move(*p)});
    }
  }

  // JAX-RS: a verb annotation plus at most one Path annotation give one route.
  std::optional<std::string_view> jv;
  for (const auto& a : annotations) {
    if ((jv = jaxrs_verb(a.name))) break;
  }
  for (const auto& a : annotations) {
    if (a.name != "Path") continue;
    if (auto p = path_of(a)) out.push_back({jv ? *jv : std::string_view("ANY"), std::move(*p)});
    return out;
  }
  if (!prefix.empty() && jv) out.push_back({*jv, abs_path(prefix)});
  return out;
}

// ---- Receivers ------------------------------------------------------------

std::string_view ident_before(std::string_view text, size_t offset) {
  size_t end = std::min(offset, text.size());
  while (end > 0) {
    char c = text[end - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') break;
    --end;
  }
  size_t start = end;
  while (start > 0 && is_ident_byte(text[start - 1])) --start;
  return text.substr(start, end - start);
}

bool is_http_client_receiver(std::string_view name) {
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  if (name.empty()) return false;
  namespace ascii = tarv_core::ascii;
  return ascii::lower(name).find("dio") != std::string::npos || ascii::iequals(name, "http") ||
         ascii::iends_with(name, "client") || ascii::iends_with(name, "api");
}

// ---- Hit cells and client endpoints ---------------------------------------

std::string esc(std::string_view text) {
  std::string out;
  tarv_core::json::append_escaped(out, text, tarv_core::json::ControlEscape::NewlineOnly);
  return out;
}

tarv_core::Cell channel_hit_cell(std::string_view via, std::string_view host) {
  tarv_core::json::Writer w(tarv_core::json::ControlEscape::NewlineOnly);
  w.begin_object().member("via", via);
  if (!host.empty()) w.member("host", host);
  w.end_object();
  return tarv_core::Cell{cell_type::ENDPOINT_HIT, tarv_core::CellPayload::json(w.take())};
}

std::string mask_url_credentials(std::string_view text) {
  const std::string userinfo = tarv_core::mask_url_credentials(text);
  std::string out = tarv_core::mask_secret_query_values(userinfo, &is_secret_query_name);
  // A masked value may have held the '/', '?' or '#' that ended a URL's
  // authority (`s://token=a/b@h`): masking the output again finds nothing.
  if (out != userinfo) out = tarv_core::mask_url_credentials(out);
  if (auto a = split_authority(out)) {
    std::string path = without_path_token(a->authority, a->path);
    if (path != a->path) out = out.substr(0, static_cast<size_t>(a->path.data() - out.data())) + path;
  }
  // Bare names (a package, a module) are left alone: a key's shape in one
  // is a coincidence, in a URL it is a credential.
  if (out.find("://") != std::string::npos || out.find('?') != std::string::npos) {
    if (auto r = snapshots::mask_service_keys(out); r.count > 0) out = std::move(r.text);
  }
  return out;
}

tarv_core::Cell endpoint_hit_cell(const ClientEndpoint& ep, std::string_view canonical_path,
                                  std::optional<std::string_view> raw, std::optional<std::string_view> host,
                                  std::optional<std::string_view> template_text) {
  tarv_core::json::Writer w(tarv_core::json::ControlEscape::NewlineOnly);
  w.reserve(96 + ep.file.size() + canonical_path.size());
  w.begin_object()
      .member("method", ep.method)
      .member("path", canonical_path)
      .member("file", ep.file)
      .member_u64("line", ep.line)
      .member_u64("col", ep.col)
      .member("confidence", tarv_core::confidence_text(ep.confidence));
  if (raw) w.member("raw", mask_url_credentials(*raw));
  if (template_text) w.member("template", mask_url_credentials(*template_text));
  if (host) w.member("host", *host);
  w.end_object();
  return tarv_core::Cell{cell_type::ENDPOINT_HIT, tarv_core::CellPayload::json(w.take())};
}

namespace {

// The hit cell of one call site: "raw" from the options, else the path as
// written when it is not canonical.
tarv_core::Cell site_hit_cell(const ClientEndpoint& ep, const ClientEndpointOpts& opts,
                              std::string_view canonical_path) {
  std::optional<std::string_view> raw;
  if (opts.raw) {
    raw = *opts.raw;
  } else if (ep.path != canonical_path) {
    raw = ep.path;
  }
  std::optional<std::string_view> host;
  if (opts.host) host = *opts.host;
  std::optional<std::string_view> template_text;
  if (opts.template_text) template_text = *opts.template_text;
  return endpoint_hit_cell(ep, canonical_path, raw, host, template_text);
}

}  // namespace

void detail::push_endpoint_node(tarv_core::RepoId repo, const ClientEndpoint& ep, const ClientEndpointOpts& opts,
                                tarv_core::NodeId id, std::string_view canonical_path, std::string_view qname,
                                std::vector<tarv_core::Node>& nodes, CodeNav& nav) {
  nodes.push_back(tarv_core::Node{id, repo, ep.confidence, {site_hit_cell(ep, opts, canonical_path)}});
  nav.record(id, route_qname(ep.method, canonical_path), qname, node_kind::ENDPOINT, std::nullopt);
}

namespace {

// What tells one call site of an endpoint from another: its host and its
// template (two bases of one path fold to different hosts).
struct SiteKey {
  std::optional<std::string> host;
  std::optional<std::string> template_text;
};

SiteKey site_key(const tarv_core::Cell& hit) {
  SiteKey k;
  k.host = cells::hit_string(hit, "host");
  k.template_text = cells::hit_string(hit, "template");
  return k;
}

// "" for none, else "=" and the text; the template's part after a NUL.
std::string key_text(const SiteKey& k) {
  std::string out = k.host ? "=" + *k.host : std::string();
  if (k.template_text) out += std::string(1, '\0') + "=" + *k.template_text;
  return out;
}

bool names_site(const tarv_core::Node& n, const SiteKey& key) {
  for (const tarv_core::Cell& c : n.cells) {
    if (c.cell_type != cell_type::ENDPOINT_HIT) continue;
    SiteKey k = site_key(c);
    if (k.host == key.host && k.template_text == key.template_text) return true;
  }
  return false;
}

// Brings `hosts` up to date with `nodes`: the nodes appended since the last
// read are read, all of them when the list moved or became shorter.
void read_site_hosts(SiteHosts& hosts, const std::vector<tarv_core::Node>& nodes) {
  if (hosts.nodes != nodes.data() || hosts.read > nodes.size()) {
    hosts.clear();
    hosts.nodes = nodes.data();
  }
  for (; hosts.read < nodes.size(); ++hosts.read) {
    const tarv_core::Node& n = nodes[hosts.read];
    for (const tarv_core::Cell& c : n.cells)
      if (c.cell_type == cell_type::ENDPOINT_HIT)
        hosts.first.try_emplace(std::pair(n.id, key_text(site_key(c))), static_cast<uint32_t>(hosts.read));
  }
}

// Whether some record of `id` in `nodes` names the site `site`.
bool site_named(SiteHosts& hosts, const std::vector<tarv_core::Node>& nodes, tarv_core::NodeId id,
                const SiteKey& site) {
  const std::pair<tarv_core::NodeId, std::string> key(id, key_text(site));
  for (int pass = 0; pass < 2; ++pass) {
    read_site_hosts(hosts, nodes);
    auto it = hosts.first.find(key);
    if (it == hosts.first.end()) return false;
    const size_t at = it->second;
    if (at < nodes.size() && nodes[at].id == id && names_site(nodes[at], site)) return true;
    // The list changed under the index without moving: read it all again.
    hosts.clear();
  }
  return false;
}

}  // namespace

void detail::push_site_of_new_host(tarv_core::RepoId repo, const ClientEndpoint& ep, const ClientEndpointOpts& opts,
                                   tarv_core::NodeId id, std::string_view canonical_path,
                                   std::vector<tarv_core::Node>& nodes, CodeNav& nav) {
  tarv_core::Cell hit = site_hit_cell(ep, opts, canonical_path);
  // Hosts and templates compare as the records store them.
  if (site_named(nav.site_hosts, nodes, id, site_key(hit))) return;
  nodes.push_back(tarv_core::Node{id, repo, ep.confidence, {std::move(hit)}});
}

tarv_core::Edge detail::client_call_edge(const ClientEndpoint& ep, tarv_core::NodeId caller, tarv_core::NodeId endpoint,
                                         std::string_view language) {
  tarv_core::Edge edge{caller, endpoint, edge_category::CALLS, ep.confidence, {}};
  if (language.empty() || ep.line == 0) return edge;
  evidence::Evidence ev("parser:" + std::string(language));
  const uint32_t line = static_cast<uint32_t>(std::min<uint64_t>(ep.line - 1, UINT32_MAX));
  if (ep.file.empty()) {
    // As for an intra-file call: the file comes later from the caller's node.
    ev.line = line;
    ev.basis = evidence::Basis::site;
  } else {
    ev.at(ep.file, line);
  }
  evidence::attach(edge.cells, ev);
  return edge;
}

namespace {

std::optional<HttpSpan> span_of(std::span<const tarv_core::Cell> cells, tarv_core::CellTypeId type) {
  for (const auto& c : cells) {
    if (c.cell_type != type) continue;
    std::optional<cells::RecordSite> site = cells::record_site(c);
    if (!site) continue;
    HttpSpan span{std::move(site->file), std::nullopt};
    if (site->line && *site->line > 0) span.line = *site->line - 1;
    return span;
  }
  return std::nullopt;
}

}  // namespace

std::optional<HttpSpan> http_node_span(std::span<const tarv_core::Cell> cells) {
  if (auto s = span_of(cells, cell_type::ENDPOINT_HIT)) return s;
  return span_of(cells, cell_type::ROUTE_METHOD);
}

}  // namespace tarv_code_domain::endpoint
