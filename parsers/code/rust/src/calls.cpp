// Call sites, enum-variant references and the calls written inside macro
// invocations of one function or method body.
//
// The body walk is an explicit stack taking later siblings first, so a call
// is recorded before the calls in its arguments and `first(); second();`
// lists `second` first. Macro arguments are flat token trees; they are read
// token by token, nested trees to at most 32 levels.
#include <absl/container/flat_hash_set.h>

#include <array>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "core/src/unicode.h"
#include "parsers/code/rust/src/steps.h"

namespace tarv_parser_rust {
namespace {

namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;
using tarv_code_domain::kMaxReceiverBytes;
using tarv_code_domain::receiver_text;
using tarv_ts::text_of;

constexpr std::array<std::string_view, 35> kKeywords = {
    "as",    "async", "await",  "break",  "const", "continue", "dyn",   "else", "enum",
    "extern", "false", "fn",     "for",    "if",    "impl",     "in",    "let",  "loop",
    "match", "mod",   "move",   "mut",    "pub",   "ref",      "return", "static", "struct",
    "trait", "true",  "type",   "unsafe", "use",   "where",    "while", "yield"};

bool is_keyword(std::string_view w) {
  for (std::string_view k : kKeywords)
    if (k == w) return true;
  return false;
}

bool is_matches_like(std::string_view name) {
  return name == "debug_assert_matches" || name == "assert_matches" || name == "matches";
}

// Starts with "_" or a lower-case letter: a local binding rather than a type
// or a constant.
bool starts_lower(std::string_view s) {
  if (s.empty()) return false;
  if (s[0] == '_') return true;
  return tarv_core::unicode::general_category(tarv_core::unicode::decode(s, 0).cp) == "Ll";
}

bool ascii_upper_start(std::string_view s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

bool is_atom(std::string_view k) {
  return k == "identifier" || k == "self" || k == "super" || k == "crate" || k == "metavariable" ||
         k == "primitive_type" || k == "token_tree" || k.ends_with("_literal");
}

bool opens_with(Node tree, std::string_view delim) {
  return tree.kind() == "token_tree" && tree.child_count() > 0 && tree.child(0).kind() == delim;
}

using SeenVariants = absl::flat_hash_set<std::pair<std::string, std::string>>;

void push_variant_ref(Node node, NodeId owner, SeenVariants& seen, const FileCtx& f, ParseAcc& acc) {
  auto vp = variant_path(node, f.src);
  if (!vp || !seen.insert(*vp).second) return;
  acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{
      owner, acc.module_id, CallQualifier::Attribute{vp->first, vp->second}, ec::USES, node.start_row()});
}

// The texts come from `utf8`: a callee `a.f().g()` holds every receiver
// before it, so checking each one's text again would cost the square of the
// chain's length.
CallQualifier call_qualifier(Node fn, const tarv_parser_kit::Utf8Ranges& utf8) {
  std::string_view k = fn.kind();
  if (k == "identifier") return CallQualifier::Bare{std::string(utf8.text_of(fn))};
  if (k == "scoped_identifier")
    return CallQualifier::Attribute{std::string(utf8.text_of(fn.field(field_ids().path))),
                                    std::string(utf8.text_of(fn.field(field_ids().name)))};
  if (k == "field_expression") {
    Node v = fn.field(field_ids().value);
    std::string m(utf8.text_of(fn.field(field_ids().field)));
    std::string_view vt = utf8.text_of(v);
    if (vt == "self") return CallQualifier::SelfMethod{std::move(m)};
    if (!v.is_null() && v.kind() == "identifier") {
      if (starts_lower(vt)) return CallQualifier::ComplexReceiver{std::string(vt), std::move(m)};
      return CallQualifier::Attribute{std::string(vt), std::move(m)};
    }
    return CallQualifier::ComplexReceiver{receiver_text(vt), std::move(m)};
  }
  return CallQualifier::ComplexReceiver{receiver_text(utf8.text_of(fn)), ""};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> variant_path(Node node, std::string_view src) {
  std::string_view k = node.kind();
  if (k != "scoped_identifier" && k != "scoped_type_identifier") return std::nullopt;
  Node name = node.field(field_ids().name), path = node.field(field_ids().path);
  if (name.is_null() || path.is_null()) return std::nullopt;
  std::string_view n = text_of(name, src), p = text_of(path, src);
  if (!ascii_upper_start(n) || !ascii_upper_start(last_path_segment(p))) return std::nullopt;
  return std::make_pair(std::string(p), std::string(n));
}

void collect_calls_in(Node body, NodeId owner, std::string_view owner_qname, const FileCtx& f, ParseAcc& acc) {
  SeenVariants seen;
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "call_expression") {
      Node fn = n.field(field_ids().function);
      // A call with generic arguments (`parse::<T>(s)`, `it.collect::<Vec<_>>()`)
      // calls what the arguments are given to.
      if (!fn.is_null() && fn.kind() == "generic_function" && !fn.field(field_ids().function).is_null())
        fn = fn.field(field_ids().function);
      if (!fn.is_null() && !variant_path(fn, f.src)) {
        // Calling a local value by name (a closure, a callback parameter)
        // calls no item of that name.
        CallQualifier q;
        if (fn.kind() == "identifier" && is_local_value(acc, text_of(fn, f.src), fn.start_byte()))
          q = CallQualifier::ComplexReceiver{std::string(text_of(fn, f.src)), ""};
        else
          q = call_qualifier(fn, f.utf8);
        acc.calls.push_back(CallSite{owner, std::move(q), n.start_row()});
      }
      if (client_call(n, owner, f, acc)) ++acc.client_endpoints;
    } else if (k == "use_declaration") {
      if (Node arg = n.field(field_ids().argument); !arg.is_null()) walk_use_tree(arg, "", owner_qname, f, acc);
      continue;
    } else if (k == "macro_invocation") {
      Node tree;
      for (Node c : tarv_ts::named_children(n))
        if (c.kind() == "token_tree") {
          tree = c;
          break;
        }
      if (!tree.is_null()) {
        std::string_view name = text_of(n.field(field_ids().macro), f.src);
        if (size_t cut = name.rfind("::"); cut != std::string_view::npos) name = name.substr(cut + 2);
        ++acc.macro_invocations;
        acc.macro_call_sites += scan_token_tree(tree, owner, is_matches_like(name), 0, f, acc);
      }
    } else if (k == "scoped_identifier") {
      push_variant_ref(n, owner, seen, f, acc);
      continue;
    } else if (k == "struct_expression") {
      if (Node name = n.field(field_ids().name); !name.is_null()) push_variant_ref(name, owner, seen, f, acc);
    } else if (k == "struct_pattern") {
      if (Node type = n.field(field_ids().type); !type.is_null()) push_variant_ref(type, owner, seen, f, acc);
    } else if (k == "scoped_type_identifier") {
      continue;
    }
    for (Node c : tarv_ts::named_children(n))
      if (c.kind() != "function_item") stack.push_back(c);
  }
}

size_t scan_token_tree(Node tree, NodeId owner, bool matches_like, int depth, const FileCtx& f, ParseAcc& acc) {
  if (depth > 31) return 0;
  tarv_ts::Kids t = tarv_ts::all_children(tree);
  const size_t n = t.size();
  auto kind = [&](size_t i) { return i < n ? t[i].kind() : std::string_view(); };
  auto text = [&](size_t i) { return i < n ? text_of(t[i], f.src) : std::string_view(); };
  enum class Mode { FirstArg, Pattern, Normal } mode = matches_like ? Mode::FirstArg : Mode::Normal;
  // Where a receiver run whose leftmost token is i ends up starting: the
  // calls of one chain share their runs, which are walked once.
  std::vector<size_t> run_start(n, n);
  size_t count = 0;
  size_t k = 0;
  while (k < n) {
    if (mode == Mode::FirstArg && kind(k) == ",") {
      mode = Mode::Pattern;
      ++k;
      continue;
    }
    if (mode == Mode::Pattern) {
      if (text(k) != "," && text(k) != "if") {
        ++k;
        continue;
      }
      mode = Mode::Normal;  // the guard or the next argument is read again
    }
    // Attributes `#[..]` and `#![..]` are skipped whole.
    if (kind(k) == "#") {
      size_t v = kind(k + 1) == "!" ? k + 2 : k + 1;
      if (v < n && opens_with(t[v], "[")) {
        k = v + 1;
        continue;
      }
    }
    // A method call `recv.m(..)`.
    if (kind(k) == "." && kind(k + 1) == "identifier" && k + 2 < n && opens_with(t[k + 2], "(")) {
      std::string m(text(k + 1));
      CallQualifier q;
      if (k == 0) {
        q = CallQualifier::ComplexReceiver{"", m};
      } else if ((k >= 2 && (kind(k - 2) == "::" || kind(k - 2) == ".")) ||
                 (kind(k - 1) != "self" && kind(k - 1) != "identifier")) {
        // The receiver run grows leftwards over chained calls and paths.
        size_t s = k - 1;
        const size_t from = s;
        while (s > 0 && run_start[s] == n) {
          std::string_view sk = kind(s), pk = kind(s - 1);
          bool joins = pk == "." || pk == "?" || pk == "::" || (pk == "!" && sk == "token_tree") ||
                       (is_atom(pk) && (sk == "token_tree" || sk == "::" || sk == "!" || sk == "." || sk == "?"));
          if (!joins) break;
          --s;
        }
        const size_t stop = s;
        if (run_start[s] != n) s = run_start[s];
        for (size_t i = stop; i <= from; ++i) run_start[i] = s;
        std::string recv;
        for (size_t i = s; i < k && recv.size() <= kMaxReceiverBytes; ++i) recv.append(text(i));
        q = CallQualifier::ComplexReceiver{receiver_text(recv), m};
      } else if (kind(k - 1) == "self") {
        q = CallQualifier::SelfMethod{m};
      } else if (starts_lower(text(k - 1))) {
        q = CallQualifier::ComplexReceiver{std::string(text(k - 1)), m};
      } else {
        q = CallQualifier::Attribute{std::string(text(k - 1)), m};
      }
      acc.calls.push_back(CallSite{owner, std::move(q), t[k + 1].start_row()});
      count += 1 + scan_token_tree(t[k + 2], owner, false, depth + 1, f, acc);
      k += 3;
      continue;
    }
    // A path: a call `a::b(..)`, a nested macro `m!(..)`, or neither.
    std::string_view kk = kind(k);
    if ((kk == "identifier" || kk == "self" || kk == "super" || kk == "crate" || kk == "primitive_type") &&
        !(k > 0 && (kind(k - 1) == "::" || kind(k - 1) == "."))) {
      std::vector<std::string_view> segs{text(k)};
      size_t i = k + 1;
      while (kind(i) == "::" && kind(i + 1) == "identifier") {
        segs.push_back(text(i + 1));
        i += 2;
      }
      if (kind(i) == "!" && kind(i + 1) == "token_tree") {
        ++acc.macro_invocations;
        count += scan_token_tree(t[i + 1], owner, is_matches_like(segs.back()), depth + 1, f, acc);
        k = i + 2;
        continue;
      }
      if (i < n && opens_with(t[i], "(")) {
        bool suppressed = k > 0 && (kind(k - 1) == "struct" || kind(k - 1) == "let" || kind(k - 1) == "fn" ||
                                    text(k - 1) == "struct" || text(k - 1) == "let" || text(k - 1) == "fn");
        if (!suppressed) {
          if (segs.size() == 1) {
            if (kk == "identifier" && !is_keyword(segs[0])) {
              CallQualifier q;
              if (is_local_value(acc, segs[0], t[k].start_byte()))
                q = CallQualifier::ComplexReceiver{std::string(segs[0]), ""};
              else
                q = CallQualifier::Bare{std::string(segs[0])};
              acc.calls.push_back(CallSite{owner, std::move(q), t[k].start_row()});
              ++count;
            }
          } else {
            std::string base;
            for (size_t s = 0; s + 1 < segs.size(); ++s) {
              if (s > 0) base.append("::");
              base.append(segs[s]);
            }
            acc.calls.push_back(CallSite{owner, CallQualifier::Attribute{std::move(base), std::string(segs.back())},
                                         t[k].start_row()});
            ++count;
          }
        }
        count += scan_token_tree(t[i], owner, false, depth + 1, f, acc);
        k = i + 1;
        continue;
      }
      k = i;
      continue;
    }
    if (kk == "token_tree") count += scan_token_tree(t[k], owner, false, depth + 1, f, acc);
    ++k;
  }
  return count;
}

}  // namespace tarv_parser_rust
