#include "parsers/code/kotlin/src/parse.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "doc/src/comments.h"
#include "doc/src/entity_cells.h"
#include "doc/src/position.h"
#include "parsers/code/kotlin/src/steps.h"
#include "parsers/code/kotlin/src/syntax_util.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_kotlin {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;
using tarv_core::Confidence;

namespace {

std::string join(std::string_view scope, std::string_view name) {
  std::string out;
  out.reserve(scope.size() + 2 + name.size());
  out.append(scope).append("::").append(name);
  return out;
}

std::string dots_to_colons(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

}  // namespace

std::vector<tarv_core::Cell> cells_of(Syn node, std::string_view source, std::string_view path,
                                      const std::optional<std::string>& doc) {
  std::vector<tarv_core::Cell> cells;
  cells.reserve(3);
  cells.push_back({ct::CODE, tarv_doc::code_text(source, text_of(node, source))});
  cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(node, path))});
  if (doc) cells.push_back({ct::DOC, tarv_core::CellPayload::text(*doc)});
  return cells;
}

std::optional<std::string> leading_doc(Syn node, const FileCtx& ctx, const FileAcc& acc) {
  if (auto place = acc.doc_places.find(node.raw().id); place != acc.doc_places.end() && ctx.docs)
    return ctx.docs->leading_doc(node, place->second.first, place->second.second);
  return tarv_doc::leading_doc(node, ctx.src);
}

