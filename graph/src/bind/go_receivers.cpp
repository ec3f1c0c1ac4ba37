// Receiver typing for Go calls: s.db.Query(), NewClient().Do(),
// cfg.Store.Get(). The receiver text is walked segment by segment through
// the types the parser recorded for locals, package variables, fields and
// results; every walk is bounded by the segment limit and the type depth.
#include <algorithm>
#include <array>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "graph/src/bind/go_packages.h"
#include "graph/src/bind/go_text.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
using calls::enclosing_class_or_struct;
using calls::enclosing_module;
using calls::kind_of;

namespace {

constexpr size_t kMaxSegments = 6;
constexpr uint32_t kMaxTypeDepth = 4;

// The ASCII characters of a Go identifier: letters, digits and '_'.
constexpr std::array<bool, 256> kAsciiWord = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<size_t>(c)] = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return t;
}();

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    // Nearly every receiver is ASCII: its bytes are their own characters,
    // told apart here without a Unicode lookup.
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      const bool letter = byte == '_' || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
      if (!letter && (first || byte < '0' || byte > '9')) return false;
      first = false;
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t cp = go_text::first_char(s, i, &len);
    bool ok = first ? (cp == '_' || go_text::is_alpha(cp)) : go_text::is_word(cp);
    if (!ok) return false;
    first = false;
    i += len;
  }
  return true;
}

std::optional<std::string_view> text_in(const tarv_code_domain::TextMap* texts, std::string_view name) {
  return texts ? texts->find_text(name) : std::nullopt;
}

std::optional<std::string_view> text_in(const absl::flat_hash_map<NodeId, tarv_code_domain::TextMap>& table,
                                        NodeId owner, std::string_view name) {
  auto t = table.find(owner);
  return t == table.end() ? std::nullopt : text_in(&t->second, name);
}

}  // namespace

std::optional<Segments> receiver_segments(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<Segments> out(std::in_place);
  const size_t n = text.size();
  size_t start = 0;
  while (true) {
    // A piece of ASCII word characters alone, the common one, is told
    // apart as it is scanned; any other is read again in full.
    size_t i = start;
    while (i < n && kAsciiWord[static_cast<unsigned char>(text[i])]) ++i;
    const size_t word_end = i;
    size_t dot = i < n && text[i] != '.' ? text.find('.', i) : i;
    if (dot == std::string_view::npos) dot = n;
    std::string_view piece = text.substr(start, dot - start);
    Segment seg;
    if (piece.size() >= 2 && piece.ends_with("()")) {
      piece.remove_suffix(2);
      seg.called = true;
    }
    const bool ok = start + piece.size() <= word_end
                        ? !piece.empty() && (piece[0] < '0' || piece[0] > '9')
                        : is_identifier(piece);
    if (!ok) return std::nullopt;
    seg.name = piece;
    out->push_back(seg);
    if (out->size() > kMaxSegments) return std::nullopt;
    if (dot == n) break;
    start = dot + 1;
  }
  return out;
}

bool under_bound_method(const tarv_code_domain::CodeNav& nav, const absl::flat_hash_set<NodeId>& bound, NodeId node) {
  if (bound.empty()) return false;
  NodeId cur = node;
  for (size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    if (bound.contains(cur)) return true;
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) return false;
    cur = p->second;
  }
  return false;
}

