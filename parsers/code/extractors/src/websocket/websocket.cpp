#include "parsers/code/extractors/src/websocket/websocket.h"

#include <algorithm>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "core/src/url_mask.h"
#include "parsers/code/extractors/src/kit/code_guard.h"

namespace tarv_code_extractors::websocket {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;

namespace {

constexpr size_t kWindow = 2048;
constexpr char kHole = '\x01';

bool ident(char c) { return ascii::is_alnum(c) || c == '_'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool opener(char c) { return c == '(' || c == '[' || c == '{'; }
bool closer(char c) { return c == ')' || c == ']' || c == '}'; }

// Offset past the string opened at `i`; a line feed ends a quoted (not a
// backtick) string.
size_t skip_string(std::string_view t, size_t i) {
  const char q = t[i];
  size_t j = i + 1;
  while (j < t.size()) {
    if (t[j] == '\\') {
      j += 2;
      continue;
    }
    if (t[j] == q) return j + 1;
    if (t[j] == '\n' && q != '`') return j;
    ++j;
  }
  return t.size();
}

// The literal that opens at t[0], when it closes: (content, offset past it).
std::optional<std::pair<std::string_view, size_t>> literal(std::string_view t) {
  if (t.size() < 2 || !is_quote(t[0])) return std::nullopt;
  for (size_t j = 1; j < t.size(); ++j) {
    if (t[j] == '\\') {
      ++j;
      continue;
    }
    if (t[j] == t[0]) return std::pair{t.substr(1, j - 1), j + 1};
  }
  return std::nullopt;
}

bool single_sep(std::string_view t, size_t i) {
  return i < t.size() && (t[i] == ':' || t[i] == '=') && !(i + 1 < t.size() && t[i + 1] == t[i]);
}

size_t skip_ws(std::string_view t, size_t i) {
  while (i < t.size()) {
    auto d = uni::decode(t, i);
    if (!uni::is_white_space(d.cp)) break;
    i += d.len;
  }
  return i;
}

bool valid_name(std::string_view name, uint8_t named_only) {
  if (name.empty() || name.size() > 256) return false;
  for (size_t i = 0; i < name.size();) {
    auto d = uni::decode(name, i);
    if (uni::is_white_space(d.cp) || d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F)) return false;
    i += d.len;
  }
  if (named_only == 2) {
    if (name.size() < 8 || !name.ends_with("Channel") || !ascii::is_upper(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return ascii::is_alnum(c) || c == ':' || c == '_'; });
  }
  return true;
}

bool has_scheme(std::string_view s) {
  return s.starts_with("ws://") || s.starts_with("wss://") || s.starts_with("http://") || s.starts_with("https://");
}

// The path of a URL with a scheme whose variable parts stand in its host,
// query or fragment or as whole path segments (`ws://h/ws/${id}`): each such
// segment becomes "{}", a parameter the handler's route matches; nothing when
// a variable part is only a piece of a segment.
std::optional<std::string> segment_path(std::string_view t) {
  t = t.substr(0, t.find_first_of("?#"));
  if (!has_scheme(t)) return std::nullopt;
  const size_t slash = tarv_core::url_path_start(t, t.find("://") + 3);
  if (slash == std::string_view::npos) return std::nullopt;
  std::string out;
  for (size_t at = slash; at < t.size();) {
    const size_t end = std::min(t.find('/', at + 1), t.size());
    const std::string_view segment = t.substr(at + 1, end - at - 1);
    out += '/';
    if (segment.size() == 1 && segment[0] == kHole) out += "{}";
    else if (segment.find(kHole) != std::string_view::npos) return std::nullopt;
    else out += segment;
    at = end;
  }
  return out;
}

std::optional<std::string> url_path(std::string_view t) {
  std::string_view candidate;
  if (size_t last = t.rfind(kHole); last != std::string_view::npos) {
    std::string_view tail = t.substr(last + 1);
    std::string_view head = t.substr(0, t.find(kHole));
    // A literal scheme shows where the path begins, so the whole path is
    // read, not only the piece after the last variable part: the URL
    // `wss://h/rooms/${id}/connect` connects to /rooms/{}/connect, not to
    // /connect.
    const bool literal_base = head.find("://") != std::string_view::npos;
    if (literal_base)
      if (auto path = segment_path(t)) return path;
    if (tail.starts_with('/')) candidate = tail;
    else if (!literal_base) return std::nullopt;
    else candidate = head;
  } else {
    candidate = t;
  }
  if (has_scheme(candidate)) {
    size_t slash = tarv_core::url_path_start(candidate, candidate.find("://") + 3);
    if (slash == std::string_view::npos) return std::nullopt;
    candidate = candidate.substr(slash);
  }
  candidate = candidate.substr(0, candidate.find_first_of("?#"));
  if (candidate.empty() || candidate[0] != '/') return std::nullopt;
  return std::string(candidate);
}

std::optional<std::string> client_host(std::string_view t) {
  if (t.starts_with(kHole)) return std::nullopt;
  const size_t hole = t.find(kHole);
  std::string_view p = t.substr(0, hole);
  if (p.size() <= 4 || !has_scheme(p)) return std::nullopt;
  if (hole != std::string_view::npos &&
      p.find_first_of("/?#", p.find("://") + 3) == std::string_view::npos)
    return std::nullopt;
  return tarv_code_domain::endpoint::client_url_split(p).host;
}

std::optional<std::string> keyed_name(std::string_view region, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    for (size_t at = region.find(key); at != std::string_view::npos; at = region.find(key, at + 1)) {
      const size_t end = at + key.size();
      if ((at > 0 && ident(region[at - 1])) || (end < region.size() && ident(region[end]))) continue;
      size_t i = skip_ws(region, end);
      if (!single_sep(region, i)) continue;
      i = skip_ws(region, i + 1);
      auto lit = literal(region.substr(i));
      if (!lit || lit->first.find("${") != std::string_view::npos) continue;
      return std::string(lit->first);
    }
  }
  return std::nullopt;
}

std::optional<std::string> channel_class(std::string_view text, size_t start, size_t after) {
  if (after < text.size() && (ident(text[after]) || text[after] == ':')) return std::nullopt;
  const size_t nl = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
  std::string_view line = uni::trim(text.substr(nl == std::string_view::npos ? 0 : nl + 1,
                                                start - (nl == std::string_view::npos ? 0 : nl + 1)));
  if (!line.starts_with("class") || line.size() < 7 || (line[5] != ' ' && line[5] != '\t')) return std::nullopt;
  std::string_view name = line.substr(6);
  if (name.empty() || !ascii::is_upper(name[0])) return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return ident(c) || c == ':'; })) return std::nullopt;
  size_t cut = name.rfind("::");
  if ((cut == std::string_view::npos ? name : name.substr(cut + 2)) == "Channel") return std::nullopt;
  return std::string(name);
}