NodeId declare(Syn node, std::string_view name, std::string_view qname, tarv_core::NodeKindId kind, NodeId parent,
               const FileCtx& ctx, FileAcc& acc) {
  NodeId id = NodeId::from_parts("code", ctx.repo, kind, qname);
  if (!acc.declared.insert(id).second) return id;
  acc.nodes.push_back(
      tarv_core::Node{id, ctx.repo, Confidence::Strong, cells_of(node, ctx.src, ctx.path, leading_doc(node, ctx, acc))});
  acc.edges.push_back(tarv_core::Edge{parent, id, ec::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, name, qname, kind, parent);
  return id;
}

void collect_import(Syn node, const FileCtx& ctx, FileAcc& acc) {
  if (node.named_child_count() == 0) return;
  std::string path;
  {
    std::string_view raw = text_of(node.named_child(0), ctx.src);
    size_t i = 0;
    while (i < raw.size()) {
      auto d = tarv_core::unicode::decode(raw, i);
      if (!tarv_core::unicode::is_white_space(d.cp)) path.append(raw.substr(i, d.len));
      i += d.len;
    }
  }
  if (path.empty()) return;
  bool wildcard = has_token(node, "*");
  std::optional<std::string> alias;
  bool after_as = false;
  for (Syn ch : tarv_ts::all_children(node)) {
    if (!ch.is_named() && ch.kind() == "as") after_as = true;
    else if (after_as && ch.is_named()) {
      alias = std::string(text_of(ch, ctx.src));
      break;
    }
  }
  ImportTarget target;
  if (wildcard) {
    target = ImportTarget::Module{dots_to_colons(path), std::nullopt};
  } else if (size_t dot = path.rfind('.'); dot != std::string::npos) {
    target = ImportTarget::Symbol{dots_to_colons(path.substr(0, dot)), path.substr(dot + 1), alias, 0};
  } else {
    target = ImportTarget::Module{path, alias};
  }
  acc.imports.push_back(ImportStmt{std::string(ctx.file_qname), std::move(target), row_of(node)});
}

Syn initializer(Syn property) {
  static constexpr std::string_view skip[] = {
      "getter",       "setter",         "modifiers",        "user_type",          "nullable_type",
      "parenthesized_type", "block_comment", "line_comment", "property_delegate", "type_parameters",
      "type_modifiers", "type_constraints", "variable_declaration", "multi_variable_declaration"};
  for (Syn ch : named_children(property)) {
    bool skipped = false;
    for (auto k : skip) skipped = skipped || ch.kind() == k;
    if (!skipped) return ch;
  }
  return Syn();
}

bool is_plain_literal(Syn expr, std::string_view source) {
  std::string_view k = expr.kind();
  if (k == "identifier") {
    std::string_view t = text_of(expr, source);
    return t == "true" || t == "false" || t == "null";
  }
  if (k == "float_literal" || k == "number_literal" || k == "character_literal") return true;
  if (k == "string_literal" || k == "multiline_string_literal")
    return text_of(expr, source).find('$') == std::string_view::npos;
  if (k == "unary_expression" && expr.named_child_count() == 1) {
    std::string_view ck = expr.named_child(0).kind();
    return ck == "float_literal" || ck == "number_literal";
  }
  return false;
}

namespace {

using ScopePtr = std::shared_ptr<const MemberScope>;

struct Work {
  Syn node;
  ScopePtr scope;
};

// `node`'s children, each under `node` and `node`'s own parent.
void push_children(std::vector<Work>& stack, Syn node, Syn parent, const ScopePtr& scope, FileAcc& acc) {
  auto kids = named_children(node);
  for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
    acc.doc_places.insert_or_assign(k->raw().id, std::pair<Syn, Syn>(node, parent));
    stack.push_back({*k, scope});
  }
}

// The parent the walk met `node` under; null for a node it did not meet.
Syn met_parent(Syn node, const FileAcc& acc) {
  auto place = acc.doc_places.find(node.raw().id);
  return place == acc.doc_places.end() ? Syn() : place->second.first;
}

// Step E: a class, object, interface or enum, then its body's members.
void class_decl(Syn node, const MemberScope& scope, const FileCtx& ctx, FileAcc& acc, std::vector<Work>& stack) {
  Syn name_node = node.field("name");
  if (!name_node || !ctx.admits_depth(scope.depth + 1)) return;
  std::string_view name = text_of(name_node, ctx.src);
  Syn body = named_child_of_kind(node, {"class_body", "enum_class_body"});
  bool is_interface = has_token(node, "interface");
  // The grammar also reads a plain class's body as an enum body when it
  // holds only members; an enum declares itself with the `enum` modifier.
  bool is_enum = false;
  if (body && body.kind() == "enum_class_body") {
    if (Syn mods = named_child_of_kind(node, {"modifiers"}))
      for (Syn m : named_children(mods))
        if (m.kind() == "class_modifier" && text_of(m, ctx.src) == "enum") is_enum = true;
    if (!is_enum) is_enum = static_cast<bool>(named_child_of_kind(body, {"enum_entry"}));
  }
  tarv_core::NodeKindId kind = is_interface ? nk::INTERFACE : is_enum ? nk::ENUM : nk::CLASS;
  std::string qname;
  if (scope.in_class) {
    qname = join(scope.qname, name);
  } else {
    size_t sep = ctx.file_qname.rfind("::");
    std::string_view p = sep == std::string_view::npos ? std::string_view() : ctx.file_qname.substr(0, sep);
    qname = p.empty() ? std::string(name) : join(p, name);
  }
  NodeId id = declare(node, name, qname, kind, scope.parent_id, ctx, acc);
  // An inner class's objects hold one of the class around it, whose members
  // a plain call there reaches: binding walks out through it.
  if (Syn mods = named_child_of_kind(node, {"modifiers"}))
    for (Syn m : named_children(mods))
      if (m.kind() == "class_modifier" && text_of(m, ctx.src) == "inner")
        acc.nav.record_fact(id, tarv_code_domain::NavFact::InnerClass{});
  android::on_type(node, kind, id, ctx, acc);
  spring::TypeInfo info = spring::on_type(node, name, id, ctx, acc);
  calls::heritage(node, id, is_interface, ctx, acc);
  calls::record_ctor_field_types(node, id, ctx, acc);
  if (!body) return;
  auto inner = std::make_shared<MemberScope>();
  inner->qname = std::move(qname);
  inner->route_prefix = std::move(info.route_prefix);
  inner->parent_id = id;
  inner->fn_names = std::make_shared<const NameSet>(calls::member_fn_names(body, ctx.src));
  inner->prop_names = std::make_shared<const NameSet>(calls::member_prop_names(node, body, ctx.src));
  acc.class_props[id] = inner->prop_names;
  inner->in_class = true;
  inner->is_interface = is_interface;
  inner->is_bean = info.is_bean;
  inner->is_client = info.is_client;
  inner->depth = scope.depth + 1;
  push_children(stack, body, node, inner, acc);
}

// Step F.
void function_decl(Syn node, const MemberScope& scope, const FileCtx& ctx, FileAcc& acc) {
  Syn name_node = node.field("name");
  if (!name_node) return;
  std::string_view name = text_of(name_node, ctx.src);
  std::string qname = join(scope.qname, name);
  NodeId id = declare(node, name, qname, scope.in_class ? nk::METHOD : nk::FUNCTION, scope.parent_id, ctx, acc);
  acc.fn_ids[syn_id(node)] = id;
  // An extension is called on its receiver type, a member one within its
  // class: binding looks it up by that type's name.
  if (auto ext = calls::extension_receiver(node, ctx.src))
    acc.nav.record_fact(id, tarv_code_domain::NavFact::ExtensionOf{std::string(*ext)});
  // A companion's function is the class's own, reached without an object of
  // it: a nested class's plain calls reach it as an inner class's do.
  if (scope.in_companion) acc.nav.record_fact(id, tarv_code_domain::NavFact::CompanionMember{});
  bool handled = scope.is_interface && android::on_interface_fn(node, id, ctx, acc);
  if (scope.in_class && !handled && !scope.is_client) spring::on_method(node, id, scope.route_prefix, ctx, acc);
  OwnerSets owner{scope.fn_names.get(), scope.prop_names.get(), std::nullopt};
  if (scope.in_class) {
    size_t sep = scope.qname.rfind("::");
    owner.owner = sep == std::string::npos ? scope.qname : scope.qname.substr(sep + 2);
  }
  calls::collect(node, id, owner, ctx, acc);
}

// Step G.
void property_decl(Syn node, const MemberScope& scope, const FileCtx& ctx, FileAcc& acc) {
  if (scope.in_class) {
    spring::on_property(node, scope.parent_id, ctx, acc);
    calls::record_property_type(node, scope.parent_id, ctx, acc);
  }
  Syn var = named_child_of_kind(node, {"variable_declaration"});
  Syn ident = named_child_of_kind(var, {"identifier"});
  if (!ident) return;
  std::string_view name = text_of(ident, ctx.src);
  bool is_const = false;
  if (Syn mods = named_child_of_kind(node, {"modifiers"}))
    for (Syn m : named_children(mods))
      if (m.kind() == "property_modifier" && text_of(m, ctx.src) == "const") is_const = true;
  Syn getter = named_child_of_kind(node, {"getter"});
  if (!getter && !named_child_of_kind(node, {"property_delegate"})) {
    Syn init = initializer(node);
    if (init && is_plain_literal(init, ctx.src) && !is_const && !leading_doc(node, ctx, acc)) return;
  }
  NodeId id = declare(node, name, join(scope.qname, name), scope.in_class ? nk::ATTRIBUTE : nk::STATE_VAR,
                      scope.parent_id, ctx, acc);
  if (getter) acc.accessors.insert(id);
}

// A class, object or interface whose declaration the grammar could not
// read: its keyword and name stand loose in an error node, and what follows
// (a body written on one line, `class A { companion object {…} fun m() {} }`)
// may be missing from the tree altogether. Its declaration and members are
// lost, so the parse names the loss, which the build lists among the file's
// parse errors.
void note_dropped_declarations(Syn error, const FileCtx& ctx, FileAcc& acc) {
  std::string_view keyword;
  for (Syn ch : tarv_ts::all_children(error)) {
    std::string_view k = ch.kind();
    if (!ch.is_named() && (k == "class" || k == "object" || k == "interface")) {
      keyword = k;
      continue;
    }
    if (!keyword.empty() && k == "identifier")
      acc.losses.push_back(fmt::format("line {}: {} {} not read: the grammar could not read its declaration",
                                       row_of(ch) + 1, keyword, text_of(ch, ctx.src)));
    keyword = {};
  }
}

// Words that open a class, interface or object declaration, its modifiers
// included.
bool opens_declaration(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "class",    "interface", "object",  "open",   "abstract", "sealed",  "enum",  "data",   "inner",
      "private",  "internal",  "public",  "protected", "final", "annotation", "value", "fun", "expect", "actual"};
  for (std::string_view w : kWords)
    if (w == word) return true;
  return false;
}