std::optional<std::pair<NodeId, ReceiverSource>> GoPackages::chain_type(const RepoGraph& graph,
                                                                        const ReceiverContext& ctx,
                                                                        const Segments& segs,
                                                                        uint32_t depth, ChainNotes& notes) const {
  if (segs.empty() || segs.size() > kMaxSegments) return std::nullopt;
  const auto& nav = graph.nav;
  const Segment& first = segs[0];
  std::optional<NodeId> type;
  std::optional<std::string_view> package;  // the current value is a package directory
  ReceiverSource source = ReceiverSource::Local;

  const std::optional<std::string_view> local =
      ctx.in_function ? text_in(locals_of(graph, ctx), first.name) : std::nullopt;
  if (first.called) {
    if (local) return std::nullopt;
    const std::string* dir = dir_entry(ctx);
    if (!dir) return std::nullopt;
    std::optional<NodeId> callee;
    if (auto mm = graph.symbols.module_members.find(ctx.module); mm != graph.symbols.module_members.end()) {
      if (auto it = mm->second.find(types::key(first.name)); it != mm->second.end()) callee = it->second;
    }
    if (!callee) callee = unique_in(graph, *dir, first.name, ctx.module, see_tests_in(ctx, *dir));
    if (!callee) return std::nullopt;
    type = callee_type(graph, ctx, *callee, depth, notes);
    if (!type) return std::nullopt;
    source = ReceiverSource::Return;
  } else if (local) {
    if (local->empty()) return std::nullopt;
    notes.typed = true;
    type = type_of_text(graph, ctx, *local, depth + 1, notes);
    if (!type) return std::nullopt;
    source = ReceiverSource::Local;
  } else if (first.name == "self") {
    if (!ctx.in_function) return std::nullopt;
    type = enclosing_class_or_struct(nav, ctx.caller);
    if (!type) return std::nullopt;
    source = ReceiverSource::FieldChain;
  } else if (const auto* aliases = aliases_of(ctx); aliases && aliases->contains(types::key(first.name))) {
    package = imported_dir_in(graph, ctx.module, aliases, first.name);
    if (!package || segs.size() == 1) return std::nullopt;
  } else {
    const std::string* dir = dir_entry(ctx);
    if (!dir) return std::nullopt;
    type = package_var_type(graph, ctx, *dir, first.name, depth, notes);
    if (!type) return std::nullopt;
    source = ReceiverSource::PackageVar;
  }

  for (size_t i = 1; i < segs.size(); ++i) {
    const Segment& seg = segs[i];
    if (package) {
      if (!is_exported(seg.name)) return std::nullopt;
      if (seg.called) {
        auto callee = unique_in(graph, *package, seg.name, ctx.module, see_tests_in(ctx, *package));
        if (!callee) return std::nullopt;
        type = callee_type(graph, ctx, *callee, depth, notes);
        source = ReceiverSource::Return;
      } else {
        type = package_var_type(graph, ctx, *package, seg.name, depth, notes);
        source = ReceiverSource::PackageVar;
      }
      package.reset();
      if (!type) return std::nullopt;
      continue;
    }
    if (seg.called) {
      auto m = method_on(graph, *type, seg.name);
      if (!m) return std::nullopt;
      auto rt = nav.return_types.find(m->first);
      if (rt == nav.return_types.end()) return std::nullopt;
      notes.typed = true;
      auto file = file_scope(graph, m->first);
      if (!file) return std::nullopt;
      ReceiverContext there{false, ctx.caller, ctx.viewer_dir, *file, ctx.viewer_test};
      type = type_of_text(graph, there, rt.text(), depth + 1, notes);
      if (!type) return std::nullopt;
      source = ReceiverSource::Return;
      continue;
    }
    NodeId declaring = *type;
    std::optional<std::string_view> text = text_in(nav.field_types, *type, seg.name);
    if (!text) {
      auto pf = promoted.fields.find(*type);
      if (pf == promoted.fields.end()) return std::nullopt;
      auto f = pf->second.find(seg.name);
      if (f == pf->second.end()) return std::nullopt;
      notes.field_hop = true;
      declaring = f->second;
      text = text_in(nav.field_types, declaring, seg.name);
      if (!text) return std::nullopt;
    }
    if (text->empty()) return std::nullopt;
    notes.typed = true;
    auto module = enclosing_module(nav, declaring);
    if (!module) return std::nullopt;
    const std::string* dir = dir_entry(*module);
    if (!dir) return std::nullopt;
    if (const size_t dot = text->find('.'); dot != std::string_view::npos) {
      // pkg.T: the package the declaring type's file imports as pkg, never
      // a T of the declaring type's own package. Where pkg declares no such
      // struct or interface (T is an alias there), the repository's one T.
      type = asserted_type_node(graph, *text, *module, aliases_of(*module), ctx.viewer_dir, ctx.viewer_test);
      if (!type) type = global_type(graph, text->substr(dot + 1), ctx.viewer_test);
    } else {
      type = unique_type_in(graph, *dir, *text, see_tests_in(ctx, *dir));
      if (!type) type = global_type(graph, *text, ctx.viewer_test);
    }
    if (!type) return std::nullopt;
    source = ReceiverSource::FieldChain;
  }
  if (!type) return std::nullopt;
  return std::make_pair(*type, source);
}

namespace {

// The answers of recent type texts, per thread and per binding. A text is
// typed alike wherever the same view of the same recorded text is asked
// about from the same context and depth: within one binding the tables it
// is read through stay as they are, and the texts are views into them, so a
// text is known by where it lies. The table is small and direct-mapped: an
// answer that is not kept is worked out again.
struct TypedText {
  uint64_t binding = 0;  // 0: the slot holds nothing
  const char* text = nullptr;
  size_t size = 0;
  const char* viewer_dir = nullptr;
  size_t viewer_dir_size = 0;
  NodeId caller, module;
  const void* locals = nullptr;
  const void* aliases = nullptr;
  const void* dir = nullptr;
  uint32_t depth = 0;
  bool in_function = false, viewer_test = false, known = false;
  // The answer, and what its evaluation noticed.
  std::optional<NodeId> type;
  ChainNotes notes;

