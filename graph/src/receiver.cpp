#include "graph/src/receiver.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "code-domain/src/cells/position.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/split.h"
#include "graph/src/jvm_calls.h"
#include "graph/src/position.h"
#include "graph/src/refs.h"

namespace tarv_graph::calls {

using tarv_code_domain::CallQualifier;

namespace {

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
using tarv_core::ascii::trim_c_space;

bool ident_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string join_counts(const std::map<std::string, uint64_t>& m) {
  std::string out;
  for (const auto& [k, v] : m) {
    if (!out.empty()) out += ',';
    out += fmt::format("{}:{}", k, v);
  }
  return out;
}

}  // namespace

std::optional<size_t> balanced_end(std::string_view text, size_t start, char open, char close) {
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth < 2) return i + 1;
      --depth;
    }
  }
  return std::nullopt;
}

namespace {

// Reads a qualified name from `i` on (segments joined by "::", "." or "\\"),
// leaving `i` after it: its last segment, none for an empty segment or a
// trailing separator.
std::optional<std::string_view> qualified_last(std::string_view t, size_t& i) {
  std::string_view last;
  while (true) {
    size_t s = i;
    while (i < t.size() && ident_char(t[i])) ++i;
    if (i == s) return std::nullopt;
    last = t.substr(s, i - s);
    size_t sep = 0;
    if (t.compare(i, 2, "::") == 0) sep = 2;
    else if (i < t.size() && (t[i] == '.' || t[i] == '\\')) sep = 1;
    if (sep == 0) return last;
    if (i + sep >= t.size()) return std::nullopt;
    i += sep;
  }
}

}  // namespace

std::optional<std::string_view> constructed_type(std::string_view receiver) {
  // Most receivers are plain names, told apart by their first byte.
  if (!receiver.empty() && receiver.front() != 'n' && receiver.front() != '(' &&
      !tarv_core::ascii::is_c_space(receiver.front()))
    return std::nullopt;
  std::string_view t = trim_c_space(receiver);
  if (t.empty()) return std::nullopt;
  bool parenthesised = false;
  if (t.front() == '(') {
    if (t.size() == 1) return std::nullopt;
    if (t.back() == ')') {
      t = trim_c_space(t.substr(1, t.size() - 2));
      parenthesised = true;
    }
  }
  if (t.size() < 3 || !t.starts_with("new") || t.size() < 4 || !ws(t[3])) return std::nullopt;
  size_t i = 3;
  while (i < t.size() && ws(t[i])) ++i;
  if (t.compare(i, 1, "\\") == 0) i += 1;
  else if (t.compare(i, 2, "::") == 0) i += 2;
  auto name = qualified_last(t, i);
  if (!name) return std::nullopt;
  std::string_view last = *name;
  while (i < t.size() && ws(t[i])) ++i;
  if (i == t.size()) return parenthesised ? std::optional(last) : std::nullopt;
  if (t[i] == '<') {
    auto end = balanced_end(t, i, '<', '>');
    if (!end) return std::nullopt;
    i = *end;
    while (i < t.size() && ws(t[i])) ++i;
    if (i == t.size()) return std::nullopt;
  }
  if (t[i] != '(') return std::nullopt;
  auto end = balanced_end(t, i, '(', ')');
  if (!end || *end != t.size()) return std::nullopt;
  return last;
}

std::optional<std::string_view> called_name(std::string_view receiver) {
  if (!receiver.empty() && receiver.back() != ')' && !tarv_core::ascii::is_c_space(receiver.back()))
    return std::nullopt;
  std::string_view t = trim_c_space(receiver);
  // Only a receiver ending in the bracket that closes its call is one.
  if (t.empty() || t.back() != ')') return std::nullopt;
  size_t i = 0;
  auto last = qualified_last(t, i);
  if (!last || i == t.size() || t[i] != '(') return std::nullopt;
  auto end = balanced_end(t, i, '(', ')');
  if (!end || *end != t.size()) return std::nullopt;
  return last;
}