// Modifiers the grammar also takes for names: after an annotation, one of
// them before `class`, `object` or `interface` reads as an expression even
// on its own, unless a constructor follows the name. Nothing is made of them.
bool is_soft_modifier(std::string_view word) {
  static constexpr std::string_view kWords[] = {"annotation", "data", "value", "expect", "actual"};
  for (std::string_view w : kWords)
    if (w == word) return true;
  return false;
}

// Rereads of one file are bounded, those that find no declaration included:
// each reads the text up to its expression again.
constexpr size_t kMaxRereads = 64;

std::optional<std::string> terminated_one_line_bodies(std::string_view src);

// Whether the text after the last line break holds an `@`. The grammar's
// scanner, at an annotation, skips to the next blank or line break and never
// stops at the end of the text: such a text is read with a line break after it.
bool ends_in_annotation_line(std::string_view text) {
  const size_t last_break = text.rfind('\n');
  const std::string_view last_line = last_break == std::string_view::npos ? text : text.substr(last_break + 1);
  return last_line.find('@') != std::string_view::npos;
}

// Class annotations on their own lines before a class without a primary
// constructor, with another annotated declaration later in the file: the
// grammar may read the annotations, the class keyword, its name and its body
// as one annotated expression (the keyword and the name as the operands of
// an infix call, the body as a lambda) without an error node, so the class
// and its members are lost. Read on their own, the same bytes are the
// annotated class they are. The reread keeps every byte at its offset, so
// the positions and texts of its nodes are those of the file, and blanks
// the soft modifiers that open the declaration (`annotation class A`). Returns
// the declaration so read, or null when the expression is no such class.
Syn reread_annotated_class(Syn expr, const FileCtx& ctx, FileAcc& acc) {
  Syn inner = expr;
  while (inner && inner.kind() == "annotated_expression") {
    const uint32_t n = inner.named_child_count();
    if (n < 2 || inner.named_child(0).kind() != "annotation") return Syn();
    inner = inner.named_child(n - 1);
  }
  if (!inner || inner.kind() != "infix_expression" || inner.named_child_count() == 0) return Syn();
  Syn word = inner.named_child(0);
  // The last annotation's arguments read as a parenthesized operand
  // (`@RequestMapping("/a") class A { … }` on one line): the keyword follows.
  Syn annotation = inner.prev_named_sibling();
  const bool misread_arguments = word.kind() == "parenthesized_expression" && inner.named_child_count() > 1 &&
                                 annotation && annotation.kind() == "annotation" &&
                                 annotation.end_byte() == word.start_byte();
  if (misread_arguments) word = inner.named_child(1);
  if (word.kind() != "identifier" || !opens_declaration(text_of(word, ctx.src))) return Syn();
  if (acc.reread_tries >= kMaxRereads) return Syn();
  ++acc.reread_tries;

  // Everything before the expression blanked, line breaks kept.
  const uint32_t start = expr.start_byte(), end = expr.end_byte();
  std::string text(end, ' ');
  for (uint32_t i = 0; i < start; ++i)
    if (ctx.src[i] == '\n') text[i] = '\n';
  text.replace(start, end - start, ctx.src.substr(start, end - start));
  for (size_t at = word.start_byte(); at < end;) {
    size_t stop = at;
    while (stop < end && ((text[stop] >= 'a' && text[stop] <= 'z') || (text[stop] >= 'A' && text[stop] <= 'Z'))) ++stop;
    if (stop == at || !is_soft_modifier(std::string_view(text).substr(at, stop - at))) break;
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(stop), ' ');
    while (stop < end && (text[stop] == ' ' || text[stop] == '\t' || text[stop] == '\n' || text[stop] == '\r')) ++stop;
    at = stop;
  }
  if (ends_in_annotation_line(text)) text.push_back('\n');
  auto read_declaration = [start](std::string_view copy) -> std::optional<std::pair<tarv_ts::Tree, Syn>> {
    auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Kotlin, copy);
    auto* read = std::get_if<tarv_ts::Tree>(&tree);
    if (!read) return std::nullopt;
    Syn root = read->root();
    if (root.named_child_count() != 1) return std::nullopt;
    Syn decl = root.named_child(0);
    if ((decl.kind() != "class_declaration" && decl.kind() != "object_declaration") || decl.start_byte() != start)
      return std::nullopt;
    return std::make_pair(std::move(*read), decl);
  };
  auto read = read_declaration(text);
  // Written on one line, the declaration reads alone as the same expression
  // still; with its body's terminator it reads as the declaration.
  if (!read)
    if (std::optional<std::string> terminated = terminated_one_line_bodies(text)) read = read_declaration(*terminated);
  if (!read) return Syn();
  Syn decl = read->second;
  acc.reread.push_back(std::move(read->first));
  return decl;
}

