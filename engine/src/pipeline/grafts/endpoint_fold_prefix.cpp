// The prefix context: client-builder prefixes and Dart base URLs per project.
#include <algorithm>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/grafts/endpoint_fold.h"

namespace tarv_engine::endpoint_fold {

using tarv_code_domain::FileParse;
using tarv_code_domain::NavFact;
namespace nk = tarv_code_domain::node_kind;

namespace {

Owner owner_of_parse(const FileParse& p, const http_owner::OwnerIndex& idx) {
  auto file = http_owner::module_file(p);
  if (!file) return std::nullopt;
  if (auto o = idx.owner_of(*file)) return std::string(*o);
  return std::nullopt;
}

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The constant table's entries, and for each text that follows a '.' of an
// entry's name the entries so named, in table order: a builder expression
// "config.baseUrl" also reads every "*.config.baseUrl" constant, and the
// table is walked once for all expressions rather than once for each.
struct DottedEntries {
  std::vector<std::pair<std::string, std::string>> entries;
  absl::flat_hash_map<std::string_view, std::vector<size_t>> by_suffix;

  DottedEntries(const DottedEntries&) = delete;  // the views name `entries`
  DottedEntries& operator=(const DottedEntries&) = delete;
  explicit DottedEntries(const ConstTable& consts) : entries(consts.entries()) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string_view name = entries[i].first;
      for (size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
        by_suffix[name.substr(dot + 1)].push_back(i);
      }
    }
  }
};

// A builder's base expression read against the constant table.
std::optional<BuilderPrefix> resolve_builder(const std::string& expr, const ConstTable& consts,
                                             const DottedEntries& dotted) {
  std::vector<std::pair<std::string, std::string>> values;
  for (auto& v : consts.candidates(expr)) values.emplace_back(expr, std::move(v));
  if (auto it = dotted.by_suffix.find(expr); it != dotted.by_suffix.end())
    for (size_t i : it->second) values.push_back(dotted.entries[i]);
  std::set<std::string> paths, keys;
  for (const auto& [name, value] : values) {
    auto path = tarv_code_domain::endpoint::url_split(value).path;
    if (!path) return std::nullopt;
    std::string p = trim_trailing_slashes(*path);
    if (p.empty() || p.find("${") != std::string::npos) return std::nullopt;
    paths.insert(std::move(p));
    if (consts.is_pinned(name)) keys.insert(name);
  }
  if (paths.size() != 1) return std::nullopt;
  return BuilderPrefix{*paths.begin(), expr, {keys.begin(), keys.end()}};
}

// A builder key gets the first prefix recorded for it; a second record
// keeps it only when the two are equal in every field.
void merge_builder(std::map<std::tuple<Owner, std::string, std::string>, std::optional<BuilderPrefix>>& into,
                   std::tuple<Owner, std::string, std::string> key, const std::optional<BuilderPrefix>& value) {
  auto [slot, fresh] = into.try_emplace(std::move(key), value);
  if (!fresh && !(slot->second && value && *slot->second == *value)) slot->second.reset();
}

// The last `::` segment of a qname, the name a call site writes.
std::string last_segment(std::string_view qname) {
  const size_t sep = qname.rfind("::");
  return std::string(sep == std::string_view::npos ? qname : qname.substr(sep + 2));
}

// ---- Dart bases ----