namespace {

// The lookups below answer with the recorded text itself, so that binding a
// call copies no string; the public forms copy it out. Binding passes
// `recent`, at the site's caller, which keeps the caller's tables for its
// next site.
const tarv_code_domain::TextMap* locals_of(const RepoGraph& graph, NodeId scope) {
  auto s = graph.nav.local_types.find(scope);
  return s == graph.nav.local_types.end() ? nullptr : &s->second;
}

// The table `find` gives, looked up once per caller when `kept` keeps it.
template <typename Find>
const tarv_code_domain::TextMap* table(BareFieldGate::Recent::Table* kept, const Find& find) {
  if (!kept) return find();
  if (!kept->known) {
    kept->map = find();
    kept->known = true;
  }
  return kept->map;
}

std::optional<std::string_view> local_type_text(const RepoGraph& graph, NodeId scope, std::string_view name,
                                                BareFieldGate::Recent* recent = nullptr) {
  const tarv_code_domain::TextMap* locals =
      table(recent ? &recent->locals : nullptr, [&] { return locals_of(graph, scope); });
  return locals ? locals->find_text(name) : std::nullopt;
}

// The field types of the class or struct enclosing `node`, if it has any.
const tarv_code_domain::TextMap* enclosing_fields(const RepoGraph& graph, NodeId node) {
  auto cls = enclosing_class_or_struct(graph.nav, node);
  if (!cls) return nullptr;
  auto f = graph.nav.field_types.find(*cls);
  if (f == graph.nav.field_types.end()) return nullptr;
  return &f->second;
}

std::optional<std::string_view> field_type_text(const RepoGraph& graph, NodeId node, std::string_view field,
                                                BareFieldGate::Recent* recent = nullptr) {
  const tarv_code_domain::TextMap* fields =
      table(recent ? &recent->fields : nullptr, [&] { return enclosing_fields(graph, node); });
  if (!fields) return std::nullopt;
  auto v = fields->find(field);
  if (v == fields->end() || v->second.empty()) return std::nullopt;
  return v->second;
}

std::optional<std::string> copy_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::optional<std::string> local_type(const RepoGraph& graph, NodeId scope, std::string_view name) {
  return copy_of(local_type_text(graph, scope, name));
}

std::optional<std::string> field_type(const RepoGraph& graph, NodeId node, std::string_view field) {
  return copy_of(field_type_text(graph, node, field));
}

std::optional<NodeId> type_method(const RepoGraph& graph, NodeId type, std::string_view name) {
  const auto& sym = graph.symbols;
  if (auto tm = sym.type_members.find(type); tm != sym.type_members.end()) {
    if (auto m = tm->second.find(types::key(name)); m != tm->second.end()) return m->second;
  }
  if (auto im = sym.interface_members.find(type); im != sym.interface_members.end()) {
    if (auto m = im->second.find(types::key(name)); m != im->second.end()) return m->second;
  }
  return std::nullopt;
}

std::optional<NodeId> receiver_member(const RepoGraph& graph, NodeId type, std::string_view name) {
  auto method = type_method(graph, type, name);
  if (method && extended_type(graph, *method)) return std::nullopt;
  return method;
}

namespace {

std::optional<std::string_view> local_path(const RepoGraph& graph, NodeId from, std::string_view t,
                                           BareFieldGate::Recent* recent) {
  if (auto local = local_type_text(graph, from, t, recent)) {
    if (local->empty()) return std::nullopt;
    if (local->starts_with("self.")) return field_type_text(graph, from, local->substr(5), recent);
    return local;
  }
  return field_type_text(graph, from, t, recent);
}

std::optional<std::string_view> receiver_type_text_of(const RepoGraph& graph, const tarv_code_domain::CallSite& site,
                                                      BareFieldGate::Recent* recent) {
  if (const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v)) {
    std::string_view t = c->receiver;
    bool field_mode = false;
    if (t.size() >= 5 && (t.starts_with("this.") || t.starts_with("self."))) {
      t.remove_prefix(5);
      field_mode = true;
    }
    if (t.empty() || t.find_first_of("()[].!? \t\n") != std::string_view::npos) return std::nullopt;
    if (field_mode) return field_type_text(graph, site.from, t, recent);
    return local_path(graph, site.from, t, recent);
  }
  if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
    return local_path(graph, site.from, a->base, recent);
  }
  return std::nullopt;
}