// The grammar wants a terminator after a class body's last member when the
// closing brace follows it on the same line (`class A { fun a() {} }`, or a
// body opened lines before and closed on its last member's line): such a
// body reads as an error, and two in a row turn the rest of the file into
// one. The copy has `;` in place of the blank before each closing brace of a
// class, object or interface body that follows a member on its line, so
// every byte keeps its offset and every node its line; none when no body is
// so written. A member that follows a closed body or block on that brace's
// line (`class N {} fun b() {}`) likewise gets `;` in place of the blank
// after the brace. A brace opens such a body when the words before it on its
// line, back to a brace or `;`, name the declaration; a parenthesized list
// reaches back to the line it opens on (a primary constructor over several
// lines). `A::class` names none. Braces in comments, strings and characters
// are not counted; those of a string's templates are. One pass over the text.
std::optional<std::string> terminated_one_line_bodies(std::string_view src) {
  enum class Open : uint8_t { Body, Block, Template, RawTemplate };
  std::vector<Open> opens;
  std::vector<bool> parens;  // per open parenthesis, whether the words before it named a declaration
  std::optional<std::string> out;
  const size_t n = src.size();
  bool named = false;                    // whether the words since the last brace, `;` or line break name one
  size_t line = 0;                       // where the current line starts
  size_t last = std::string_view::npos;  // the last byte of code or literal that is no blank
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  // Whether the blanks from `at` on lead, on their line, to a word that
  // opens a declaration: a member written after a closed body on that body's
  // line (`class N {} fun b() {}`), which the grammar reads only after a
  // terminator.
  auto declaration_follows = [&](size_t at) {
    static constexpr std::string_view kOpeners[] = {
        "fun",      "val",       "var",      "class",     "object",   "interface", "typealias",
        "init",     "companion", "private",  "public",    "protected", "internal", "override",
        "abstract", "open",      "enum",     "sealed",    "data",     "inner",     "const",
        "lateinit", "suspend",   "inline",   "operator",  "constructor"};
    while (at < n && (src[at] == ' ' || src[at] == '\t')) ++at;
    size_t end = at;
    while (end < n && is_word(src[end])) ++end;
    const std::string_view word = src.substr(at, end - at);
    return std::find(std::begin(kOpeners), std::end(kOpeners), word) != std::end(kOpeners);
  };
  // Skips a string's text from `at` to its end or to a template's brace,
  // which is opened; returns where code resumes.
  auto string_from = [&](size_t at, bool raw) {
    while (at < n) {
      const char c = src[at];
      if (raw && c == '"' && src.substr(at, 3) == "\"\"\"") {
        at += 3;
        while (at < n && src[at] == '"') ++at;
        return at;
      }
      if (!raw && (c == '"' || c == '\n')) return c == '"' ? at + 1 : at;
      if (!raw && c == '\\') {
        at += at + 1 < n && src[at + 1] != '\n' ? 2 : 1;
        continue;
      }
      if (c == '$' && at + 1 < n && src[at + 1] == '{') {
        opens.push_back(raw ? Open::RawTemplate : Open::Template);
        return at + 2;
      }
      if (c == '\n') line = at + 1;
      ++at;
    }
    return n;
  };
  for (size_t at = 0; at < n;) {
    const char c = src[at];
    if (c == '\n') {
      line = ++at;
      named = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
      continue;
    }
    if (is_word(c)) {
      size_t end = at;
      while (end < n && is_word(src[end])) ++end;
      const std::string_view word = src.substr(at, end - at);
      if ((word == "class" || word == "object" || word == "interface") && !(at >= 2 && src.substr(at - 2, 2) == "::"))
        named = true;
      last = end - 1;
      at = end;
      continue;
    }
    if (c == '/' && at + 1 < n && src[at + 1] == '/') {
      at = std::min(src.find('\n', at), n);
      continue;
    }
    if (c == '/' && at + 1 < n && src[at + 1] == '*') {
      size_t depth = 1;
      for (at += 2; at < n && depth > 0;) {
        if (src[at] == '/' && at + 1 < n && src[at + 1] == '*') ++depth, at += 2;
        else if (src[at] == '*' && at + 1 < n && src[at + 1] == '/') --depth, at += 2;
        else if (src[at++] == '\n') line = at;
      }
      last = at - 1;
      continue;
    }
    if (c == '"') {
      const bool raw = src.substr(at, 3) == "\"\"\"";
      at = string_from(at + (raw ? 3 : 1), raw);
      last = at - 1;
      continue;
    }
    if (c == '\'' || c == '`') {
      // A character literal, `'\u0041'` at the longest, or a quoted name,
      // never past its line.
      const size_t stop = c == '`' ? n : std::min(n, at + 9);
      size_t end = at + 1;
      while (end < stop && src[end] != c && src[end] != '\n') end += c == '\'' && src[end] == '\\' ? 2 : 1;
      at = end < stop && src[end] == c ? end + 1 : at + 1;
      last = at - 1;
      continue;
    }
    if (c == '(') {
      parens.push_back(named);
    } else if (c == ')' && !parens.empty()) {
      named = named || parens.back();
      parens.pop_back();
    } else if (c == '{') {
      opens.push_back(named ? Open::Body : Open::Block);
      named = false;
    } else if (c == '}' && !opens.empty()) {
      const Open closed = opens.back();
      opens.pop_back();
      if (closed == Open::Template || closed == Open::RawTemplate) {
        at = string_from(at + 1, closed == Open::RawTemplate);
        last = at - 1;
        continue;
      }
      if (closed == Open::Body && last != std::string_view::npos && last >= line && src[last] != '{' &&
          src[last] != ';' && (src[at - 1] == ' ' || src[at - 1] == '\t')) {
        if (!out) out.emplace(src);
        (*out)[at - 1] = ';';
      }
      if (at + 1 < n && (src[at + 1] == ' ' || src[at + 1] == '\t') && declaration_follows(at + 1)) {
        if (!out) out.emplace(src);
        (*out)[at + 1] = ';';
      }
    }
    if (c == ';' || c == '}') named = false;
    last = at++;
  }
  return out;
}

