// Imports: `import a.b.c [as x]` as Module targets, `from m import n [as a]`
// as Symbol targets with the relative level, `from m import *` as the name
// "*" (bound to the module, never to a member). An import in a function body
// (a lazy import, often one that breaks a cycle) is the function's own: its
// names are local variables of that function.
#include <string>

#include "parsers/code/python/src/steps.h"

namespace tarv_parser_python {

using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;

namespace {

// One imported item: its dotted name and optional alias.
struct Item {
  std::string_view name;
  std::optional<std::string_view> alias;
};

// The items of the `name` fields of an import statement, in order.
template <typename F>
void each_item(Node stmt, std::string_view src, F&& f) {
  tarv_ts::Cursor c(stmt);
  if (!c.goto_first_child()) return;
  do {
    if (c.field_id() != fields().name) continue;
    Node n = c.node();
    if (n.kind() == "aliased_import") {
      std::string_view name = text_of(n.field(fields().name), src);
      Node alias = n.field(fields().alias);
      f(Item{name, alias.is_null() ? std::nullopt : std::optional(text_of(alias, src))});
    } else {
      f(Item{text_of(n, src), std::nullopt});
    }
  } while (c.goto_next_sibling());
}

// The module text after `from`: its leading dots counted into `level`.
std::string_view from_module(Node stmt, std::string_view src, uint32_t& level) {
  Node m = stmt.field(fields().module_name);
  std::string_view t = text_of(m, src);
  level = 0;
  while (!t.empty() && t.front() == '.') {
    ++level;
    t.remove_prefix(1);
  }
  return t;
}

bool has_wildcard(Node stmt) {
  for (Node k : named_children(stmt))
    if (k.kind() == "wildcard_import") return true;
  return false;
}

std::optional<HttpLib> http_library(std::string_view module) {
  if (module == "requests") return HttpLib::Requests;
  if (module == "httpx") return HttpLib::Httpx;
  if (module == "aiohttp") return HttpLib::Aiohttp;
  return std::nullopt;
}

bool is_client_class(HttpLib lib, std::string_view name) {
  switch (lib) {
    case HttpLib::Requests:
      return name == "Session";
    case HttpLib::Httpx:
      return name == "Client" || name == "AsyncClient";
    case HttpLib::Aiohttp:
      return name == "ClientSession";
    case HttpLib::Client:
      return false;
  }
  return false;
}

std::optional<std::string> verb_of_function(std::string_view name) {
  static constexpr std::string_view verbs[] = {"get", "post", "put", "delete", "patch", "head", "options"};
  for (std::string_view v : verbs)
    if (name == v) {
      std::string up(v);
      for (char& c : up) c = static_cast<char>(c - 'a' + 'A');
      return up;
    }
  return std::nullopt;
}

std::string_view first_segment(std::string_view dotted) { return dotted.substr(0, dotted.find('.')); }

}  // namespace

void note_import(FileCtx& ctx, Node stmt) {
  std::string_view src = ctx.src;
  if (stmt.kind() == "import_statement") {
    each_item(stmt, src, [&](const Item& it) {
      std::string_view top = first_segment(it.name);
      if (top == "fastapi") ctx.imports_fastapi = true;
      if (top == "django") ctx.imports_django = true;
      if (auto lib = http_library(it.name)) ctx.http_modules[std::string(it.alias ? *it.alias : it.name)] = *lib;
    });
    return;
  }
  uint32_t level = 0;
  std::string_view module = from_module(stmt, src, level);
  if (level > 0) return;
  std::string_view top = first_segment(module);
  if (top == "fastapi") ctx.imports_fastapi = true;
  if (top == "django") ctx.imports_django = true;
  auto lib = http_library(module);
  if (!lib) return;
  each_item(stmt, src, [&](const Item& it) {
    std::string local(it.alias ? *it.alias : it.name);
    if (is_client_class(*lib, it.name))
      ctx.http_ctors[local] = *lib;
    else if (auto verb = verb_of_function(it.name))
      ctx.http_funcs[local] = {*lib, std::move(*verb)};
  });
}

void record_import(FileCtx& ctx, Node stmt, const Scope& scope) {
  std::string_view src = ctx.src;
  uint32_t line = tarv_code_domain::clamp_line(stmt.start_row());
  std::string from(scope.kind == Scope::Kind::Function ? std::string_view(scope.qname) : ctx.file_qname);
  note_import(ctx, stmt);
  if (stmt.kind() == "import_statement") {
    each_item(stmt, src, [&](const Item& it) {
      if (it.name.empty()) return;
      ctx.imported_names.insert(std::string(it.alias ? *it.alias : first_segment(it.name)));
      ImportTarget::Module m{std::string(it.name), std::nullopt};
      if (it.alias) m.alias = std::string(*it.alias);
      ctx.imports.push_back(ImportStmt{from, ImportTarget{std::move(m)}, line});
    });
    return;
  }
  uint32_t level = 0;
  std::string module(from_module(stmt, src, level));
  if (has_wildcard(stmt)) {
    ctx.imports.push_back(ImportStmt{from, ImportTarget{ImportTarget::Symbol{module, "*", std::nullopt, level}}, line});
    return;
  }
  each_item(stmt, src, [&](const Item& it) {
    if (it.name.empty()) return;
    ctx.imported_names.insert(std::string(it.alias ? *it.alias : it.name));
    ImportTarget::Symbol s{module, std::string(it.name), std::nullopt, level};
    if (it.alias) s.alias = std::string(*it.alias);
    ctx.imports.push_back(ImportStmt{from, ImportTarget{std::move(s)}, line});
  });
}

}  // namespace tarv_parser_python