// The text depends on the caller and the receiver alone: a caller's sites
// mostly call on the same receiver, whose answer `recent` keeps.
std::optional<std::string_view> receiver_type_text(const RepoGraph& graph, const tarv_code_domain::CallSite& site,
                                                   BareFieldGate::Recent* recent = nullptr) {
  if (!recent) return receiver_type_text_of(graph, site, nullptr);
  std::string_view receiver;
  bool complex = false;
  if (const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v)) {
    receiver = c->receiver;
    complex = true;
  } else if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
    receiver = a->base;
  } else {
    return std::nullopt;
  }
  if (recent->receiver_known && recent->receiver_complex == complex && recent->receiver == receiver)
    return recent->receiver_text;
  const std::optional<std::string_view> text = receiver_type_text_of(graph, site, recent);
  recent->receiver_known = true;
  recent->receiver_complex = complex;
  recent->receiver = receiver;
  recent->receiver_text = text;
  return text;
}

}  // namespace

std::optional<std::string> receiver_type(const RepoGraph& graph, const tarv_code_domain::CallSite& site) {
  return copy_of(receiver_type_text(graph, site));
}

// Node id -> its place in the node list, for reading a caller's file. It is
// built over every node of a language's graph and lives through binding,
// when a build holds the most, for the few callers asked about: so it is one
// flat array of eight-byte slots (open addressing, linear probing), each the
// node's place and the low half of its id, and a slot whose half matches is
// checked against the node itself. Ids are hashes already: one multiply of
// the id gives its first slot. Node lists stay far below 2^32 nodes.
class BareFieldGate::NodeIndex {
 public:
  // Builds the table over `nodes` on the first call, from whichever thread
  // makes it; a later duplicate id takes the place of an earlier one.
  void build(const std::vector<tarv_core::Node>& nodes) {
    std::call_once(built_, [&] {
      size_t capacity = 16;
      int bits = 4;
      while (capacity < nodes.size() + nodes.size() / 3) {
        capacity *= 2;
        ++bits;
      }
      slots_.assign(capacity, Slot{});
      mask_ = capacity - 1;
      shift_ = 64 - bits;
      for (size_t i = 0; i < nodes.size(); ++i) slot(nodes, nodes[i].id).place = static_cast<uint32_t>(i);
    });
  }
  // The place of `id`, built over `nodes` when not yet built; none when
  // it is not there.
  std::optional<size_t> find(const std::vector<tarv_core::Node>& nodes, NodeId id) {
    build(nodes);
    const uint32_t low = static_cast<uint32_t>(id.value);
    for (size_t i = start(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.place == kEmpty) return std::nullopt;
      if (s.low == low && nodes[s.place].id == id) return s.place;
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t low = 0;
    uint32_t place = kEmpty;
  };
  size_t start(NodeId id) const { return static_cast<size_t>((id.value * 0x9E3779B97F4A7C15ull) >> shift_); }
  // The slot holding `id`, claimed for it when it has none.
  Slot& slot(const std::vector<tarv_core::Node>& nodes, NodeId id) {
    const uint32_t low = static_cast<uint32_t>(id.value);
    for (size_t i = start(id);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.place == kEmpty) {
        s.low = low;
        return s;
      }
      if (s.low == low && nodes[s.place].id == id) return s;
    }
  }

  std::once_flag built_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 60;
};

BareFieldGate::BareFieldGate() : index_(std::make_shared<NodeIndex>()) {}

void BareFieldGate::index(const std::vector<tarv_core::Node>& nodes) { index_->build(nodes); }

const tarv_core::Node* BareFieldGate::record(const std::vector<tarv_core::Node>& nodes, NodeId node) {
  const std::optional<size_t> at = index_->find(nodes, node);
  return at ? &nodes[*at] : nullptr;
}

void BareFieldGate::add(const BareFieldGate& other) {
  for (const auto& [e, n] : other.skipped_) skipped_[e] += n;
}

void ConstructedReceivers::add(const ConstructedReceivers& other) {
  bound += other.bound;
  unbound += other.unbound;
  for (const auto& [e, n] : other.by_ext) by_ext[e] += n;
}

const std::optional<std::string>& BareFieldGate::ext(const std::vector<tarv_core::Node>& nodes, NodeId node) {
  Recent& r = recent_;
  if (r.ext_known && r.ext_of == node) return r.ext;
  r.ext_known = true;
  r.ext_of = node;
  r.ext.reset();
  const std::optional<size_t> at = index_->find(nodes, node);
  if (!at) return r.ext;
  // Read in place: a caller's file is wanted only for its extension.
  thread_local std::string scratch;
  auto file = tarv_code_domain::cells::compact_position_file_view(nodes[*at].cells, scratch);
  if (!file) return r.ext;
  auto e = tarv_graph::file_ext(*file);
  if (!e) return r.ext;
  r.ext = tarv_core::ascii::lower(*e);
  return r.ext;
}