std::optional<std::string> quoted_line(std::string_view text, size_t start) {
  size_t eol = text.find('\n', start);
  std::string_view rest = text.substr(start, (eol == std::string_view::npos ? text.size() : eol) - start);
  size_t q = rest.find('"');
  if (q == std::string_view::npos) return std::nullopt;
  for (size_t j = q + 1; j < rest.size(); ++j) {
    if (rest[j] == '\\') {
      ++j;
      continue;
    }
    if (rest[j] == '"') {
      std::string_view content = rest.substr(q + 1, j - q - 1);
      if (content.find("#{") != std::string_view::npos) return std::nullopt;
      return std::string(content);
    }
  }
  return std::nullopt;
}

std::optional<std::string> part_literal(std::string_view text, size_t after, uint32_t index) {
  auto region = call_region(text, after);
  if (!region) return std::nullopt;
  auto parts = split_top(*region, ',');
  if (index >= parts.size()) return std::nullopt;
  return server_literal(parts[index]);
}

struct Found {
  std::optional<std::string> name;
  std::optional<std::string> host;
};

Found name_of(std::string_view text, size_t start, const WsNeedle& row, bool client) {
  const size_t after = start + row.needle.size();
  Found f;
  switch (row.form) {
    case Form::Bare:
    case Form::Gateway: break;
    case Form::Positional: f.name = part_literal(text, after, row.index); break;
    case Form::Keyed: {
      auto region = call_region(text, after);
      if (!region) break;
      f.name = keyed_name(*region, row.keys);
      if (!f.name) f.name = server_literal(split_top(*region, ',')[0]);
      break;
    }
    case Form::Hub: {
      long depth = 1;
      size_t i = after;
      const size_t limit = std::min(text.size(), after + 256);
      for (; i < limit; ++i) {
        const char c = text[i];
        if (c == '\n' || c == '(' || c == ')' || c == ';' || c == '{') return f;
        if (c == '<') ++depth;
        else if (c == '>' && --depth == 0) break;
      }
      if (i >= limit) break;
      size_t p = skip_ws(text, i + 1);
      if (p >= text.size() || text[p] != '(') break;
      f.name = part_literal(text, p + 1, 0);
      break;
    }
    case Form::ClientUrl: {
      auto region = call_region(text, after);
      if (!region) break;
      auto parts = split_top(*region, ',');
      if (row.index >= parts.size()) break;
      auto t = client_text(parts[row.index]);
      if (!t) break;
      f.name = url_path(*t);
      if (client) f.host = client_host(*t);
      break;
    }
    case Form::ChannelClass: f.name = channel_class(text, start, after); break;
    case Form::QuotedLine: f.name = quoted_line(text, start); break;
  }
  return f;
}

