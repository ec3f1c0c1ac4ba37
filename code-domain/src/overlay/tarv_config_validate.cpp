// The validation pass over a freshly read overlay: the version gate, then
// every section in a fixed order. Each entry either passes every check of
// its section unchanged or is dropped with the fault of the first check it
// fails; only survivors register names, paths and ids, so a dropped entry
// never makes a later one a duplicate.
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/rel_path.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::tarv_config {

using tarv_core::unicode::char_count;
using tarv_core::unicode::contains_white_space;
using tarv_core::unicode::is_blank;
namespace text = tarv_core::unicode;

namespace {

// Control characters in the sense of names and ids: below U+0020, and
// U+007F to U+009F.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = text::decode(s, i);
    if (d.ok && (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F))) return true;
    i += d.len;
  }
  return false;
}

}  // namespace

Fault check_skip_pattern(std::string_view pattern) {
  if (is_blank(pattern)) return "empty pattern";
  glob::Gitignore g;
  if (auto err = g.add_line(pattern)) return "not a valid gitignore pattern: " + *err;
  return std::nullopt;
}

Fault check_id(std::string_view id) {
  size_t n = char_count(id);
  if (n < 1 || n > 128 || has_control(id))
    return fmt::format("id {} must be 1..={} chars with no control chars", text::quoted(id), 128);
  return std::nullopt;
}

Fault check_model_name(std::string_view name) {
  if (char_count(name) > 118 || is_blank(name) || has_control(name))
    return fmt::format("name {} must be 1..={} chars with no control chars", text::quoted(name), 118);
  return std::nullopt;
}

bool is_constant_key(std::string_view key) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (key.empty() || !letter(key[0])) return false;
  for (char c : key.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  return true;
}