bool BareFieldGate::admits(const RepoGraph& graph, NodeId caller) {
  const auto& e = ext(graph.nodes, caller);
  if (!e) return true;
  std::string_view ctor;
  static constexpr std::string_view kScript[] = {"ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs", "vue"};
  for (auto s : kScript)
    if (*e == s) ctor = "constructor";
  if (*e == "py" || *e == "pyi") ctor = "__init__";
  if (ctor.empty()) return true;
  auto name = graph.nav.node_names.find(caller);
  if (name != graph.nav.node_names.end() && name.text() == ctor) return true;
  ++skipped_[*e];
  return false;
}

std::optional<std::string> BareFieldGate::marker() const {
  uint64_t sum = 0;
  for (const auto& [k, v] : skipped_) sum += v;
  if (sum == 0) return std::nullopt;
  return fmt::format("[recv] bare field receivers skipped outside constructor: {} (ext={})", sum,
                     join_counts(skipped_));
}

std::optional<std::string> ConstructedReceivers::marker() const {
  if (bound + unbound == 0) return std::nullopt;
  return fmt::format("[recv] constructed receivers: bound={} unbound={} (ext={})", bound, unbound, join_counts(by_ext));
}

namespace {

bool is_python(const std::optional<std::string>& ext) { return ext && (*ext == "py" || *ext == "pyi"); }

}  // namespace

bool nests_types(std::string_view ext) {
  return ext == "java" || ext == "kt" || ext == "kts" || ext == "cs" || ext == "scala" || ext == "rb";
}

std::optional<NodeId> nested_child(const RepoGraph& graph, NodeId type, std::string_view name) {
  const auto& nav = graph.nav;
  auto kids = nav.children.find(type);
  if (kids == nav.children.end()) return std::nullopt;
  for (NodeId c : kids->second) {
    auto ck = kind_of(nav, c);
    if (!ck || !is_type_like(*ck)) continue;
    if (auto n = nav.node_names.find(c); n != nav.node_names.end() && n.text() == name) return c;
  }
  return std::nullopt;
}

std::optional<NodeId> nested_type(const RepoGraph& graph, NodeId caller, std::string_view name) {
  const auto& nav = graph.nav;
  NodeId cur = caller;
  for (size_t steps = 0; steps < nav.parents.size(); ++steps) {
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) return std::nullopt;
    cur = p->second;
    auto k = kind_of(nav, cur);
    if (!k || !is_type_like(*k)) continue;
    if (auto c = nested_child(graph, cur, name)) return c;
  }
  return std::nullopt;
}

namespace {

// Whether `name`, as seen from `home`, is a CLASS: imported, declared in the
// module, else the nearest declaration of that name.
bool class_named(const RepoGraph& graph, const types::NameMap* imports, const types::NameMap* members,
                 GlobalNames& names, std::string_view name, NodeId home) {
  std::optional<NodeId> id;
  if (imports && imports->contains(types::key(name)))
    id = heritage_through_module(graph, imports->find(types::key(name))->second, name);
  else if (members && members->contains(types::key(name)))
    id = members->find(types::key(name))->second;
  else if (!names.imported_from_outside(home, name))
    id = names.type_near(name, home);
  return id && kind_of(graph.nav, *id) == tarv_code_domain::node_kind::CLASS;
}

}  // namespace