  bool same(const TypedText& o) const {
    return binding == o.binding && text == o.text && size == o.size && viewer_dir == o.viewer_dir &&
           viewer_dir_size == o.viewer_dir_size && caller == o.caller && module == o.module && locals == o.locals &&
           aliases == o.aliases && dir == o.dir && depth == o.depth && in_function == o.in_function &&
           viewer_test == o.viewer_test && known == o.known;
  }
  size_t slot(size_t mask) const {
    uint64_t h = reinterpret_cast<uintptr_t>(text) * 0x9E3779B97F4A7C15ull;
    h ^= (module.value + depth) * 0xC2B2AE3D27D4EB4Full;
    h ^= caller.value * 0x165667B19E3779F9ull;
    h ^= reinterpret_cast<uintptr_t>(viewer_dir) * 0x27D4EB2F165667C5ull;
    return static_cast<size_t>(h >> 40) & mask;
  }
};

constexpr size_t kTypedTexts = 1024;  // a power of two

}  // namespace

std::optional<NodeId> GoPackages::type_of_text(const RepoGraph& graph, const ReceiverContext& ctx,
                                               std::string_view text, uint32_t depth, ChainNotes& notes) const {
  if (depth > kMaxTypeDepth) return std::nullopt;
  // Outside a binding the tables may change between questions: nothing is
  // kept then.
  thread_local std::vector<TypedText> kept;
  TypedText key;
  TypedText* at = nullptr;
  if (binding_ != 0) {
    key.binding = binding_;
    key.text = text.data();
    key.size = text.size();
    key.viewer_dir = ctx.viewer_dir.data();
    key.viewer_dir_size = ctx.viewer_dir.size();
    // Only a function's own context reads its caller.
    if (ctx.in_function) key.caller = ctx.caller;
    key.module = ctx.module;
    key.locals = ctx.locals;
    key.aliases = ctx.aliases;
    key.dir = ctx.dir;
    key.depth = depth;
    key.in_function = ctx.in_function;
    key.viewer_test = ctx.viewer_test;
    key.known = ctx.known;
    if (kept.empty()) kept.resize(kTypedTexts);
    at = &kept[key.slot(kTypedTexts - 1)];
    if (at->same(key)) {
      notes.typed = notes.typed || at->notes.typed;
      notes.field_hop = notes.field_hop || at->notes.field_hop;
      return at->type;
    }
  }
  ChainNotes seen;
  const std::optional<NodeId> type = [&]() -> std::optional<NodeId> {
    auto segs = receiver_segments(text);
    if (!segs) return std::nullopt;
    bool any_called = std::any_of(segs->begin(), segs->end(), [](const Segment& s) { return s.called; });
    if (((*segs)[0].name == "self" && !(*segs)[0].called) || any_called) {
      auto t = chain_type(graph, ctx, *segs, depth, seen);
      if (!t) return std::nullopt;
      return t->first;
    }
    if (segs->size() == 1) {
      const std::string* dir = dir_entry(ctx);
      if (!dir) return std::nullopt;
      if (auto t = unique_type_in(graph, *dir, (*segs)[0].name, see_tests_in(ctx, *dir))) return t;
      return global_type(graph, (*segs)[0].name, ctx.viewer_test);
    }
    if (segs->size() == 2) {
      auto dir = imported_dir_in(graph, ctx.module, aliases_of(ctx), (*segs)[0].name);
      if (!dir) return std::nullopt;
      const bool see_tests = see_tests_in(ctx, *dir);
      if (auto t = unique_type_in(graph, *dir, (*segs)[1].name, see_tests)) return t;
      return reexported_type(graph, *dir, (*segs)[1].name, see_tests);
    }
    return std::nullopt;
  }();
  if (at) {
    // The evaluation may have taken the slot for a text of its own.
    key.type = type;
    key.notes = seen;
    *at = key;
  }
  notes.typed = notes.typed || seen.typed;
  notes.field_hop = notes.field_hop || seen.field_hop;
  return type;
}

std::optional<NodeId> GoPackages::callee_type(const RepoGraph& graph, const ReceiverContext& ctx, NodeId callee,
                                              uint32_t depth, ChainNotes& notes) const {
  auto kind = kind_of(graph.nav, callee);
  if (!kind) return std::nullopt;
  if (*kind == nk::INTERFACE || *kind == nk::STRUCT) return callee;
  if (*kind != nk::FUNCTION) return std::nullopt;
  auto rt = graph.nav.return_types.find(callee);
  if (rt == graph.nav.return_types.end()) return std::nullopt;
  notes.typed = true;
  auto file = file_scope(graph, callee);
  if (!file) return std::nullopt;
  ReceiverContext there{false, ctx.caller, ctx.viewer_dir, *file, ctx.viewer_test};
  return type_of_text(graph, there, rt.text(), depth + 1, notes);
}

