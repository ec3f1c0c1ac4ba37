// The first scan: the statements of the module and of the function and
// class bodies it declares (never expressions), for what later code relies
// on wherever it stands: imports of HTTP libraries and frameworks, module
// string constants, and where routers are mounted (`include_router`,
// `register_blueprint`, often written after the routes they prefix).
#include <algorithm>
#include <string>
#include <vector>

#include "parsers/code/python/src/steps.h"

namespace tarv_parser_python {

namespace {

bool is_statement_container(std::string_view k) {
  return k == "block" || k == "if_statement" || k == "elif_clause" || k == "else_clause" || k == "try_statement" ||
         k == "except_clause" || k == "finally_clause" || k == "with_statement" || k == "function_definition" ||
         k == "class_definition" || k == "decorated_definition";
}

// `X.include_router(r, prefix=...)` / `X.register_blueprint(b, url_prefix=...)`.
void note_mount(FileCtx& ctx, Node call) {
  std::string_view src = ctx.src;
  Node f = call.field(fields().function);
  if (f.is_null() || f.kind() != "attribute") return;
  std::string_view method = text_of(f.field(fields().attribute), src);
  std::string_view kw;
  if (method == "include_router")
    kw = "prefix";
  else if (method == "register_blueprint")
    kw = "url_prefix";
  else
    return;
  auto parent = dotted_text(f.field(fields().object), src);
  Node args = call.field(fields().arguments);
  auto child = dotted_text(positional_arg(args, 0), src);
  if (!parent || !child || *parent == *child) return;
  std::optional<std::string> given = string_or_constant(ctx, keyword_value(args, kw, src));
  const bool replaces = given && method == "register_blueprint";
  const bool keeps_own = !given && method == "register_blueprint";
  ctx.mounts[*child] = FileCtx::MountAt{std::move(*parent), std::move(given).value_or(""), replaces, keeps_own,
                                        tarv_code_domain::clamp_line(call.start_row())};
}

void note_constant(FileCtx& ctx, Node assign) {
  std::string_view src = ctx.src;
  Node left = assign.field(fields().left);
  if (left.is_null() || left.kind() != "identifier") return;
  auto value = plain_string(assign.field(fields().right), src);
  if (!value) return;
  ctx.str_consts[std::string(text_of(left, src))] = std::move(*value);
}

}  // namespace

std::optional<std::string> string_or_constant(const FileCtx& ctx, Node n) {
  if (auto s = plain_string(n, ctx.src)) return s;
  if (n.is_null() || n.kind() != "identifier") return std::nullopt;
  auto it = ctx.str_consts.find(std::string(text_of(n, ctx.src)));
  if (it == ctx.str_consts.end()) return std::nullopt;
  return it->second;
}

void scan_file_facts(FileCtx& ctx) {
  bool mounts = ctx.src.find("include_router") != std::string_view::npos ||
                ctx.src.find("register_blueprint") != std::string_view::npos;
  // (statement, whether it stands at module level)
  std::vector<std::pair<Node, bool>> stack;
  // Read once every constant is known: a prefix may name one assigned
  // further down.
  std::vector<Node> mount_calls;
  for (Node k : named_children(ctx.root)) stack.emplace_back(k, true);
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    auto [n, top] = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "import_statement" || k == "import_from_statement") {
      note_import(ctx, n);
      continue;
    }
    if (k == "expression_statement") {
      Node e = n.named_child(0);
      if (e.is_null()) continue;
      if (top && e.kind() == "assignment")
        note_constant(ctx, e);
      else if (mounts && e.kind() == "call")
        mount_calls.push_back(e);
      continue;
    }
    if (!is_statement_container(k)) continue;
    Kids kids = named_children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      // The statements of a definition's body are not at module level; the
      // branches of an if or try at module level still are.
      bool child_top = top && k != "function_definition" && k != "class_definition";
      stack.emplace_back(*it, child_top);
    }
  }
  for (Node call : mount_calls) note_mount(ctx, call);
}

}  // namespace tarv_parser_python