namespace {

// `make()` or `mod.make()` as a recorded local type: the value a call of
// that function returns. The name called, else nothing.
std::optional<std::string_view> returned_by(std::string_view text) {
  if (text.size() < 3 || !text.ends_with("()")) return std::nullopt;
  std::string_view name = text.substr(0, text.size() - 2);
  size_t dots = 0;
  for (char c : name) {
    if (c == '.') ++dots;
    else if (!ident_char(c)) return std::nullopt;
  }
  if (dots > 1 || name.front() == '.' || name.back() == '.' || tarv_core::ascii::is_digit(name.front()))
    return std::nullopt;
  return name;
}

// The one class a Python return annotation names, as written: quotes,
// `Optional[...]` and a `| None` taken off, a generic cut before its `[`
// (the class it instantiates); `mod.Class` kept whole. Nothing for a union
// of classes or any other shape.
std::optional<std::string_view> annotated_class(std::string_view t) {
  auto trim = [](std::string_view s) { return trim_c_space(s); };
  auto unquote = [&](std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
      s = trim(s.substr(1, s.size() - 2));
    return s;
  };
  t = unquote(t);
  if (t.starts_with("Optional[") && t.ends_with("]")) t = unquote(t.substr(9, t.size() - 10));
  if (t.find('|') != std::string_view::npos) {
    std::optional<std::string_view> one;
    for (std::string_view part : tarv_core::text::split(t, "|")) {
      part = unquote(part);
      if (part == "None") continue;
      if (one) return std::nullopt;
      one = part;
    }
    if (!one) return std::nullopt;
    t = *one;
  }
  if (size_t open = t.find('['); open != std::string_view::npos) t = trim(t.substr(0, open));
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c != '.' && !ident_char(c)) return std::nullopt;
  return t;
}

}  // namespace

std::optional<NodeId> call_result_type(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view text) {
  const std::optional<std::string_view> called = returned_by(text);
  if (!called) return std::nullopt;
  const auto& sym = graph.symbols;
  const auto& nav = graph.nav;
  auto table = [](const auto& map, NodeId id) -> const types::NameMap* {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
  };
  // What `name` (`f`, `mod.f`, `Class.f`) stands for where `imports` and
  // `members` bind names: an import binding, else a declaration of the
  // module. No namesake elsewhere is taken.
  auto declared = [&](const types::NameMap* own, const types::NameMap* imports, const types::NameMap* members,
                      std::string_view name) -> std::optional<NodeId> {
    const size_t dot = name.find('.');
    const std::string_view first = name.substr(0, dot);
    std::optional<NodeId> id;
    if (const types::NameMap* im = imports_for(own, imports, first); im && im->contains(types::key(first))) {
      id = im->find(types::key(first))->second;
      // A name bound to the module that hands it on is that module's.
      if (dot == std::string_view::npos) return heritage_through_module(graph, *id, first);
    } else if (members && members->contains(types::key(first))) {
      id = members->find(types::key(first))->second;
    }
    if (!id || dot == std::string_view::npos) return id;
    const std::string_view last = name.substr(dot + 1);
    const auto kind = kind_of(nav, *id);
    if (kind == tarv_code_domain::node_kind::MODULE) {
      if (auto member = heritage_through_module(graph, *id, last)) return member;
      // A module hands on the names it imports (`util.IdentitySet`, which
      // util/__init__.py imports from a submodule).
      const types::NameMap* handed = table(sym.import_bindings, *id);
      if (!handed || !handed->contains(types::key(last))) return std::nullopt;
      return handed->find(types::key(last))->second;
    }
    if (kind == tarv_code_domain::node_kind::CLASS) return type_method(graph, *id, last);
    return std::nullopt;
  };
  const std::optional<NodeId> fn =
      declared(own_imports(graph, caller), table(sym.import_bindings, home), table(sym.module_members, home), *called);
  if (!fn) return std::nullopt;
  const auto kind = kind_of(nav, *fn);
  // A class named in lower case makes an instance as any class does.
  if (kind == tarv_code_domain::node_kind::CLASS) return fn;
  if (kind != tarv_code_domain::node_kind::FUNCTION && kind != tarv_code_domain::node_kind::METHOD)
    return std::nullopt;
  auto written = nav.return_types.find(*fn);
  if (written == nav.return_types.end()) return std::nullopt;
  const std::optional<std::string_view> cls = annotated_class(written.text());
  const std::optional<NodeId> module = enclosing_module(nav, *fn);
  if (!cls || !module) return std::nullopt;
  // The annotation is read where the function is written.
  const std::optional<NodeId> type =
      declared(nullptr, table(sym.import_bindings, *module), table(sym.module_members, *module), *cls);
  if (!type || kind_of(nav, *type) != tarv_code_domain::node_kind::CLASS) return std::nullopt;
  return type;
}

