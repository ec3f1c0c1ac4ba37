// YAML contracts: line scanners find the operations, their lines and the
// base path in the raw text; the value tree is read only when they found
// some, for the body fields.
#include <algorithm>
#include <array>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/contracts/ops.h"
#include "parsers/code/extractors/src/contracts/yaml_scan.h"

namespace tarv_code_extractors::contracts {

namespace uni = tarv_core::unicode;

namespace {

// An indentation that may be unset; -1 when unset (indents are never negative).
struct Indent {
  long v = -1;
  explicit operator bool() const { return v >= 0; }
  long operator*() const { return v; }
  Indent& operator=(long x) {
    v = x;
    return *this;
  }
  void reset() { v = -1; }
};

bool is_verb(std::string_view word) { return is_route_verb(tarv_core::ascii::lower(word)); }

// The key before a line's first ":", trimmed and unquoted.
std::string_view colon_key(std::string_view trimmed) { return unquote(trimmed.substr(0, trimmed.find(':'))); }

// A `split_key` value that holds nothing but a comment is empty.
bool no_value(std::string_view value) { return value.empty() || value[0] == '#'; }

std::optional<std::string_view> key_of(std::string_view text) {
  auto kv = split_key(text);
  if (!kv) return std::nullopt;
  return kv->first;
}

// ---- feature files ------------------------------------------------------------

struct Routes {
  std::vector<RouteDecl> list;

  void add(std::string_view item, const std::optional<std::string>& group, uint32_t line) {
    std::string_view t = uni::trim(strip_comment(item));
    if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) t = t.substr(1, t.size() - 2);
    std::vector<std::string_view> words;
    for (size_t i = 0; i < t.size() && words.size() < 2;) {
      while (i < t.size() && uni::is_white_space(static_cast<unsigned char>(t[i]))) ++i;
      const size_t s = i;
      while (i < t.size() && !uni::is_white_space(static_cast<unsigned char>(t[i]))) ++i;
      if (i > s) words.push_back(t.substr(s, i - s));
    }
    if (words.size() < 2 || words[0].size() > 15 || !is_verb(words[0])) return;
    const std::string_view path = words[1].substr(0, words[1].find('?'));
    if (path.empty() || path[0] != '/') return;
    if (list.size() >= kMaxOps) return;
    const std::string method = tarv_core::ascii::upper(words[0]);
    for (const RouteDecl& r : list)
      if (r.method == method && r.path == path) return;
    list.push_back(RouteDecl{method, std::string(path), group, line});
  }

