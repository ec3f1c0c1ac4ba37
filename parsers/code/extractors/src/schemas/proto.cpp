#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/nesting.h"
#include "parsers/code/extractors/src/schemas/schemas.h"

namespace tarv_code_extractors::schemas {

namespace {

using tarv_core::ascii::is_alnum;
using tarv_core::ascii::is_alpha;
using tarv_core::ascii::is_digit;

constexpr size_t kMaxEntries = 500;

struct Tok {
  enum class Kind : uint8_t { Ident, LBrace, RBrace, Semi, Quoted, Num, Punct };
  Kind kind;
  std::string_view text;  // Ident, Quoted, Num; the byte for Punct
  uint32_t line = 0;

  bool is(Kind k) const { return kind == k; }
  bool ident(std::string_view t) const { return kind == Kind::Ident && text == t; }
  bool punct(char c) const { return kind == Kind::Punct && text.size() == 1 && text[0] == c; }
};

std::vector<Tok> tokenize(std::string_view s) {
  std::vector<Tok> out;
  uint32_t line = 0;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '\t' || c == '\f' || c == '\r' || c == ' ') {
      ++i;
    } else if (c == '{' || c == '}' || c == ';') {
      out.push_back({c == '{' ? Tok::Kind::LBrace : c == '}' ? Tok::Kind::RBrace : Tok::Kind::Semi, s.substr(i, 1), line});
      ++i;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') {
        if (s[j] == '\\' && j + 1 < s.size() && s[j + 1] != '\n') ++j;
        ++j;
      }
      out.push_back({Tok::Kind::Quoted, s.substr(i + 1, std::min(j, s.size()) - i - 1), line});
      i = j < s.size() && s[j] == c ? j + 1 : j;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t close = s.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? s.size() : close + 2;
      for (size_t k = i; k < end; ++k)
        if (s[k] == '\n') ++line;
      i = end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const size_t lf = s.find('\n', i);
      i = lf == std::string_view::npos ? s.size() : lf;
    } else if (is_alpha(c) || c == '_') {
      size_t j = i;
      while (j < s.size() && (is_alnum(s[j]) || s[j] == '_' || s[j] == '.')) ++j;
      out.push_back({Tok::Kind::Ident, s.substr(i, j - i), line});
      i = j;
    } else if (is_digit(c)) {
      size_t j = i;
      while (j < s.size() && is_alnum(s[j])) ++j;
      out.push_back({Tok::Kind::Num, s.substr(i, j - i), line});
      i = j;
    } else {
      out.push_back({Tok::Kind::Punct, s.substr(i, 1), line});
      ++i;
    }
  }
  return out;
}

struct Frame {
  // Skip: the body of a declaration nested past the bound, read as braces only.
  enum class Kind : uint8_t { Decl, Oneof, Block, Skip } kind;
  size_t decl = 0;           // Decl and Oneof: the message's index
  std::string_view oneof;    // Oneof: its name
};

std::optional<std::pair<std::string, size_t>> named_type(const std::vector<Tok>& p, size_t i) {
  if (i < p.size() && p[i].punct('.')) ++i;
  if (i >= p.size() || !p[i].is(Tok::Kind::Ident)) return std::nullopt;
  return std::pair(std::string(p[i].text), i + 1);
}

void reserved_statement(const std::vector<Tok>& p, ProtoTypeDecl& m) {
  std::vector<std::vector<const Tok*>> groups(1);
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i].punct(',')) groups.emplace_back();
    else groups.back().push_back(&p[i]);
  }
  for (const auto& g : groups) {
    std::optional<std::string> entry;
    if (g.size() == 1 && (g[0]->is(Tok::Kind::Ident) || g[0]->is(Tok::Kind::Quoted))) entry = std::string(g[0]->text);
    else if (g.size() == 1 && g[0]->is(Tok::Kind::Num)) entry = proto_num_text(g[0]->text);
    else if (g.size() == 3 && g[0]->is(Tok::Kind::Num) && g[1]->ident("to") && g[2]->is(Tok::Kind::Num))
      entry = fmt::format("{} to {}", proto_num_text(g[0]->text), proto_num_text(g[2]->text));
    else if (g.size() == 3 && g[0]->is(Tok::Kind::Num) && g[1]->ident("to") && g[2]->ident("max"))
      entry = fmt::format("{} to max", proto_num_text(g[0]->text));
    if (!entry) continue;
    if (m.reserved.size() >= kMaxEntries) {
      m.truncated = true;
      return;
    }
    m.reserved.push_back(std::move(*entry));
  }
}