// The errors of a tree: its error and missing nodes, and apart from them
// the missing tokens the grammar names without a node of their own (the
// terminator a class member wants), each of which shows only as an error
// under a node none of whose children has one. Counting stops once more
// than `cap` nodes are found.
struct Errors {
  size_t nodes = 0;
  size_t hidden = 0;
};
Errors error_count(Syn root, size_t cap) {
  Errors n;
  std::vector<Syn> stack = {root};
  while (!stack.empty() && n.nodes <= cap) {
    Syn node = stack.back();
    stack.pop_back();
    if (!node.has_error()) continue;
    const bool own = node.is_error() || node.is_missing();
    if (own) ++n.nodes;
    bool below = false;
    for (Syn ch : tarv_ts::all_children(node)) {
      below = below || ch.has_error();
      stack.push_back(ch);
    }
    if (!below && !own) ++n.hidden;
  }
  return n;
}

}  // namespace

void walk_members(Syn node, const FileCtx& ctx, const MemberScope& scope, FileAcc& acc) {
  // An explicit stack in pre-order: a class's body is walked right after its
  // own steps, exactly where a recursive walk would, at any nesting depth.
  std::vector<Work> stack;
  push_children(stack, node, met_parent(node, acc), std::make_shared<const MemberScope>(scope), acc);
  while (!stack.empty()) {
    Work w = std::move(stack.back());
    stack.pop_back();
    std::string_view k = w.node.kind();
    const MemberScope& s = *w.scope;
    if (k == "ERROR") {
      note_dropped_declarations(w.node, ctx, acc);
      push_children(stack, w.node, met_parent(w.node, acc), w.scope, acc);
    } else if (k == "import") {
      if (!s.in_class) collect_import(w.node, ctx, acc);
    } else if (k == "companion_object") {
      if (Syn body = named_child_of_kind(w.node, {"class_body"})) {
        auto companion = std::make_shared<MemberScope>(s);
        companion->in_companion = s.in_class;
        push_children(stack, body, w.node, companion, acc);
      }
    } else if (k == "class_declaration" || k == "object_declaration") {
      class_decl(w.node, s, ctx, acc, stack);
    } else if (k == "annotated_expression") {
      if (Syn decl = reread_annotated_class(w.node, ctx, acc)) stack.push_back({decl, w.scope});
    } else if (k == "function_declaration") {
      function_decl(w.node, s, ctx, acc);
    } else if (k == "property_declaration") {
      property_decl(w.node, s, ctx, acc);
    } else if (k == "secondary_constructor") {
      if (s.in_class) spring::on_secondary_ctor(w.node, s.parent_id, s.is_bean, ctx, acc);
    }
  }
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  std::vector<std::string> losses;
  return parse_file_noting_losses(source, path, file_qname, repo, losses);
}