  // The items of a bracketed flow list value.
  void add_flow(std::string_view value, const std::optional<std::string>& group, uint32_t line) {
    if (value.size() < 2 || value.front() != '[' || value.back() != ']') return;
    std::string_view inner = value.substr(1, value.size() - 2);
    for (;;) {
      const size_t comma = inner.find(',');
      add(unquote(inner.substr(0, comma)), group, line);
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
  }
};

struct Group {
  std::string name;
  long indent = 0;
};

void emit_feature_routes(ContractNodes& acc, const std::vector<RouteDecl>& routes, std::string_view feature,
                         std::string_view file, tarv_core::NodeId parent, tarv_core::RepoId repo) {
  acc.kind = ContractKind::feature_yaml;
  acc.feature = std::string(feature);
  for (const RouteDecl& r : routes) {
    std::string prov = "{\"provenance\":\"contract\",\"source\":\"feature_yaml\",\"feature\":" + json_str(feature);
    if (r.group) prov += ",\"group\":" + json_str(*r.group);
    prov += ",\"method\":" + json_str(r.method) + ",\"path\":" + json_str(r.path) + ",\"raw_path\":" + json_str(r.path) +
            "}";
    push_op(acc, contract_qname(file, r.method + ":" + r.path), r.method + " " + r.path, std::nullopt, file, r.line,
            std::move(prov), parent, repo);
  }
}

// features/<feature>/feature.yml: the feature's name.
std::optional<std::string_view> feature_file(std::string_view path) {
  const std::vector<std::string_view> parts = path_parts(path);
  const size_t n = parts.size();
  if (n < 3 || (parts[n - 1] != "feature.yml" && parts[n - 1] != "feature.yaml")) return std::nullopt;
  if (parts[n - 2].empty() || parts[n - 3] != "features") return std::nullopt;
  return parts[n - 2];
}

// ---- AsyncAPI -----------------------------------------------------------------

// The first significant line after `from`, if any.
std::optional<size_t> next_significant(const std::vector<RawLine>& lines, size_t from) {
  for (size_t j = from + 1; j < lines.size(); ++j)
    if (lines[j].significant()) return j;
  return std::nullopt;
}

std::vector<ChannelOp> scan_asyncapi_v2(const std::vector<RawLine>& lines) {
  std::vector<ChannelOp> ops;
  const std::optional<size_t> head = top_level_block(lines, "channels");
  if (!head) return ops;
  const std::optional<size_t> first = next_significant(lines, *head);
  if (!first || lines[*first].indent == 0) return ops;
  const long channel_indent = lines[*first].indent;
  std::optional<std::string_view> channel;
  Indent op_indent;     // of the last operation key in this channel
  bool in_block = false;
  Indent child_indent;  // of the open operation's block
  for (size_t j = *head + 1; j < lines.size(); ++j) {
    const RawLine& l = lines[j];
    if (!l.significant()) continue;
    if (l.indent == 0) break;
    if (in_block && op_indent && l.indent <= *op_indent) in_block = false;
    if (l.indent < channel_indent) continue;
    if (l.indent == channel_indent) {
      channel = key_of(l.text);
      op_indent.reset();
      in_block = false;
      continue;
    }
    if (!channel) continue;
    if (in_block) {
      if (!child_indent) child_indent = l.indent;
      if (l.indent != *child_indent) continue;
      if (key_of(l.text) == "operationId") {
        const std::string_view v = value_of(l.text);
        if (!v.empty() && !ops.back().operation_id) ops.back().operation_id = std::string(v);
      }
      continue;
    }
    if (op_indent && l.indent != *op_indent) continue;
    auto kv = split_key(l.text);
    if (!kv || (kv->first != "publish" && kv->first != "subscribe") || !no_value(kv->second)) continue;
    if (ops.size() >= kMaxOps) break;
    ops.push_back(ChannelOp{std::string(*channel), std::nullopt, std::string(kv->first), static_cast<uint32_t>(j)});
    in_block = true;
    op_indent = l.indent;
    child_indent.reset();
  }
  return ops;
}

using AddressTable = std::vector<std::pair<std::string_view, std::optional<std::string_view>>>;

AddressTable v3_addresses(const std::vector<RawLine>& lines) {
  AddressTable table;
  const std::optional<size_t> head = top_level_block(lines, "channels");
  if (!head) return table;
  const std::optional<size_t> first = next_significant(lines, *head);
  if (!first || lines[*first].indent == 0) return table;
  const long channel_indent = lines[*first].indent;
  std::optional<std::string_view> channel;
  Indent field_indent;
  for (size_t j = *head + 1; j < lines.size(); ++j) {
    const RawLine& l = lines[j];
    if (!l.significant()) continue;
    if (l.indent == 0) break;
    if (l.indent == channel_indent) {
      channel = key_of(l.text);
      field_indent.reset();
      continue;
    }
    if (!channel || l.indent < channel_indent) continue;
    if (!field_indent) field_indent = l.indent;
    if (l.indent != *field_indent || key_of(l.text) != "address") continue;
    const std::string_view a = value_of(l.text);
    table.emplace_back(*channel, a.empty() || a == "~" || a == "null" ? std::nullopt : std::optional(a));
  }
  return table;
}

struct PendingOp {
  std::string id;
  uint32_t line = 0;
  std::optional<std::string> action;
  std::optional<std::string> ref;
  Indent field_indent;
  Indent channel_block;  // indent of an open "channel:" key
};

void flush(std::optional<PendingOp>& p, const AddressTable& table, std::vector<ChannelOp>& ops) {
  if (!p) return;
  PendingOp op = std::move(*p);
  p.reset();
  if (!op.action || !op.ref) return;
  std::string channel = *op.ref;
  for (const auto& [key, address] : table)
    if (key == *op.ref) {
      if (!address) return;
      channel = std::string(*address);
      break;
    }
  if (ops.size() >= kMaxOps) return;
  ops.push_back(ChannelOp{std::move(channel), std::move(op.id), std::move(*op.action), op.line});
}

std::vector<ChannelOp> scan_asyncapi_v3(const std::vector<RawLine>& lines) {
  std::vector<ChannelOp> ops;
  const AddressTable table = v3_addresses(lines);
  const std::optional<size_t> head = top_level_block(lines, "operations");
  if (!head) return ops;
  const std::optional<size_t> first = next_significant(lines, *head);
  if (!first || lines[*first].indent == 0) return ops;
  const long op_indent = lines[*first].indent;
  std::optional<PendingOp> pending;
  for (size_t j = *head + 1; j < lines.size(); ++j) {
    const RawLine& l = lines[j];
    if (!l.significant()) continue;
    if (l.indent == 0) break;
    if (l.indent < op_indent) continue;
    if (l.indent == op_indent) {
      flush(pending, table, ops);
      if (auto k = key_of(l.text)) pending = PendingOp{std::string(*k), static_cast<uint32_t>(j), {}, {}, {}, {}};
      continue;
    }
    if (!pending) continue;
    const std::optional<std::string_view> key = key_of(l.text);
    if (!key) continue;
    if (pending->channel_block && l.indent <= *pending->channel_block) pending->channel_block.reset();
    if (pending->channel_block) {
      if (*key == "$ref" && !pending->ref) pending->ref = v3_channel_ref(value_of(l.text));
      continue;
    }
    if (!pending->field_indent) pending->field_indent = l.indent;
    if (l.indent != *pending->field_indent) continue;
    if (*key == "action") {
      const std::string_view v = value_of(l.text);
      pending->action = v == "send" ? std::optional<std::string>("publish")
                        : v == "receive" ? std::optional<std::string>("subscribe")
                                         : std::nullopt;
    } else if (*key == "channel") {
      pending->channel_block = l.indent;
      const std::string_view v = value_of(l.text);
      if (!v.empty()) {
        const std::optional<std::string_view> ref = flow_ref(v);
        pending->ref = ref ? v3_channel_ref(*ref) : std::nullopt;
      }
    }
  }
  flush(pending, table, ops);
  return ops;
}

// A path item written whole as a flow map on its key's line: one `Op` per
// method key, at that line. False when the operation limit stops the scan.
bool flow_path_item(std::string_view line, std::string_view base, std::string_view path, uint32_t at,
                    std::vector<Op>& ops) {
  const auto kv = split_key(line);
  if (!kv || !kv->second.starts_with('{')) return true;
  const std::optional<YNode> item = inline_value(kv->second);
  if (!item || !item->is_map()) return true;
  for (const YEntry& e : item->entries) {
    if (!is_verb(e.key)) continue;
    if (ops.size() >= kMaxOps) return false;
    std::optional<std::string> id;
    if (e.value.is_map())
      for (const YEntry& f : e.value.entries)
        if (f.key == "operationId" && f.value.is_scalar() && !f.value.text.empty()) id = f.value.text;
    ops.push_back(Op{tarv_core::ascii::upper(e.key), join_path(base, path), std::string(path), std::move(id), at});
  }
  return true;
}

}  // namespace

std::vector<RawLine> raw_lines(std::string_view text) {
  std::vector<RawLine> out;
  // A byte-order mark is no content: YAML readers skip it.
  size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view lead = uni::trim_start(raw);
    out.push_back(RawLine{raw, uni::trim_end(lead), static_cast<long>(raw.size() - lead.size())});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string_view unquote(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) return t.substr(1, t.size() - 2);
  return t;
}

bool version_value(std::string_view value) {
  std::string_view v = value.substr(0, value.find(" #"));
  v = unquote(v);
  return !v.empty() && v[0] >= '0' && v[0] <= '9';
}

std::string_view value_of(std::string_view line) {
  const std::string_view t = uni::trim(line);
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view v = t.substr(colon + 1);
  v = v.substr(0, v.find(" #"));
  return unquote(v);
}

std::optional<size_t> top_level_block(const std::vector<RawLine>& lines, std::string_view key) {
  for (size_t j = 0; j < lines.size(); ++j) {
    if (!lines[j].top_level()) continue;
    auto kv = split_key(lines[j].text);
    if (kv && kv->first == key && no_value(kv->second)) return j;
  }
  return std::nullopt;
}

std::optional<std::string_view> flow_ref(std::string_view value) {
  if (value.size() < 2 || value.front() != '{' || value.back() != '}') return std::nullopt;
  const std::string_view inner = value.substr(1, value.size() - 2);
  const size_t colon = inner.find(':');
  if (colon == std::string_view::npos || unquote(inner.substr(0, colon)) != "$ref") return std::nullopt;
  return uni::trim(inner.substr(colon + 1));
}

std::optional<std::string_view> list_rest(std::string_view trimmed) {
  if (trimmed == "-") return std::string_view();
  if (trimmed.size() >= 2 && trimmed[0] == '-' && (trimmed[1] == ' ' || trimmed[1] == '\t'))
    return uni::trim_start(trimmed.substr(2));
  return std::nullopt;
}

std::optional<std::vector<RouteDecl>> scan_feature_yaml(const std::vector<RawLine>& lines) {
  size_t head = 0;
  for (; head < lines.size(); ++head)
    if (lines[head].top_level() && colon_key(lines[head].text) == "backend_routes") break;
  if (head == lines.size()) return std::nullopt;
  Routes routes;
  routes.add_flow(value_of(lines[head].text), std::nullopt, static_cast<uint32_t>(head));
  Indent base;
  std::optional<Group> group;
  for (size_t j = head + 1; j < lines.size(); ++j) {
    const RawLine& l = lines[j];
    if (!l.significant()) continue;
    const std::optional<std::string_view> rest = list_rest(l.text);
    if (l.indent == 0 && !rest) break;
    if (!base) base = l.indent;
    const uint32_t line = static_cast<uint32_t>(j);
    if (rest) {
      if (group && l.indent < group->indent) group.reset();
      routes.add(*rest, group ? std::optional<std::string>(group->name) : std::nullopt, line);
      continue;
    }
    if (group && l.indent <= group->indent) group.reset();
    if (l.indent != *base || l.text.find(':') == std::string_view::npos) continue;
    group = Group{std::string(colon_key(l.text)), *base};
    routes.add_flow(value_of(l.text), group->name, line);
  }
  return std::move(routes.list);
}

namespace {

// The base path of a server URL or basePath value. A block scalar or an alias
// keeps its text out of the line, so it gives no base rather than one made of
// its indicator.
std::string server_base(std::string_view value) {
  const std::string_view v = strip_comment(value);
  const std::string_view lead = uni::trim_start(v);
  if (!lead.empty() && (lead[0] == '|' || lead[0] == '>' || lead[0] == '*')) return {};
  return fold_server_base(v);
}

// The base path of a server written as a flow collection: `{url: ...}` as an
// item of the list, or `[{url: ...}]` as the whole list on the key's line.
// Nothing when it gives no URL.
std::optional<std::string> flow_server_base(std::string_view text) {
  const std::optional<YNode> v = inline_value(strip_comment(text));
  if (!v) return std::nullopt;
  const YNode* server = &*v;
  if (server->is_list()) {
    if (server->items.empty()) return std::nullopt;
    server = &server->items.front();
  }
  const YNode* url = server->get("url");
  if (!url || !url->is_scalar()) return std::nullopt;
  return fold_server_base(url->text);
}

}  // namespace

std::vector<Op> scan_openapi(std::string_view text) {
  const std::vector<RawLine> lines = raw_lines(text);
  std::vector<Op> ops;
  std::string base;
  for (size_t j = 0; j < lines.size(); ++j) {
    if (!lines[j].top_level()) continue;
    if (const auto kv = split_key(lines[j].text); kv && kv->first == "servers" && kv->second.starts_with('[')) {
      base = flow_server_base(kv->second).value_or("");
      break;
    }
    if (strip_comment(lines[j].text) == "servers:") {
      // The list's items may stand at the key's own indent ("- url: ...").
      for (size_t k = j + 1; k < lines.size() && (!lines[k].top_level() || is_list_item(lines[k].text)); ++k) {
        std::string_view t = lines[k].text;
        if (t.starts_with("- ")) t = uni::trim_start(t.substr(2));
        if (t.starts_with('{')) {
          if (std::optional<std::string> b = flow_server_base(t)) {
            base = std::move(*b);
            break;
          }
          continue;
        }
        const size_t colon = t.find(':');
        if (colon == std::string_view::npos || uni::trim(t.substr(0, colon)) != "url") continue;
        base = server_base(t.substr(colon + 1));
        break;
      }
      break;
    }
    if (lines[j].text.starts_with("basePath:")) {
      base = server_base(lines[j].text.substr(9));
      break;
    }
  }
  size_t head = 0;
  for (; head < lines.size(); ++head)
    if (lines[head].top_level() && strip_comment(lines[head].text) == "paths:") break;
  if (head == lines.size()) return ops;
  const std::optional<size_t> first = next_significant(lines, head);
  if (!first || lines[*first].indent == 0) return ops;
  const long path_indent = lines[*first].indent;
  std::optional<std::string_view> path;
  Indent item_indent;  // of the current path item's own keys
  Indent method_indent;
  for (size_t j = head + 1; j < lines.size(); ++j) {
    const RawLine& l = lines[j];
    if (!l.significant()) continue;
    if (l.indent == 0) break;
    if (method_indent && l.indent <= *method_indent) method_indent.reset();
    if (l.text.find(':') == std::string_view::npos) continue;
    const std::string_view key = colon_key(l.text);
    if (l.indent < path_indent) continue;
    if (l.indent == path_indent) {
      // A path key ends at the mapping colon, not at a ":" inside the path.
      const std::string_view path_key = key_of(l.text).value_or(key);
      path = path_key.starts_with('/') ? std::optional(path_key) : std::nullopt;
      item_indent.reset();
      if (path && !flow_path_item(l.text, base, *path, static_cast<uint32_t>(j), ops)) break;
      continue;
    }
    if (method_indent) {
      if (key == "operationId")
        if (const std::string_view v = value_of(l.text); !v.empty()) ops.back().operation_id = std::string(v);
      continue;
    }
    if (!path) continue;
    // Deeper lines belong to the item's other keys (a description's text,
    // a path-level parameter's schema): a verb there is no method.
    if (!item_indent) item_indent = l.indent;
    if (l.indent != *item_indent || !is_verb(key)) continue;
    if (ops.size() >= kMaxOps) break;
    ops.push_back(Op{tarv_core::ascii::upper(key), join_path(base, *path), std::string(*path), std::nullopt,
                     static_cast<uint32_t>(j)});
    method_indent = l.indent;
  }
  return ops;
}

std::vector<ChannelOp> scan_asyncapi(std::string_view text) {
  const std::vector<RawLine> lines = raw_lines(text);
  bool v3 = false;
  for (const RawLine& l : lines) {
    if (!l.top_level()) continue;
    auto kv = split_key(l.text);
    if (!kv || kv->first != "asyncapi" || !version_value(kv->second)) continue;
    const std::string_view v = value_of(l.text);
    v3 = v.substr(0, v.find('.')) == "3";
    break;
  }
  std::vector<ChannelOp> ops = v3 ? scan_asyncapi_v3(lines) : scan_asyncapi_v2(lines);
  dedup_channel_ops(ops);
  return ops;
}

ContractNodes extract_yaml_contracts(std::string_view text, std::string_view file, tarv_core::NodeId module,
                                     tarv_core::RepoId repo) {
  ContractNodes acc;
  if (uni::trim_start(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text).starts_with('{')) {
    ContractNodes json = extract_json_contract(text, file, module, repo);
    if (!json.nodes.empty()) return json;
  }
  if (const std::optional<std::string_view> feature = feature_file(file)) {
    if (auto routes = scan_feature_yaml(raw_lines(text))) {
      emit_feature_routes(acc, *routes, *feature, file, module, repo);
      fold_repeated_ops(acc);
      return acc;
    }
  }
  std::optional<ContractKind> kind;
  for (const RawLine& l : raw_lines(text)) {
    if (!l.top_level()) continue;
    auto kv = split_key(l.text);
    if (!kv || !version_value(kv->second)) continue;
    if (kv->first == "openapi" || kv->first == "swagger") kind = ContractKind::openapi;
    else if (kv->first == "asyncapi") kind = ContractKind::asyncapi;
    if (kind) break;
  }
  if (!kind) return acc;
  if (auto f = speckit_feature(file)) acc.feature = std::string(*f);
  acc.kind = *kind;
  if (*kind == ContractKind::asyncapi) {
    std::vector<ChannelOp> ops = scan_asyncapi(text);
    std::optional<YNode> root;
    if (!ops.empty()) root = yaml_document(text);
    emit_asyncapi(acc, ops, root ? &*root : nullptr, file, module, repo);
  } else {
    std::vector<Op> ops = scan_openapi(text);
    std::optional<YNode> root;
    if (!ops.empty()) root = yaml_document(text);
    emit_openapi(acc, ops, root ? &*root : nullptr, file, module, repo);
  }
  fold_repeated_ops(acc);
  return acc;
}

}  // namespace tarv_code_extractors::contracts