void field_statement(const std::vector<Tok>& p, ProtoTypeDecl& m, std::optional<std::string_view> oneof) {
  ProtoField f;
  size_t s = 0;
  if (p[0].ident("repeated") || p[0].ident("optional") || p[0].ident("required")) {
    f.label = std::string(p[0].text);
    s = 1;
  }
  if (s >= p.size()) return;
  for (std::string_view kw : {"enum", "oneof", "group", "option", "extend", "message", "reserved", "extensions"})
    if (p[s].ident(kw)) return;
  if (p[s].punct('.')) ++s;
  if (s >= p.size() || !p[s].is(Tok::Kind::Ident)) return;
  f.type = std::string(p[s].text);
  size_t n = s + 1;
  if (f.type == "map" && n < p.size() && p[n].punct('<')) {
    size_t i = s + 2;
    if (i < p.size() && p[i].punct('.')) ++i;
    if (i >= p.size() || !p[i].is(Tok::Kind::Ident)) return;
    const std::string key(p[i].text);
    ++i;
    if (i >= p.size() || !p[i].punct(',')) return;
    auto value = named_type(p, i + 1);
    if (!value) return;
    i = value->second;
    if (i >= p.size() || !p[i].punct('>')) return;
    f.type = fmt::format("map<{},{}>", key, value->first);
    n = i + 1;
  }
  if (n >= p.size()) return;
  if (!p[n].is(Tok::Kind::Ident) || p[n].text.find('.') != std::string_view::npos) return;
  if (n + 2 >= p.size() || !p[n + 1].punct('=') || !p[n + 2].is(Tok::Kind::Num)) return;
  f.name = std::string(p[n].text);
  f.number = parse_proto_int(p[n + 2].text);
  if (oneof) f.oneof = std::string(*oneof);
  if (m.fields.size() >= kMaxEntries) {
    m.truncated = true;
    return;
  }
  m.fields.push_back(std::move(f));
}

}  // namespace