uint32_t def_line(std::string_view text, size_t start, uint32_t line) {
  size_t pos = text.find('\n', start);
  for (uint32_t k = 0; k < 5 && pos != std::string_view::npos; ++k) {
    size_t e = text.find('\n', pos + 1);
    std::string_view l = uni::trim_start(text.substr(pos + 1, (e == std::string_view::npos ? text.size() : e) - pos - 1));
    if (l.starts_with("def ") || l.starts_with("async def ")) return line + 1 + k;
    pos = e;
  }
  return line;
}

std::vector<size_t> sites(std::string_view text, std::string_view needle, code_guard::LazyGuard& guard) {
  std::vector<size_t> out;
  if (needle.empty()) return out;
  for (size_t at = text.find(needle); at != std::string_view::npos && out.size() < 32;
       at = text.find(needle, at + needle.size())) {
    if (ident(needle[0]) && at > 0 && ident(text[at - 1])) continue;
    if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
    out.push_back(at);
  }
  return out;
}

// A call of a free function at `start`: not `x.io(`, `a::io(`, `a->io(`, nor
// the name declared by `fn io(`, `def io(`, `function io(` or a Go `func`.
bool free_call_site(std::string_view text, size_t start) {
  if (start > 0 && (text[start - 1] == '.' || text[start - 1] == ':' || text[start - 1] == '>')) return false;
  const size_t nl = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
  const std::string_view head = text.substr(nl == std::string_view::npos ? 0 : nl + 1,
                                            start - (nl == std::string_view::npos ? 0 : nl + 1));
  if (uni::trim_start(head).starts_with("func ")) return false;
  size_t end = head.size();
  while (end > 0 && (head[end - 1] == ' ' || head[end - 1] == '\t')) --end;
  if (end == head.size()) return true;
  size_t begin = end;
  while (begin > 0 && ident(head[begin - 1])) --begin;
  const std::string_view word = head.substr(begin, end - begin);
  return word != "fn" && word != "def" && word != "function" && word != "func" && word != "fun";
}

using V = std::string_view;
constexpr V kPath[] = {"path"};
constexpr V kValue[] = {"value"};
constexpr V kChannel[] = {"channel"};
constexpr V kGorilla[] = {"gorilla/websocket"};
// The second Go WebSocket package, under its author's domain and on code hosts.
constexpr V kQuenlap[] = {"nhooyr.io/websocket", "nhooyr/websocket", "coder/websocket"};
constexpr V kFastapi[] = {"fastapi", "starlette"};
constexpr V kStarlette[] = {"starlette"};
constexpr V kJsr356[] = {"javax.websocket", "jakarta.websocket"};
constexpr V kSpring[] = {"WebSocketHandlerRegistry"};
constexpr V kStomp[] = {"StompEndpointRegistry"};
constexpr V kSignalR[] = {"SignalR"};
constexpr V kEndpoint[] = {"Phoenix.Endpoint"};
constexpr V kSocket[] = {"Phoenix.Socket"};
constexpr V kSignalRJs[] = {"@microsoft/signalr"};
constexpr V kSignalRNet[] = {"Microsoft.AspNetCore.SignalR.Client"};
constexpr V kPhoenix[] = {"\"phoenix\"", "'phoenix'"};