namespace {

// A JVM type written with its package path (`com.acme.Repo`, a nested
// `com.acme.Repo.Entry`): its segments, the first lower-case and one
// capitalised; none for a plain or a nested name (`Repo`, `Outer.Inner`).
std::optional<std::vector<std::string_view>> package_path(std::string_view text) {
  if (text.empty() || !tarv_core::ascii::is_lower(text.front()) || text.find('.') == std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> segs = tarv_core::text::split(text, '.');
  for (std::string_view s : segs)
    if (s.empty() || s.find_first_of(" \t\r\n()<>[]") != std::string_view::npos) return std::nullopt;
  if (std::none_of(segs.begin(), segs.end(), [](std::string_view s) { return tarv_core::ascii::is_upper(s.front()); }))
    return std::nullopt;
  return segs;
}

// The type a package path names: the class of its first capitalised
// segment that the package spells holds, then each nested one; none when no
// package of the repository holds it.
std::optional<NodeId> path_type(const RepoGraph& graph, const std::vector<std::string_view>& segs,
                                GlobalNames& names) {
  size_t cls = 0;
  while (!tarv_core::ascii::is_upper(segs[cls].front())) ++cls;
  std::string package;
  for (size_t i = 0; i < cls; ++i) {
    if (i) package += "::";
    package += segs[i];
  }
  std::optional<NodeId> type = names.type_where(
      segs[cls], [&](std::string_view, std::string_view scope) { return scope_is_package(scope, package); });
  for (size_t i = cls + 1; type && i < segs.size(); ++i) type = nested_child(graph, *type, segs[i]);
  return type;
}

}  // namespace

std::optional<NodeId> package_path_type(const RepoGraph& graph, std::string_view text, GlobalNames& names,
                                        bool& is_path) {
  const auto segs = package_path(text);
  is_path = segs.has_value();
  return segs ? path_type(graph, *segs, names) : std::nullopt;
}

std::optional<NodeId> named_receiver_type(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view text,
                                          const types::NameMap* imports, const types::NameMap* members,
                                          GlobalNames& names, bool nests) {
  std::optional<NodeId> type;
  if (returned_by(text)) return call_result_type(graph, caller, home, text);
  // A type named by its package is that package's, never a namesake the
  // caller's imports or package would give its last name.
  if (auto segs = nests ? package_path(text) : std::nullopt) return path_type(graph, *segs, names);
  if (nests) type = nested_type(graph, caller, text);
  if (imports && !type) {
    if (auto it = imports->find(types::key(text)); it != imports->end()) type = it->second;
  }
  if (!type && members) {
    if (auto it = members->find(types::key(text)); it != members->end()) type = it->second;
  }
  if (!type && !names.imported_from_outside(home, text)) type = names.function_near(text, home);
  return type;
}

std::optional<NodeId> constructed_receiver_type(const RepoGraph& graph, NodeId home, std::string_view name,
                                                const types::NameMap* imports, const types::NameMap* members,
                                                GlobalNames& names) {
  auto type_like = [&](NodeId id) {
    auto k = kind_of(graph.nav, id);
    return k && is_type_like(*k);
  };
  if (imports && imports->contains(types::key(name))) {
    auto h = heritage_through_module(graph, imports->find(types::key(name))->second, name);
    if (h && type_like(*h)) return h;
    return std::nullopt;
  }
  if (members && members->contains(types::key(name))) {
    NodeId id = members->find(types::key(name))->second;
    if (type_like(id)) return id;
    return std::nullopt;
  }
  if (names.imported_from_outside(home, name)) return std::nullopt;
  return names.type_near(name, home);
}

std::optional<NodeId> module_value_type(const RepoGraph& graph, NodeId home, std::string_view name,
                                        GlobalNames& names) {
  const auto& sym = graph.symbols;
  const NearScope* near = names.near();
  NodeId module = home;
  std::string_view var = name;
  constexpr int kSteps = 8;
  for (int step = 0; step < kSteps; ++step) {
    const types::NameMap* imports = nullptr;
    if (auto it = sym.import_bindings.find(module); it != sym.import_bindings.end()) imports = &it->second;
    if (imports && imports->contains(types::key(var))) return std::nullopt;
    if (auto text = local_type_text(graph, module, var)) {
      if (text->empty() || text->starts_with("self.")) return std::nullopt;
      const types::NameMap* members = nullptr;
      if (auto it = sym.module_members.find(module); it != sym.module_members.end()) members = &it->second;
      return named_receiver_type(graph, module, module, *text, imports, members, names, false);
    }
    if (!near) return std::nullopt;
    auto values = near->imported_values.find(module);
    if (values == near->imported_values.end()) return std::nullopt;
    auto from = values->second.find(types::key(var));
    if (from == values->second.end()) return std::nullopt;
    module = from->second.first;
    var = from->second.second;
  }
  return std::nullopt;
}

std::optional<NodeId> resolve_via_receiver_type(const RepoGraph& graph, const tarv_code_domain::CallSite& site,
                                                NodeId home, BareFieldGate& gate, ConstructedReceivers& constructed,
                                                GlobalNames& names, bool& typed) {
  typed = false;
  std::string_view receiver;
  const CallQualifier::Attribute* attr = std::get_if<CallQualifier::Attribute>(&site.qualifier.v);
  if (attr) {
    receiver = attr->base;
  } else if (const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v)) {
    receiver = c->receiver;
  } else {
    return std::nullopt;
  }
  const std::string& name = site.qualifier.name();
  if (name.empty()) return std::nullopt;
  BareFieldGate::Recent& recent = gate.recent();
  recent.at(site.from);
  if (!recent.home_known || recent.home != home) {
    const auto& sym = graph.symbols;
    recent.imports = nullptr;
    if (auto it = sym.import_bindings.find(home); it != sym.import_bindings.end()) recent.imports = &it->second;
    recent.members = nullptr;
    if (auto it = sym.module_members.find(home); it != sym.module_members.end()) recent.members = &it->second;
    recent.home = home;
    recent.home_known = true;
    recent.type_text.reset();
  }
  if (!recent.own_known) {
    recent.own = own_imports(graph, site.from);
    recent.own_known = true;
  }
  // The bindings that decide a name: the caller's own, else its home's.
  auto imports_of = [&](std::string_view name) { return imports_for(recent.own, recent.imports, name); };
  const types::NameMap* members = recent.members;