// The text of a Dart string literal with interpolations as placeholders;
// none when the expression is no single literal.
std::optional<std::string> dart_literal(std::string_view e) {
  bool raw = false;
  if (!e.empty() && e.front() == 'r') {
    raw = true;
    e.remove_prefix(1);
  }
  if (e.size() < 2) return std::nullopt;
  const char q = e.front();
  if ((q != '"' && q != '\'') || e.back() != q) return std::nullopt;
  std::string_view body = e.substr(1, e.size() - 2);
  if (body.find(q) != std::string_view::npos) return std::nullopt;
  if (raw) return std::string(body);
  static constexpr std::string_view kHole = "${\u2026}";
  std::string out;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '\\') {
      if (i + 1 < body.size()) out += body[i + 1];
      i += 2;
    } else if (c == '$' && i + 1 < body.size() && body[i + 1] == '{') {
      size_t depth = 0, j = i + 1;
      for (; j < body.size(); ++j) {
        if (body[j] == '{') ++depth;
        if (body[j] == '}' && --depth == 0) break;
      }
      out += kHole;
      i = j < body.size() ? j + 1 : body.size();
    } else if (c == '$' && i + 1 < body.size() &&
               (tarv_core::ascii::is_alpha(body[i + 1]) || body[i + 1] == '_')) {
      size_t j = i + 1;
      while (j < body.size() && (tarv_core::ascii::is_alnum(body[j]) || body[j] == '_')) ++j;
      out += kHole;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

const std::optional<std::string>* find_value(const DartValues& v, std::string_view name) {
  auto it = v.values.find(name);
  return it == v.values.end() ? nullptr : &it->second;
}

Base read_dart_base(std::string_view expr, const DartValues& mine, const DartValues& repo_wide,
                    const ConstTable& consts) {
  const bool literalish =
      !expr.empty() && (expr.front() == '"' || expr.front() == '\'' || expr.front() == 'r') &&
      (expr.back() == '"' || expr.back() == '\'');
  if (literalish) {
    auto text = dart_literal(expr);
    if (!text) return Base{Base::Unresolved{}};
    return base_of_value(*text, {});
  }
  std::vector<std::string_view> names{expr};
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = expr.find('.', start);
    parts.push_back(expr.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string last_two;
  if (parts.size() >= 3) {
    last_two = fmt::format("{}.{}", parts[parts.size() - 2], parts.back());
    names.push_back(last_two);
  }
  for (const DartValues* table : {&mine, &repo_wide})
    for (std::string_view n : names)
      if (const auto* v = find_value(*table, n)) return *v ? base_of_value(**v, {}) : Base{Base::Unresolved{}};
  if (auto value = consts.resolve_expr_strict(expr)) {
    auto pinned = consts.pinned_keys_in(fmt::format("${{{}}}", expr));
    return base_of_value(*value, std::move(pinned));
  }
  if (expr.size() >= 8 && expr.ends_with(".baseUrl")) return Base{Base::Inherited{}};
  return Base{Base::Unresolved{}};
}

struct Site {
  std::string file;
  uint32_t line;
  std::string expr;
  friend auto operator<=>(const Site&, const Site&) = default;
};

void dart_bases(PrefixContext& ctx, std::span<FileParse* const> parses, const ConstTable& consts) {
  std::map<Owner, std::vector<Site>> sites;
  std::map<Owner, DartValues> values;
  DartValues repo_wide;
  for (const FileParse* p : parses) {
    bool any = false;
    for (const auto& [id, facts] : p->nav.facts)
      for (const auto& f : facts)
        any = any || std::holds_alternative<NavFact::ClientBase>(f.v) || std::holds_alternative<NavFact::ValueLiteral>(f.v);
    if (!any) continue;
    auto file = http_owner::module_file(*p);
    if (!file || !file->ends_with(".dart")) continue;
    Owner owner;
    if (auto o = ctx.owner_index.owner_of(*file)) owner = std::string(*o);
    // The fact table is a hash map: visit its nodes in id order so that
    // conflicting values settle the same way on every run.
    std::vector<tarv_core::NodeId> ids;
    for (const auto& [id, facts] : p->nav.facts) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (tarv_core::NodeId id : ids) {
      for (const auto& f : p->nav.facts.at(id)) {
        if (const auto* cb = std::get_if<NavFact::ClientBase>(&f.v)) {
          if (cb->via == "dio") sites[owner].push_back(Site{*file, cb->line, cb->expr});
        } else if (const auto* vl = std::get_if<NavFact::ValueLiteral>(&f.v)) {
          values[owner].insert(vl->name, vl->value);
          repo_wide.insert(vl->name, vl->value);
        }
      }
    }
  }
  const DartValues none;
  for (auto& [owner, list] : sites) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> paths;  // path -> (expr, pinned)
    std::optional<std::string> unresolved;
    auto mine = values.find(owner);
    for (const Site& s : list) {
      Base b = read_dart_base(tarv_core::unicode::trim(s.expr), mine == values.end() ? none : mine->second,
                              repo_wide, consts);
      if (auto* p = std::get_if<Base::Path>(&b.v)) {
        paths.try_emplace(p->path, s.expr, std::move(p->pinned));
      } else if (std::holds_alternative<Base::Unresolved>(b.v) && !unresolved) {
        unresolved = s.expr;
      }
    }
    const std::string key = owner ? *owner : ".";
    if (unresolved) {
      ctx.unprefixed[key] = "unresolved base " + *unresolved;
    } else if (paths.size() >= 2) {
      std::vector<std::string> ps;
      for (const auto& [p, _] : paths) ps.push_back(p);
      ctx.unprefixed[key] = fmt::format("bases disagree on {}", fmt::join(ps, ","));
    } else if (paths.size() == 1) {
      auto& [path, rest] = *paths.begin();
      ctx.dart_prefixes[owner] = BuilderPrefix{path, rest.first, rest.second};
    }
  }
}

}  // namespace