ParseResult parse_file_noting_losses(std::string_view file_text, std::string_view path, std::string_view file_qname,
                                     tarv_core::RepoId repo, std::vector<std::string>& losses) {
  // The file as the parser reads it (see `ends_in_annotation_line`).
  std::string padded;
  std::string_view source = file_text;
  if (ends_in_annotation_line(file_text)) {
    padded.reserve(file_text.size() + 1);
    padded.append(file_text).push_back('\n');
    source = padded;
  }
  // Class bodies closed on a member's line, which the grammar misreads: the
  // copy with their terminators is read instead when it holds fewer error
  // nodes, or as many and fewer missing terminators. Texts are still taken
  // from the file, whose bytes sit at the same offsets. A copy that reads
  // without any error is taken at once: the grammar's reading of many such
  // bodies in the file as written takes the square of its length.
  std::optional<tarv_ts::Tree> terminated;
  const std::optional<std::string> copy = terminated_one_line_bodies(source);
  if (copy) {
    auto first = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Kotlin, *copy);
    if (auto* t = std::get_if<tarv_ts::Tree>(&first); t && !t->root().has_error()) terminated = std::move(*t);
  }
  std::optional<tarv_ts::Tree> written;
  Syn root;
  if (terminated) {
    root = terminated->root();
  } else {
    auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Kotlin, source);
    if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
    written = std::move(std::get<tarv_ts::Tree>(tree));
    root = written->root();
    if (root.has_error() && copy) {
      auto again = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Kotlin, *copy);
      if (auto* t = std::get_if<tarv_ts::Tree>(&again)) {
        const Errors before = error_count(root, SIZE_MAX);
        const Errors after = error_count(t->root(), before.nodes);
        if (after.nodes < before.nodes || (after.nodes == before.nodes && after.hidden < before.hidden)) {
          terminated = std::move(*t);
          root = terminated->root();
        }
      }
    }
  }

  FileAcc acc;
  tarv_doc::DocIndex docs(source);
  FileCtx ctx{{source, path, file_qname, repo, root,
               tarv_parser_kit::record_module(acc, root, source, path, file_qname, repo), &docs},
              tarv_parser_kit::Utf8Ranges(source)};

  MemberScope top;
  top.qname = std::string(file_qname);
  top.parent_id = ctx.module_id;
  top.fn_names = std::make_shared<const NameSet>();
  top.prop_names = top.fn_names;
  walk_members(root, ctx, top, acc);
  calls::type_outer_property_receivers(acc);

  routes::scan_ktor(root, source, ctx, acc);
  routes::scan_text_routes(source, repo, acc);

  const Counters& n = acc.n;
  auto flush = [](std::atomic<uint64_t>& to, uint64_t v) {
    if (v != 0) to.fetch_add(v, std::memory_order_relaxed);
  };
  const uint64_t spring_vals[] = {n.stereotypes, n.routes, n.composed, n.injects, n.entities, n.repos};
  for (size_t i = 0; i < 6; ++i) flush(spring::COUNTS[i], spring_vals[i]);
  const uint64_t route_vals[] = {n.ast_routes, n.handled_by, n.text_scan_would_find};
  for (size_t i = 0; i < 3; ++i) flush(routes::COUNTS[i], route_vals[i]);
  const uint64_t android_vals[] = {n.retrofit_endpoints, n.components, n.spring_clients, n.ktor_client_endpoints};
  for (size_t i = 0; i < 4; ++i) flush(android::COUNTS[i], android_vals[i]);

  for (auto& l : acc.losses) losses.push_back(std::move(l));
  return tarv_parser_kit::take_records(acc);
}