namespace {

// The `version` line: the first line, before any table header, that reads
// `version` then `=` after optional white space. Comments and quoted keys
// never qualify.
std::optional<uint32_t> version_line(std::string_view text) {
  uint32_t line = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view l = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++line;
    if (l.ends_with('\r')) l.remove_suffix(1);
    l = text::trim_start(l);
    if (!l.empty()) {
      if (l[0] == '[') return std::nullopt;
      if (l.starts_with("version") && text::trim_start(l.substr(7)).starts_with('=')) return line;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

class Pass {
 public:
  explicit Pass(const LoadedConfig& lc) : lc_(lc) {}
  std::vector<std::string> problems;

  void at(size_t start, const std::string& inner) {
    problems.push_back(fmt::format("{}:{}: {}", kOverlayFile, lc_.line_of(start), inner));
  }

  // Keeps the stanzas for which `check` finds no fault, in order.
  template <class T, class Check>
  void stanzas(std::string_view section, std::vector<WithSpan<T>>& list, Check check) {
    std::vector<WithSpan<T>> keep;
    keep.reserve(list.size());
    for (WithSpan<T>& s : list) {
      if (Fault f = check(s.value)) at(s.start, fmt::format("[[{}]] {} (stanza dropped)", section, *f));
      else keep.push_back(std::move(s));
    }
    list = std::move(keep);
  }

  void walk(std::string_view which, std::vector<std::string>& patterns) {
    std::vector<std::string> keep;
    for (std::string& p : patterns) {
      if (Fault f = check_skip_pattern(p))
        problems.push_back(fmt::format("{}: [walk] {} {}: {} (pattern dropped)", kOverlayFile, which, text::quoted(p), *f));
      else keep.push_back(std::move(p));
    }
    patterns = std::move(keep);
  }

  void projects(std::vector<WithSpan<ProjectDecl>>& list) {
    std::set<std::string, std::less<>> paths;
    stanzas("project", list, [&](const ProjectDecl& p) -> Fault {
      std::string_view r = p.rel_path();
      if (r.empty() || r == ".") return fmt::format("path {} names the repo root", text::quoted(p.path));
      if (!tarv_core::rel_path::is_confined(r)) return fmt::format("path {} leaves the repo", text::quoted(p.path));
      if (p.label && is_blank(*p.label)) return "label is empty";
      if (paths.contains(r)) return fmt::format("duplicate path {}", text::quoted(r));
      paths.emplace(r);
      return std::nullopt;
    });
  }

  void entrypoints(std::vector<WithSpan<std::string>>& qnames) {
    std::vector<WithSpan<std::string>> keep;
    for (WithSpan<std::string>& q : qnames) {
      const std::string& v = q.value;
      Fault f;
      if (v.empty() || contains_white_space(v)) {
        f = fmt::format("qname {} must be non-empty with no whitespace", text::quoted(v));
      } else {
        std::string_view body = v;
        bool ok;
        if (body.size() >= 3 && body.ends_with("::*")) {
          body.remove_suffix(3);
          ok = !body.empty() && body.find('*') == std::string_view::npos;
        } else {
          ok = body.find('*') == std::string_view::npos;
        }
        if (!ok) f = fmt::format("qname {} must be exact or end in `<prefix>::*`", text::quoted(v));
      }
      if (f) at(q.start, fmt::format("[entrypoints] {} (pattern dropped)", *f));
      else keep.push_back(std::move(q));
    }
    qnames = std::move(keep);
  }

  void constants(std::map<std::string, WithSpan<std::string>>& c) {
    for (auto it = c.begin(); it != c.end();) {
      if (is_constant_key(it->first)) {
        ++it;
        continue;
      }
      at(it->second.start,
         fmt::format("[constants] key {} must match [A-Za-z_][A-Za-z0-9_.]* (dropped)", text::quoted(it->first)));
      it = c.erase(it);
    }
  }

  void route_prefixes(std::vector<WithSpan<RoutePrefixDecl>>& list) {
    stanzas("route_prefix", list, [](const RoutePrefixDecl& r) -> Fault {
      if (r.prefix.empty() || r.prefix[0] != '/' || contains_white_space(r.prefix))
        return fmt::format("prefix {} must start with '/' and contain no whitespace", text::quoted(r.prefix));
      return std::nullopt;
    });
  }

  void wrappers(std::vector<WithSpan<WrapperDecl>>& list) { stanzas("wrapper", list, check_wrapper); }

  static Fault check_wrapper(const WrapperDecl& w) {
    if (w.call.empty() || contains_white_space(w.call) || w.call.find_first_of("()") != std::string::npos)
      return fmt::format("call {} must be a bare callee name (no whitespace or parens)", text::quoted(w.call));
    const bool http = w.kind == "http";
    const bool queue = w.kind == "queue_producer" || w.kind == "queue_consumer";
    const bool data = w.kind == "data_entity";
    if (!http && !queue && !data)
      return fmt::format("kind {} is not one of http | queue_producer | queue_consumer | data_entity", text::quoted(w.kind));
    const std::pair<std::string_view, const std::optional<size_t>*> positions[] = {
        {"method_arg", &w.method_arg}, {"path_arg", &w.path_arg}, {"topic_arg", &w.topic_arg}, {"name_arg", &w.name_arg}};
    for (const auto& [name, value] : positions)
      if (*value && **value > 8) return fmt::format("{} must be <= {}", name, 8);
    for (const std::string& lang : w.languages) {
      bool ok = !lang.empty() && lang[0] >= 'a' && lang[0] <= 'z';
      for (char c : lang)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
      if (!ok) return fmt::format("language {} is not an engine language name", text::quoted(lang));
    }
    if (w.method) {
      std::string upper = *w.method;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      static constexpr std::string_view kVerbs[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
      bool ok = false;
      for (std::string_view v : kVerbs) ok = ok || upper == v;
      if (!ok)
        return fmt::format("method {} is not one of GET | POST | PUT | PATCH | DELETE | HEAD | OPTIONS", text::quoted(*w.method));
    }
    if (data) {
      if (w.receiver) return "receiver = true requires kind http";
      if (w.path_arg || w.method_arg || w.topic_arg || w.method || w.broker)
        return "kind data_entity takes no method / method_arg / path_arg / topic_arg / broker";
      if (!w.name_arg) return "kind data_entity needs name_arg";
      if (!w.entity_flavor()) return fmt::format("flavor {} is not one of sql | nosql | graph", text::quoted(*w.flavor));
      return std::nullopt;
    }
    if (w.name_arg || w.flavor)
      return fmt::format("kind {} takes no flavor / name_arg (those are kind data_entity's)", w.kind);
    if (queue) {
      if (w.receiver) return "receiver = true requires kind http";
      if (w.path_arg || w.method_arg || w.method) return fmt::format("kind {} takes no method / method_arg / path_arg", w.kind);
      if (!w.topic_arg) return fmt::format("kind {} needs topic_arg", w.kind);
      return std::nullopt;
    }
    if (w.topic_arg || w.broker) return "kind http takes no topic_arg / broker";
    if (w.receiver) {
      if (w.method_arg || w.method) return "receiver = true takes no method / method_arg (the member verb is the method)";
      return std::nullopt;
    }
    if (!w.path_arg) return "kind http needs path_arg (or receiver = true)";
    if (w.method.has_value() == w.method_arg.has_value()) return "kind http needs exactly one of method / method_arg";
    return std::nullopt;
  }

  void edges(std::vector<WithSpan<EdgeDecl>>& list) {
    stanzas("edge", list, [](const EdgeDecl& e) -> Fault {
      if (is_blank(e.from) || is_blank(e.to)) return "from and to must be non-empty qnames";
      auto id = e.category_id();
      if (!id) return fmt::format("category {} is not an edge category name", text::quoted(e.category));
      if (*id == edge_category::DEFINES || *id == edge_category::CONTAINS || *id == edge_category::CO_CHANGES)
        return fmt::format(
            "category {} is not declarable (DEFINES / CONTAINS are structural, CO_CHANGES is history-owned)",
            text::quoted(e.category));
      return std::nullopt;
    });
  }

  void components(std::vector<WithSpan<ComponentDecl>>& list) {
    std::set<std::string, std::less<>> names;
    std::map<std::string, std::string, std::less<>> claimed;  // normalised path -> component
    stanzas("component", list, [&](const ComponentDecl& c) -> Fault {
      if (Fault f = check_model_name(c.name)) return f;
      if (names.contains(c.name)) return fmt::format("duplicate name {}", text::quoted(c.name));
      if (c.paths.empty()) return "paths must name at least one path or project label";
      std::vector<std::string_view> rel = c.rel_paths();
      std::set<std::string_view> mine;
      for (size_t i = 0; i < rel.size(); ++i) {
        if (is_blank(c.paths[i])) return "a path is empty (use \".\" for the repo root)";
        if (!tarv_core::rel_path::is_confined(rel[i])) return fmt::format("path {} leaves the repo", text::quoted(c.paths[i]));
        if (auto it = claimed.find(rel[i]); it != claimed.end())
          return fmt::format("path {} is already claimed by component {}", text::quoted(rel[i]), text::quoted(it->second));
        if (!mine.insert(rel[i]).second) return fmt::format("path {} is listed twice", text::quoted(rel[i]));
      }
      names.insert(c.name);
      for (std::string_view r : mine) claimed.emplace(std::string(r), c.name);
      return std::nullopt;
    });
    for (const auto& c : list) declared_.insert(c.value.name);
  }

  void layers(std::vector<WithSpan<LayerDecl>>& list) {
    std::set<std::string, std::less<>> names;
    std::map<std::string, std::string, std::less<>> assigned;  // component -> layer
    stanzas("layer", list, [&](const LayerDecl& l) -> Fault {
      if (Fault f = check_model_name(l.name)) return f;
      if (names.contains(l.name)) return fmt::format("duplicate name {}", text::quoted(l.name));
      if (l.components.empty()) return "components must name at least one [[component]]";
      std::set<std::string_view> mine;
      for (const std::string& c : l.components) {
        if (!declared_.contains(c)) return fmt::format("component {} is not a declared [[component]]", text::quoted(c));
        if (auto it = assigned.find(c); it != assigned.end())
          return fmt::format("component {} is already in layer {}", text::quoted(c), text::quoted(it->second));
        if (!mine.insert(c).second) return fmt::format("component {} is listed twice", text::quoted(c));
      }
      names.insert(l.name);
      for (std::string_view c : mine) assigned.emplace(std::string(c), l.name);
      return std::nullopt;
    });
  }

  void constraints(std::vector<WithSpan<ConstraintDecl>>& list) {
    std::set<std::string, std::less<>> ids;
    stanzas("constraint", list, [&](const ConstraintDecl& c) -> Fault {
      if (Fault f = check_id(c.id)) return f;
      for (std::string_view reserved : {std::string_view("component:"), std::string_view("layer:")})
        if (c.id.starts_with(reserved))
          return fmt::format("id {} uses the reserved {} prefix", text::quoted(c.id), text::quoted(reserved));
      if (Fault f = constraint_kind(c)) return f;
      for (const std::string& cat : c.categories)
        if (!edge_category::category_id(cat)) return fmt::format("category {} is not an edge category name", text::quoted(cat));
      if (ids.contains(c.id)) return fmt::format("duplicate id {}", text::quoted(c.id));
      ids.insert(c.id);
      return std::nullopt;
    });
  }

  Fault constraint_kind(const ConstraintDecl& c) const {
    if (c.kind == "allow") {
      if (!c.from || !c.to) return "kind allow needs `from` and `to` (component names)";
      for (const std::string* end : {&*c.from, &*c.to})
        if (!declared_.contains(*end))
          return fmt::format("kind allow names {}, which is not a declared [[component]]", text::quoted(*end));
      if (*c.from == *c.to) return fmt::format("kind allow from {} to itself: a component always uses itself", text::quoted(*c.from));
      if (c.scope) return "kind allow takes no `scope` (from / to are component names)";
      return std::nullopt;
    }
    if (c.kind == "forbid_edge") {
      if (!c.from || !c.to || is_blank(*c.from) || is_blank(*c.to)) return "kind forbid_edge needs `from` and `to`";
      return std::nullopt;
    }
    if (c.kind == "invariant") {
      if (!c.text || is_blank(*c.text)) return "kind invariant needs `text`";
      return std::nullopt;
    }
    if (c.kind == "no_cycle") return std::nullopt;
    if (c.kind == "layer" || c.kind == "component")
      return fmt::format("kind {} is declared through [[{}]], not [[constraint]]", text::quoted(c.kind), c.kind);
    return fmt::format("kind {} is not one of forbid_edge | no_cycle | invariant | allow", text::quoted(c.kind));
  }

  void decisions(std::vector<WithSpan<DecisionDecl>>& list) {
    std::set<std::string, std::less<>> ids;
    stanzas("decision", list, [&](const DecisionDecl& d) -> Fault {
      if (Fault f = check_id(d.id)) return f;
      if ((!d.title || is_blank(*d.title)) && (!d.text || is_blank(*d.text))) return "needs `title` or `text`";
      if (ids.contains(d.id)) return fmt::format("duplicate id {}", text::quoted(d.id));
      ids.insert(d.id);
      return std::nullopt;
    });
  }

  void notes(std::vector<WithSpan<NoteDecl>>& list) {
    std::set<std::string, std::less<>> ids;
    stanzas("note", list, [&](const NoteDecl& n) -> Fault {
      if (is_blank(n.anchor)) return "anchor must be a non-empty qname";
      size_t chars = char_count(n.text);
      if (chars > 4096 || is_blank(n.text)) return fmt::format("text must be 1..={} chars (got {})", 4096, chars);
      if (n.id) {
        if (n.id->starts_with("note#")) return fmt::format("id {} uses the reserved {} prefix", text::quoted(*n.id), text::quoted("note#"));
        if (Fault f = check_id(*n.id)) return f;
        if (ids.contains(*n.id)) return fmt::format("duplicate id {}", text::quoted(*n.id));
        ids.insert(*n.id);
      }
      return std::nullopt;
    });
  }

 private:
  const LoadedConfig& lc_;
  std::set<std::string, std::less<>> declared_;  // components that survived
};

}  // namespace

void LoadedConfig::validate(std::string_view text) {
  TarvConfig c = std::exchange(config, TarvConfig{});

  if (c.version != 1) {
    std::string problem = c.version == 0
                              ? std::string("`version = 1` is missing; the whole file is ignored")
                              : fmt::format("version = {} is not supported (this tarv reads version 1); the whole file is ignored",
                                            c.version);
    if (auto line = version_line(text)) errors.push_back(fmt::format("{}:{}: {}", kOverlayFile, *line, problem));
    else errors.push_back(fmt::format("{}: {}", kOverlayFile, problem));
    return;
  }

  Pass pass(*this);
  pass.walk("skip", c.walk.skip);
  pass.walk("tests", c.walk.tests);
  pass.projects(c.project);
  pass.entrypoints(c.entrypoints.qnames);
  pass.constants(c.constants);
  pass.route_prefixes(c.route_prefix);
  pass.wrappers(c.wrapper);
  pass.edges(c.edge);
  pass.components(c.component);
  pass.layers(c.layer);
  pass.constraints(c.constraint);
  pass.decisions(c.decision);
  pass.notes(c.note);

  config = std::move(c);
  for (std::string& p : pass.problems) errors.push_back(std::move(p));
}

}  // namespace tarv_code_domain::tarv_config