Base base_of_value(std::string_view value, std::vector<std::string> pinned) {
  if (value.find("://") == std::string_view::npos && !value.starts_with('/')) return Base{Base::Unresolved{}};
  auto path = tarv_code_domain::endpoint::url_split(value).path;
  if (!path) return Base{Base::Unresolved{}};
  std::string p = trim_trailing_slashes(*path);
  if (p.empty()) return Base{Base::Root{}};
  if (p.find("${") != std::string::npos) return Base{Base::Unresolved{}};
  return Base{Base::Path{std::move(p), std::move(pinned)}};
}

void DartValues::insert(std::string_view name, std::string_view value) {
  auto it = values.find(name);
  if (it == values.end()) {
    values.emplace(std::string(name), std::string(value));
  } else if (!it->second || *it->second != value) {
    it->second.reset();
  }
}

std::optional<std::pair<std::string, std::string>> builder_name(const tarv_code_domain::CodeNav& nav,
                                                                tarv_core::NodeId id) {
  auto k = nav.node_kinds.find(id);
  if (k == nav.node_kinds.end() || k->second != nk::METHOD) return std::nullopt;
  auto q = nav.node_qnames.find(id);
  auto parent = nav.parents.find(id);
  if (q == nav.node_qnames.end() || parent == nav.parents.end()) return std::nullopt;
  auto pk = nav.node_kinds.find(parent->second);
  if (pk != nav.node_kinds.end() && pk->second == nk::MODULE) return std::nullopt;
  auto pq = nav.node_qnames.find(parent->second);
  if (pq == nav.node_qnames.end()) return std::nullopt;
  return std::pair{std::string(pq.text()), std::string(q.text())};
}

const std::optional<BuilderPrefix>* PrefixContext::lookup(const Owner& owner, const std::string& type,
                                                          const std::string& method) const {
  auto it = builder_prefixes.find(std::tuple{owner, type, method});
  return it == builder_prefixes.end() ? nullptr : &it->second;
}

const std::optional<BuilderPrefix>* PrefixContext::lookup_names(const Owner& owner, const std::string& type,
                                                                const std::string& method) const {
  auto it = builder_names.find(std::tuple{owner, type, method});
  return it == builder_names.end() ? nullptr : &it->second;
}

PrefixContext PrefixContext::build(std::span<FileParse* const> parses, const ConstTable& consts,
                                   std::span<const tarv_code_domain::project_roots::ProjectRoot> roots) {
  PrefixContext ctx;
  ctx.owner_index = http_owner::OwnerIndex::from_roots(roots);
  dart_bases(ctx, parses, consts);

  std::map<std::string, std::optional<BuilderPrefix>> resolved;
  std::optional<DottedEntries> dotted;  // made for the first expression
  for (const FileParse* p : parses) {
    std::vector<std::pair<tarv_core::NodeId, std::string>> builders;
    for (const auto& [id, facts] : p->nav.facts)
      for (const auto& f : facts)
        if (const auto* rn = std::get_if<NavFact::RefName>(&f.v)) builders.emplace_back(id, rn->name);
    if (builders.empty()) continue;
    std::sort(builders.begin(), builders.end());
    const Owner owner = owner_of_parse(*p, ctx.owner_index);
    for (const auto& [id, expr] : builders) {
      auto name = builder_name(p->nav, id);
      if (!name) continue;
      auto r = resolved.find(expr);
      if (r == resolved.end()) {
        if (!dotted) dotted.emplace(consts);
        r = resolved.emplace(expr, resolve_builder(expr, consts, *dotted)).first;
      }
      merge_builder(ctx.builder_prefixes, std::tuple{owner, name->first, name->second}, r->second);
      merge_builder(ctx.builder_names, std::tuple{owner, last_segment(name->first), last_segment(name->second)},
                    r->second);
    }
  }
  if (!ctx.builder_prefixes.empty()) {
    std::set<std::pair<std::string, std::string>> pairs, names;
    for (const auto& [key, _] : ctx.builder_prefixes) pairs.emplace(std::get<1>(key), std::get<2>(key));
    for (const auto& [key, _] : ctx.builder_names) names.emplace(std::get<1>(key), std::get<2>(key));
    for (const FileParse* p : parses) {
      std::optional<Owner> owner;
      for (const auto& [id, kind] : p->nav.node_kinds) {
        if (kind != nk::METHOD) continue;
        auto name = builder_name(p->nav, id);
        if (!name) continue;
        std::pair<std::string, std::string> written{last_segment(name->first), last_segment(name->second)};
        const bool by_qname = pairs.contains(*name), by_name = names.contains(written);
        if (!by_qname && !by_name) continue;
        if (!owner) owner = owner_of_parse(*p, ctx.owner_index);
        if (by_qname) ctx.builder_owners[*name].insert(*owner);
        if (by_name) ctx.builder_name_owners[std::move(written)].insert(*owner);
      }
    }
  }
  return ctx;
}

}  // namespace tarv_engine::endpoint_fold
