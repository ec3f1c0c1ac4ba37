// Call sites, and the types of instance variables assigned a new object.
#include <algorithm>

#include "core/src/ascii.h"
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {

void collect_call(Node call, NodeId from, bool ivar_receivers, bool assigned, FileCtx& f) {
  const Fields& fl = fields();
  Node method_node = call.field(fl.method);
  std::string_view name = text_of(method_node, f.src);
  if (name.empty()) return;
  std::string writer;
  if (assigned && !call.field(fl.receiver).is_null()) writer = std::string(name) + "=";
  std::string_view method = writer.empty() ? name : std::string_view(writer);
  Node receiver = call.field(fl.receiver);
  CallQualifier q;
  if (receiver.is_null()) {
    q = CallQualifier::Bare{std::string(method)};
  } else {
    // Through the file's ranges: in a chain `a.f.g` each receiver holds the
    // one before it, so checking each one's text again would cost the square
    // of the chain's length.
    std::string_view rt = f.utf8.text_of(receiver);
    std::string_view rk = receiver.kind();
    if (rt == "self") {
      q = CallQualifier::SelfMethod{std::string(method)};
    } else if (rk == "identifier" || rk == "constant") {
      q = CallQualifier::Attribute{std::string(rt), std::string(method)};
    } else if (rk == "instance_variable" && ivar_receivers) {
      q = CallQualifier::ComplexReceiver{std::string(rt), std::string(method)};
    } else {
      return;
    }
  }
  f.st.calls.push_back({from, std::move(q), line32(call.start_row())});
}

std::optional<std::string> ruby_new_type(Node n, std::string_view src) {
  const Fields& fl = fields();
  if (!is(n, "call") || text_of(n.field(fl.method), src) != "new") return std::nullopt;
  Node receiver = n.field(fl.receiver);
  std::string_view t;
  if (is(receiver, "constant"))
    t = text_of(receiver, src);
  else if (is(receiver, "scope_resolution"))
    t = text_of(receiver.field(fl.name), src);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> new_type_path(Node n, std::string_view src) {
  std::optional<std::string> name = ruby_new_type(n, src);
  if (!name) return std::nullopt;
  std::string_view path = text_of(n.field(fields().receiver), src);
  // Only constants make a path: `self.class::Handler` keeps its last name.
  for (size_t at = path.starts_with("::") ? 2 : 0; at <= path.size();) {
    size_t sep = std::min(path.find("::", at), path.size());
    std::string_view seg = path.substr(at, sep - at);
    if (seg.empty() || (seg.front() >= 'a' && seg.front() <= 'z') || seg.front() == '_') return name;
    for (char ch : seg)
      if (!tarv_core::ascii::is_alnum(ch) && ch != '_' && static_cast<unsigned char>(ch) < 0x80) return name;
    at = sep + 2;
  }
  return std::string(path);
}

namespace {

// The node kinds the body walk tells apart, as grammar symbols: comparing
// symbols spares a name lookup at every node.
struct BodySymbols {
  TSSymbol call, assignment, operator_assignment, singleton_class, class_, module, method, singleton_method,
      left_assignment_list, destructured_left_assignment;
};

const BodySymbols& body_symbols() {
  static const BodySymbols s = [] {
    const TSLanguage* lang = tarv_ts::language(tarv_ts::Grammar::Ruby);
    auto sym = [lang](std::string_view n) {
      return ts_language_symbol_for_name(lang, n.data(), static_cast<uint32_t>(n.size()), true);
    };
    return BodySymbols{sym("call"),          sym("assignment"),
                       sym("operator_assignment"), sym("singleton_class"),
                       sym("class"),         sym("module"),
                       sym("method"),        sym("singleton_method"),
                       sym("left_assignment_list"), sym("destructured_left_assignment")};
  }();
  return s;
}

}  // namespace

BodyNodes body_nodes(Node body) {
  // One cursor in post-order over the named nodes, nested declarations
  // skipped, then reversed: the reverse of a post-order walk is the
  // depth-first order that takes later siblings first.
  BodyNodes out;
  if (body.is_null()) return out;
  tarv_ts::Cursor c(body);
  uint32_t depth = 0;
  // The depth of the outermost `class << self` on the path below `body`; 0
  // for none.
  uint32_t singleton_at = 0;
  const BodySymbols& sy = body_symbols();
  // Nested declarations keep their own calls and assignments.
  auto enterable = [&sy](Node n) {
    if (!n.is_named()) return false;
    const TSSymbol s = n.symbol();
    return s != sy.class_ && s != sy.module && s != sy.method && s != sy.singleton_method;
  };
  // Moves to the first enterable node from the cursor's position on, among
  // its siblings.
  auto settle = [&]() {
    for (;;) {
      if (enterable(c.node())) return true;
      if (!c.goto_next_sibling()) return false;
    }
  };
  auto arrive = [&]() {
    if (singleton_at == 0 && c.node().symbol() == sy.singleton_class) singleton_at = depth;
  };
  for (;;) {
    while (c.goto_first_child()) {
      ++depth;
      if (!settle()) {
        c.goto_parent();
        --depth;
        break;
      }
      arrive();
    }
    for (;;) {
      Node n = c.node();
      const TSSymbol k = n.symbol();
      // An operator assignment (`self.n += 1`) reads the attribute first
      // and keeps its name: only plain assignments call the writer.
      auto assigned = [&](Node t) {
        if (!t.is_null() && t.symbol() == sy.call) out.assigned_calls.emplace_back(t.start_byte(), t.end_byte());
      };
      if (k == sy.assignment) {
        assigned(n.field(fields().left));
      } else if (k == sy.left_assignment_list || k == sy.destructured_left_assignment) {
        for (Node t : named_children(n)) assigned(t);
      }
      if (k == sy.call) {
        out.calls.push_back(n);
      } else if ((singleton_at == 0 || singleton_at > depth) && (k == sy.assignment || k == sy.operator_assignment)) {
        out.assignments.push_back(n);
      }
      if (depth == 0) {
        std::reverse(out.calls.begin(), out.calls.end());
        std::reverse(out.assignments.begin(), out.assignments.end());
        std::sort(out.assigned_calls.begin(), out.assigned_calls.end());
        return out;
      }
      if (singleton_at == depth) singleton_at = 0;
      if (c.goto_next_sibling() && settle()) {
        arrive();
        break;
      }
      c.goto_parent();
      --depth;
    }
  }
}

void walk_calls(const BodyNodes& body, NodeId from, bool ivar_receivers, FileCtx& f) {
  for (Node n : body.calls) {
    const bool assigned = std::binary_search(body.assigned_calls.begin(), body.assigned_calls.end(),
                                             std::pair<uint32_t, uint32_t>(n.start_byte(), n.end_byte()));
    collect_call(n, from, ivar_receivers, assigned, f);
    query_site(n, from, f);
  }
}

void walk_field_types(Node decl, const BodyNodes& body, NodeId class_id, FileCtx& f) {
  const Fields& fl = fields();
  absl::flat_hash_map<std::string, std::string> params;
  if (Node ps = decl.field(fl.parameters); !ps.is_null()) {
    for (Node p : named_children(ps)) {
      if (p.kind() != "optional_parameter" && p.kind() != "keyword_parameter") continue;
      Node name = p.field(fl.name), value = p.field(fl.value);
      if (name.is_null() || value.is_null()) continue;
      if (auto t = new_type_path(value, f.src)) params.insert_or_assign(std::string(text_of(name, f.src)), *t);
    }
  }
  for (Node n : body.assignments) {
    if (n.kind() == "operator_assignment" && text_of(n.field(fl.operator_), f.src) != "||=") continue;
    Node left = n.field(fl.left), right = n.field(fl.right);
    if (!is(left, "instance_variable") || right.is_null()) continue;
    std::optional<std::string> type;
    if (right.kind() == "identifier") {
      if (auto it = params.find(std::string(text_of(right, f.src))); it != params.end()) type = it->second;
    } else {
      type = new_type_path(right, f.src);
    }
    if (!type) continue;
    auto& vars = f.st.field_types[class_id];
    auto [it, inserted] = vars.try_emplace(std::string(text_of(left, f.src)), *type);
    if (!inserted && it->second && *it->second != *type) it->second.reset();
  }
}

void walk_local_types(Node decl, const BodyNodes& body, NodeId scope, FileCtx& f) {
  const Fields& fl = fields();
  // Local name -> the one type of the new objects it is given; none once it
  // is given another type or anything else.
  absl::flat_hash_map<std::string, std::optional<std::string>> locals;
  auto assign = [&](std::string_view var, std::optional<std::string> type) {
    auto [it, inserted] = locals.try_emplace(std::string(var), type);
    if (!inserted && it->second != type) it->second.reset();
  };
  if (Node ps = decl.field(fl.parameters); !ps.is_null()) {
    for (Node p : named_children(ps)) {
      if (p.kind() != "optional_parameter" && p.kind() != "keyword_parameter") continue;
      Node name = p.field(fl.name), value = p.field(fl.value);
      if (name.is_null() || value.is_null()) continue;
      assign(text_of(name, f.src), new_type_path(value, f.src));
    }
  }
  for (Node n : body.assignments) {
    Node left = n.field(fl.left), right = n.field(fl.right);
    if (is(left, "left_assignment_list")) {
      for (Node v : named_children(left))
        if (is(v, "identifier")) assign(text_of(v, f.src), std::nullopt);
      continue;
    }
    if (!is(left, "identifier")) continue;
    const bool plain = n.kind() == "assignment" || text_of(n.field(fl.operator_), f.src) == "||=";
    assign(text_of(left, f.src), plain && !right.is_null() ? new_type_path(right, f.src) : std::nullopt);
  }
  for (const auto& [var, type] : locals)
    if (type) f.st.nav.record_local_type(scope, var, *type);
}

void flush_field_types(FileCtx& f) {
  for (const auto& [cls, vars] : f.st.field_types)
    for (const auto& [var, type] : vars)
      if (type) f.st.nav.record_field_type(cls, var, *type);
}

}  // namespace tarv_parser_ruby