std::optional<NodeId> GoPackages::package_var_type(const RepoGraph& graph, const ReceiverContext& ctx,
                                                   std::string_view dir, std::string_view name, uint32_t depth,
                                                   ChainNotes& notes) const {
  bool see_tests = see_tests_in(ctx, dir);
  const DirVars* vars = vars_in(graph, dir);
  if (!vars) return std::nullopt;
  auto entries = vars->find(name);
  if (entries == vars->end()) return std::nullopt;
  std::optional<std::string_view> first_text;
  std::optional<NodeId> common;
  for (const auto& [file, text] : entries->second) {
    if (!see_tests && test_files.contains(file)) continue;
    if (text.empty()) return std::nullopt;
    if (first_text && *first_text != text) return std::nullopt;
    first_text = text;
    notes.typed = true;
    ReceiverContext there{false, ctx.caller, ctx.viewer_dir, file, ctx.viewer_test};
    auto t = type_of_text(graph, there, text, depth + 1, notes);
    if (!t) return std::nullopt;
    if (common && *common != *t) return std::nullopt;
    common = t;
  }
  return common;
}

std::optional<NodeId> GoPackages::unique_type_in(const RepoGraph& graph, std::string_view dir, std::string_view name,
                                                 bool see_tests) const {
  std::optional<NodeId> found;
  if (const DirNames* names = names_in(graph, dir)) {
    if (auto entries = names->find(name); entries != names->end()) {
      for (const auto& [file, node] : entries->second) {
        if (!see_tests && test_files.contains(file)) continue;
        auto k = kind_of(graph.nav, node);
        if (k != nk::INTERFACE && k != nk::STRUCT) continue;
        if (found && *found != node) return std::nullopt;
        found = node;
      }
    }
  }
  if (found) return found;
  // No struct or interface of the name: a named type of another kind, known
  // by its methods.
  if (auto t = named_types.find(types::key(name)); t != named_types.end())
    for (const auto& [in, id] : t->second)
      if (in == dir) return id;
  return std::nullopt;
}

std::optional<NodeId> GoPackages::reexported_type(const RepoGraph& graph, std::string_view dir,
                                                  std::string_view name, bool see_tests) const {
  auto files = dirs.find(types::key(dir));
  if (files == dirs.end()) return std::nullopt;
  std::optional<NodeId> found;
  for (NodeId file : files->second) {
    if (!see_tests && test_files.contains(file)) continue;
    const GoImports* aliases = aliases_of(file);
    if (!aliases) continue;
    for (const auto& entry : *aliases) {
      auto there = imported_dir_in(graph, file, aliases, entry.first);
      if (!there || *there == dir) continue;
      auto t = unique_type_in(graph, *there, name, false);
      if (!t) continue;
      if (found && *found != *t) return std::nullopt;
      found = t;
    }
  }
  return found;
}

std::optional<NodeId> GoPackages::global_type(const RepoGraph& graph, std::string_view name, bool viewer_test) const {
  std::optional<NodeId> unique;
  if (names_) {
    unique = names_->type(name);
  } else {
    auto it = global_types_.find(types::key(name));
    if (it == global_types_.end())
      it = global_types_.emplace(std::string(name), calls::unique_global_type(graph, name)).first;
    unique = it->second;
  }
  if (!unique) return std::nullopt;
  NodeId t = *unique;
  if (auto m = enclosing_module(graph.nav, t); m && test_files.contains(*m) && !viewer_test) return std::nullopt;
  return t;
}

std::optional<std::pair<NodeId, bool>> GoPackages::method_on(const RepoGraph& graph, NodeId type,
                                                             std::string_view name) const {
  const auto& sym = graph.symbols;
  if (auto tm = sym.type_members.find(type); tm != sym.type_members.end()) {
    if (auto it = tm->second.find(types::key(name)); it != tm->second.end()) return std::make_pair(it->second, false);
  }
  if (auto im = sym.interface_members.find(type); im != sym.interface_members.end()) {
    if (auto it = im->second.find(types::key(name)); it != im->second.end()) return std::make_pair(it->second, false);
  }
  if (auto m = promoted.method(type, name)) return std::make_pair(*m, true);
  if (auto t = named_methods.find(type); t != named_methods.end()) {
    auto m = t->second.find(types::key(name));
    if (m != t->second.end() && m->second) return std::make_pair(*m->second, false);
  }
  return std::nullopt;
}

}  // namespace tarv_graph::build