void trace(std::span<const tarv_code_domain::FileParse> parses, std::string_view repo) {
  uint64_t types = 0, fns = 0, props = 0, imports = 0, routes_n = 0;
  for (const auto& p : parses) {
    imports += p.imports.size();
    for (const auto& [id, kind] : p.nav.node_kinds) {
      if (kind == nk::CLASS || kind == nk::INTERFACE || kind == nk::ENUM) ++types;
      else if (kind == nk::FUNCTION || kind == nk::METHOD) ++fns;
      else if (kind == nk::ATTRIBUTE || kind == nk::STATE_VAR) ++props;
      else if (kind == nk::ROUTE) ++routes_n;
    }
  }
  namespace diag = tarv_core::diag;
  diag::linef("[kotlin] entities: {} file(s) types={} fns={} props={} imports={} routes={} repo={}", parses.size(),
              types, fns, props, imports, routes_n, repo);
  diag::line(calls::marker(parses, repo));
  diag::line(calls::local_types_marker(parses, repo));
  auto take = [](std::atomic<uint64_t>& c) { return c.exchange(0); };
  {
    auto& c = spring::COUNTS;
    uint64_t v[6];
    for (size_t i = 0; i < 6; ++i) v[i] = take(c[i]);
    diag::linef("[kotlin/spring] stereotypes={} routes={} composed={} injects={} entities={} repos={} repo={}", v[0],
                v[1], v[2], v[3], v[4], v[5], repo);
  }
  {
    auto& c = routes::COUNTS;
    uint64_t v[3];
    for (size_t i = 0; i < 3; ++i) v[i] = take(c[i]);
    diag::linef("[kotlin/ktor] ast routes={} handled_by={} (text_scan_would_find={}) repo={}", v[0], v[1], v[2], repo);
  }
  {
    auto& c = android::COUNTS;
    uint64_t v[4];
    for (size_t i = 0; i < 4; ++i) v[i] = take(c[i]);
    diag::linef("[kotlin/retrofit] endpoints={} components={} spring_clients={} repo={}", v[0], v[1], v[2], repo);
    diag::linef("[kotlin-ktor-client] endpoints={} repo={}", v[3], repo);
  }
}

}  // namespace tarv_parser_kotlin