std::optional<uint64_t> parse_proto_int(std::string_view text) {
  unsigned base = 10;
  std::string_view digits = text;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    digits = text.substr(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    digits = text.substr(1);
  }
  if (base != 10 && digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (is_digit(c)) d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

std::string proto_num_text(std::string_view text) {
  if (auto v = parse_proto_int(text)) return std::to_string(*v);
  return std::string(text);
}

std::string proto_field_json(const ProtoField& f) {
  std::string out = "{\"name\":" + json_string(f.name) + ",\"type\":" + json_string(f.type);
  if (f.number) out += ",\"number\":" + std::to_string(*f.number);
  if (f.label) out += ",\"label\":" + json_string(*f.label);
  if (f.oneof) out += ",\"oneof\":" + json_string(*f.oneof);
  out += "}";
  return out;
}

std::pair<std::optional<std::string>, std::vector<ProtoTypeDecl>> parse_proto_types(std::string_view text,
                                                                                     std::string_view path) {
  const std::vector<Tok> toks = tokenize(text);
  std::optional<std::string> package;
  std::vector<ProtoTypeDecl> decls;
  std::vector<Frame> stack;
  tarv_core::nesting::Bound bound;
  size_t decl_depth = 0;  // Decl frames on the stack
  size_t skipping = 0;    // Skip frames on the stack
  std::vector<Tok> pending;
  uint32_t last_line = 0;

  auto pop = [&](uint32_t line) {
    if (stack.empty()) return;
    const Frame f = stack.back();
    stack.pop_back();
    if (f.kind == Frame::Kind::Skip) --skipping;
    if (f.kind == Frame::Kind::Decl) {
      --decl_depth;
      decls[f.decl].end_line = line;
      pending.clear();
    } else if (f.kind == Frame::Kind::Oneof) {
      pending.clear();
    }
  };

  size_t i = 0;
  while (i < toks.size()) {
    const Tok& t = toks[i];
    last_line = t.line;
    if (skipping == 0 && (t.ident("message") || t.ident("enum")) && i + 2 < toks.size() &&
        toks[i + 1].is(Tok::Kind::Ident) && toks[i + 1].text.find('.') == std::string_view::npos &&
        toks[i + 2].is(Tok::Kind::LBrace)) {
      if (!bound.admits(decl_depth + 1, path)) {
        stack.push_back({Frame::Kind::Skip, 0, {}});
        ++skipping;
        pending.clear();
        i += 3;
        continue;
      }
      ProtoTypeDecl d;
      d.name = std::string(toks[i + 1].text);
      if (!stack.empty() && stack.back().kind == Frame::Kind::Decl) {
        d.parent = decls[stack.back().decl].fullname;
        d.fullname = fmt::format("{}.{}", *d.parent, d.name);
      } else {
        d.fullname = d.name;
      }
      d.line = d.end_line = t.line;
      d.is_enum = t.text == "enum";
      decls.push_back(std::move(d));
      stack.push_back({Frame::Kind::Decl, decls.size() - 1, {}});
      ++decl_depth;
      pending.clear();
      i += 3;
      continue;
    }
    if (t.ident("package") && stack.empty() && i + 2 < toks.size() && toks[i + 1].is(Tok::Kind::Ident) &&
        toks[i + 2].is(Tok::Kind::Semi) && !package) {
      package = std::string(toks[i + 1].text);
      i += 3;
      continue;
    }
    const bool in_message =
        !stack.empty() && ((stack.back().kind == Frame::Kind::Decl && !decls[stack.back().decl].is_enum) ||
                           stack.back().kind == Frame::Kind::Oneof);
    if (!in_message) {
      if (t.is(Tok::Kind::LBrace)) stack.push_back({Frame::Kind::Block, 0, {}});
      else if (t.is(Tok::Kind::RBrace)) pop(t.line);
      ++i;
      continue;
    }
    const Frame top = stack.back();
    ProtoTypeDecl& m = decls[top.decl];
    if (t.is(Tok::Kind::LBrace)) {
      if (pending.size() == 2 && top.kind == Frame::Kind::Decl && pending[0].ident("oneof") &&
          pending[1].is(Tok::Kind::Ident) && pending[1].text.find('.') == std::string_view::npos) {
        stack.push_back({Frame::Kind::Oneof, top.decl, pending[1].text});
      } else {
        stack.push_back({Frame::Kind::Block, 0, {}});
      }
      const bool keep = !pending.empty() && (pending.back().punct(',') || pending.back().punct(':') ||
                                             pending.back().punct('=') || pending.back().punct('['));
      if (!keep) pending.clear();
    } else if (t.is(Tok::Kind::RBrace)) {
      pop(t.line);
    } else if (t.is(Tok::Kind::Semi)) {
      if (!pending.empty()) {
        if (pending[0].ident("reserved")) {
          if (top.kind != Frame::Kind::Oneof) reserved_statement(pending, m);
        } else {
          field_statement(pending, m,
                          top.kind == Frame::Kind::Oneof ? std::optional<std::string_view>(top.oneof) : std::nullopt);
        }
      }
      pending.clear();
    } else {
      pending.push_back(t);
    }
    ++i;
  }
  for (const Frame& f : stack)
    if (f.kind == Frame::Kind::Decl) decls[f.decl].end_line = last_line;
  return {std::move(package), std::move(decls)};
}

SchemaNodes extract_proto_messages(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                   tarv_core::RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  SchemaNodes out;
  auto [package, decls] = parse_proto_types(text, path);
  absl::flat_hash_map<std::string, tarv_core::NodeId> ids;
  for (const ProtoTypeDecl& d : decls) {
    const std::string qualified = package ? fmt::format("{}.{}", *package, d.fullname) : d.fullname;
    const std::string qname = "message:proto:" + qualified;
    if (ids.contains(d.fullname)) continue;
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
    ids.emplace(d.fullname, id);
    tarv_core::Node node{id, repo, tarv_core::Confidence::Strong, {}};
    node.cells.push_back(position_cell(path, d.line, d.end_line));
    tarv_code_domain::cells::Origin origin{
        {"provenance", "contract"}, {"source", "proto"}, {"decl", d.is_enum ? "enum" : "message"}};
    if (package) origin.members.emplace_back("package", *package);
    node.cells.push_back(tarv_code_domain::cells::to_cell(origin));
    if (!d.is_enum) {
      std::vector<std::string> fields;
      for (const ProtoField& f : d.fields) fields.push_back(proto_field_json(f));
      node.cells.push_back(schema_fields_cell("proto", fields, d.reserved, d.truncated));
      ++out.field_cells;
      out.field_total += fields.size();
    }
    out.nodes.push_back(std::move(node));
    tarv_core::NodeId nav_parent = module;
    if (d.parent)
      if (auto p = ids.find(*d.parent); p != ids.end()) {
        out.edges.push_back(tarv_core::Edge{p->second, id, tarv_code_domain::edge_category::DEFINES,
                                            tarv_core::Confidence::Strong, {}});
        nav_parent = p->second;
      }
    out.nav.record(id, d.name, qname, nk::MESSAGE_TYPE, nav_parent);
    if (d.is_enum) ++out.enums;
    else ++out.types;
  }
  return out;
}

}  // namespace tarv_code_extractors::schemas