  std::optional<std::string_view> made = constructed_type(receiver);
  if (!made) {
    // Python's `User().greet()`: a call of a class name makes an instance.
    if (auto n = called_name(receiver);
        n && is_python(gate.ext(graph.nodes, site.from)) && class_named(graph, imports_of(*n), members, names, *n, home))
      made = n;
  }
  if (auto t = made) {
    const std::optional<NodeId> type = constructed_receiver_type(graph, home, *t, imports_of(*t), members, names);
    std::optional<NodeId> method;
    if (type) method = type_method(graph, *type, name);
    if (method) ++constructed.bound;
    else ++constructed.unbound;
    ++constructed.by_ext[gate.ext(graph.nodes, site.from).value_or("?")];
    return method;
  }

  const std::optional<std::string_view> t = receiver_type_text(graph, site, &recent);
  if (!t) {
    // Python's module-level instance, made by the caller's module or
    // imported, for a name the caller does not bind itself.
    if (!attr || !is_python(gate.ext(graph.nodes, site.from))) return std::nullopt;
    if (local_type_text(graph, site.from, attr->base, &recent)) return std::nullopt;
    if (const types::NameMap* im = imports_of(attr->base); im && im->contains(types::key(attr->base)))
      return std::nullopt;
    const std::optional<NodeId> type = module_value_type(graph, home, attr->base, names);
    if (!type) return std::nullopt;
    auto method = receiver_member(graph, *type, name);
    if (method) typed = true;
    return method;
  }
  // A caller's sites mostly call on the same few receivers: the same
  // recorded text names the same type from the same home.
  if (!recent.type_text || recent.type_text->data() != t->data() || recent.type_text->size() != t->size()) {
    recent.type_text = t;
    recent.type = named_receiver_type(graph, site.from, home, *t, imports_of(*t), members, names,
                                      nests_types(gate.ext(graph.nodes, site.from).value_or("")));
  }
  const std::optional<NodeId> type = recent.type;
  if (!type) return std::nullopt;
  auto method = receiver_member(graph, *type, name);
  if (!method) return std::nullopt;
  if (attr && !local_type_text(graph, site.from, attr->base, &recent) && !gate.admits(graph, site.from))
    return std::nullopt;
  typed = true;
  return method;
}

}  // namespace tarv_graph::calls