constexpr WsNeedle kHandlers[] = {
    {"ws.on(\"connection\"", Form::Bare, 0, {}, {}, "ws"},
    {"ws.on('connection'", Form::Bare, 0, {}, {}, "ws"},
    {"new WebSocketServer(", Form::Keyed, 0, kPath, {}, "ws"},
    {"new WebSocket.Server(", Form::Keyed, 0, kPath, {}, "ws"},
    {"ws.handleUpgrade", Form::Bare, 0, {}, {}, "ws"},
    {"@WebSocketGateway", Form::Gateway, 0, {}, {}, "nestjs"},
    {".Upgrade(", Form::Bare, 0, {}, kGorilla, "gorilla"},
    {"websocket.Accept(", Form::Bare, 0, {}, kQuenlap, "quenlap"},
    {".websocket(", Form::Positional, 0, {}, kFastapi, "fastapi", true},
    {"WebSocketRoute(", Form::Positional, 0, {}, kStarlette, "starlette"},
    {".add_websocket_route(", Form::Positional, 0, {}, kFastapi, "starlette"},
    {"@ServerEndpoint(", Form::Keyed, 0, kValue, kJsr356, "jsr356"},
    {".addHandler(", Form::Positional, 1, {}, kSpring, "spring"},
    {".addEndpoint(", Form::Positional, 0, {}, kStomp, "spring-stomp"},
    {"MapHub<", Form::Hub, 0, {}, kSignalR, "signalr"},
    {"AcceptWebSocketAsync(", Form::Bare, 0, {}, {}, "aspnetcore"},
    {"< ApplicationCable::Channel", Form::ChannelClass, 0, {}, {}, "actioncable", false, 1},
    {"< ActionCable::Channel::Base", Form::ChannelClass, 0, {}, {}, "actioncable", false, 1},
    {"socket \"", Form::QuotedLine, 0, {}, kEndpoint, "phoenix", false, 1},
    {"channel \"", Form::QuotedLine, 0, {}, kSocket, "phoenix", false, 1},
};

constexpr WsNeedle kClients[] = {
    {"new WebSocket(", Form::ClientUrl, 0, {}, {}, "browser"},
    {"useWebSocket(", Form::ClientUrl, 0, {}, {}, "react-use-websocket"},
    {"io(", Form::ClientUrl, 0, {}, {}, "socketio", false, 0, true},
    {"io.connect(", Form::ClientUrl, 0, {}, {}, "socketio", false, 0, true},
    {"socket.io-client", Form::Bare, 0, {}, {}, "socketio"},
    {"ws.connect(", Form::ClientUrl, 0, {}, {}, "ws"},
    {"WebSocketSubject(", Form::ClientUrl, 0, {}, {}, "rxjs"},
    {"connectWebSocket(", Form::ClientUrl, 0, {}, {}, "connectWebSocket"},
    {".withUrl(", Form::ClientUrl, 0, {}, kSignalRJs, "signalr"},
    {".WithUrl(", Form::ClientUrl, 0, {}, kSignalRNet, "signalr-dotnet"},
    {"DefaultDialer.Dial(", Form::ClientUrl, 0, {}, kGorilla, "gorilla"},
    {"DefaultDialer.DialContext(", Form::ClientUrl, 1, {}, kGorilla, "gorilla"},
    {"websocket.Dial(", Form::ClientUrl, 1, {}, kQuenlap, "quenlap"},
    {"websockets.connect(", Form::ClientUrl, 0, {}, {}, "python-websockets"},
    {"subscriptions.create(", Form::Keyed, 0, kChannel, {}, "actioncable", false, 2},
    {"new Socket(", Form::ClientUrl, 0, {}, kPhoenix, "phoenix"},
    {".channel(", Form::Positional, 0, {}, kPhoenix, "phoenix", false, 1},
};

}  // namespace

std::optional<std::string_view> call_region(std::string_view text, size_t pos) {
  if (pos > text.size() || !uni::is_char_boundary(text, pos)) return std::nullopt;
  long depth = 0;
  const size_t limit = std::min(text.size(), pos + kWindow);
  for (size_t i = pos; i < limit;) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_string(text, i);
      continue;
    }
    if (opener(c)) {
      ++depth;
    } else if (closer(c)) {
      if (depth == 0) return text.substr(pos, i - pos);
      --depth;
    }
    ++i;
  }
  return uni::truncate_bytes(text.substr(pos), kWindow);
}

std::vector<std::string_view> split_top(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  long depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_string(text, i);
      continue;
    }
    if (opener(c)) ++depth;
    else if (closer(c)) --depth;
    else if (c == sep && depth == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
      depth = 0;
    }
    ++i;
  }
  out.push_back(text.substr(start));
  return out;
}

std::optional<std::string> server_literal(std::string_view arg) {
  std::string_view t = uni::trim(arg);
  if (!t.empty() && (ascii::is_alpha(t[0]) || t[0] == '_')) {
    size_t i = 1;
    while (i < t.size() && ident(t[i])) ++i;
    i = skip_ws(t, i);
    if (!single_sep(t, i)) return std::nullopt;
    t = t.substr(skip_ws(t, i + 1));
  }
  auto lit = literal(t);
  if (!lit || !uni::is_blank(t.substr(lit->second)) || lit->first.find("${") != std::string_view::npos)
    return std::nullopt;
  return std::string(lit->first);
}

std::optional<std::string> client_text(std::string_view arg) {
  std::string_view t = uni::trim(arg);
  if (t.empty()) return std::nullopt;
  std::string out;
  for (std::string_view part : split_top(t, '+')) {
    part = uni::trim(part);
    auto lit = literal(part);
    if (!lit || !uni::is_blank(part.substr(lit->second))) {
      out.push_back(kHole);
      continue;
    }
    std::string_view content = lit->first;
    if (part[0] != '`') {
      out += content;
      continue;
    }
    for (size_t i = 0; i < content.size();) {
      if (content.substr(i).starts_with("${")) {
        long depth = 1;
        size_t j = i + 2;
        for (; j < content.size() && depth > 0; ++j) {
          if (content[j] == '{') ++depth;
          else if (content[j] == '}') --depth;
        }
        out.push_back(kHole);
        i = j;
        continue;
      }
      out.push_back(content[i++]);
    }
  }
  return out;
}

WsNodes scan(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo,
             const WsSpec& spec) {
  WsNodes out;
  code_guard::LazyGuard guard(path, text);
  absl::flat_hash_map<std::string, size_t> by_name;
  std::vector<std::pair<std::string_view, std::vector<NodeId>>> tallies;
  uint64_t hosts = 0;
  for (const WsNeedle& row : spec.needles) {
    if (!row.gates.empty() && std::none_of(row.gates.begin(), row.gates.end(),
                                           [&](std::string_view g) { return text.find(g) != std::string_view::npos; }))
      continue;
    for (size_t start : sites(text, row.needle, guard)) {
      if (row.free_call && !free_call_site(text, start)) continue;
      Found f = name_of(text, start, row, spec.client);
      if (f.name && !valid_name(*f.name, row.named_only)) f.name.reset();
      if (!f.name) {
        if (row.named_only) continue;
        f.name = std::string(row.form == Form::Gateway ? "default" : "ws");
      }
      auto [it, fresh] = by_name.try_emplace(*f.name, out.nodes.size());
      if (fresh) {
        const std::string qname = std::string(spec.prefix) + *f.name;
        const NodeId id = NodeId::from_parts("code", repo, spec.kind, qname);
        out.nodes.push_back({id, repo, tarv_core::Confidence::Medium, {}});
        out.nav.record(id, *f.name, qname, spec.kind, module);
      }
      tarv_core::Node& node = out.nodes[it->second];
      std::string_view host;
      if (spec.client && row.form == Form::ClientUrl && f.host) {
        ++hosts;
        host = *f.host;
      }
      node.cells.push_back(tarv_code_domain::endpoint::channel_hit_cell("ws", host));
      uint32_t line = anchor::line_of(text, start);
      if (row.def_line) line = def_line(text, start, line);
      out.sites.push_back({node.id, line});
      auto tally = std::find_if(tallies.begin(), tallies.end(), [&](const auto& t) { return t.first == row.framework; });
      if (tally == tallies.end()) tally = tallies.insert(tallies.end(), {row.framework, {}});
      if (std::find(tally->second.begin(), tally->second.end(), node.id) == tally->second.end())
        tally->second.push_back(node.id);
    }
  }
  for (const auto& [framework, ids] : tallies)
    tarv_core::diag::linef("[ws] {} framework={} n={} in {}", spec.label, framework, ids.size(), path);
  if (hosts) tarv_core::diag::linef("[ws] client hosts sites={} in {}", hosts, path);
  guard.report(spec.client ? "ws_client" : "ws_handler");
  return out;
}

const WsSpec& handler_spec() {
  static const WsSpec s{kHandlers, tarv_code_domain::naming::kWsHandlerPrefix, "handlers", nk::WS_HANDLER, false};
  return s;
}

const WsSpec& client_spec() {
  static const WsSpec s{kClients, tarv_code_domain::naming::kWsClientPrefix, "clients", nk::WS_CLIENT, true};
  return s;
}

WsNodes extract_ws_handler_nodes(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo) {
  return scan(text, path, module, repo, handler_spec());
}

WsNodes extract_ws_client_nodes(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo) {
  return scan(text, path, module, repo, client_spec());
}

}  // namespace tarv_code_extractors::websocket
