// Giving the annotations of a unit their meaning, framework by framework.
#include "parsers/code/extractors/src/openapi_annot/decl.h"

#include <algorithm>
#include <array>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/contract_nodes.h"

namespace tarv_code_extractors::openapi_annot {

namespace ascii = tarv_core::ascii;

namespace {

struct StatusName {
  std::string_view decorator, constant, status;
};

// The NestJS status decorators and the HttpStatus constants they stand for.
constexpr std::array<StatusName, 11> kStatuses{{
    {"ApiOkResponse", "OK", "200"},
    {"ApiCreatedResponse", "CREATED", "201"},
    {"ApiAcceptedResponse", "ACCEPTED", "202"},
    {"ApiNoContentResponse", "NO_CONTENT", "204"},
    {"ApiBadRequestResponse", "BAD_REQUEST", "400"},
    {"ApiUnauthorizedResponse", "UNAUTHORIZED", "401"},
    {"ApiForbiddenResponse", "FORBIDDEN", "403"},
    {"ApiNotFoundResponse", "NOT_FOUND", "404"},
    {"ApiConflictResponse", "CONFLICT", "409"},
    {"ApiUnprocessableEntityResponse", "UNPROCESSABLE_ENTITY", "422"},
    {"ApiInternalServerErrorResponse", "INTERNAL_SERVER_ERROR", "500"},
}};

std::optional<std::string_view> decorator_status(std::string_view name) {
  for (const StatusName& s : kStatuses)
    if (s.decorator == name) return s.status;
  return std::nullopt;
}

bool has(const Unit& u, std::initializer_list<std::string_view> names) {
  return std::any_of(u.annots.begin(), u.annots.end(), [&](const Annot& a) {
    return std::find(names.begin(), names.end(), a.name) != names.end();
  });
}

void set_if_none(std::optional<std::string>& field, std::optional<std::string> value) {
  if (!field && value) field = std::move(value);
}

// The first token, when it is a non-empty string at depth 0.
std::optional<std::string> positional(const Toks& toks) {
  if (toks.empty() || toks[0].first != 0 || toks[0].second.kind != Tok::Kind::Str || toks[0].second.text.empty())
    return std::nullopt;
  return toks[0].second.text;
}

bool is_true_at(const Toks& toks, std::string_view name, int32_t depth) {
  const Tok* t = window(toks, name, depth);
  return t && t->is(Tok::Kind::Ident, "true");
}

std::optional<std::string> status_window(const Toks& toks, std::string_view name, int32_t depth) {
  const Tok* t = window(toks, name, depth);
  return t ? status_of(*t) : std::nullopt;
}

// Annotations nested in an annotation's arguments are read this deep. Real
// ones nest two or three levels (responses inside an operation); each level
// copies and tokenises its arguments again, so deeper ones are left unread.
constexpr int kMaxNestedAnnots = 8;

void java_annot(const Annot& a, std::string_view framework, Decl& decl, int nesting = 0) {
  const bool springfox = framework == "springfox";
  if (a.name == "Hidden" && !springfox) {
    decl.hidden = true;
  } else if (a.name == "Operation" && !springfox) {
    const Toks toks = tokens(a.args);
    set_if_none(decl.summary, named_str(toks, "summary", 0));
    set_if_none(decl.operation_id, named_str(toks, "operationId", 0));
    if (is_true_at(toks, "hidden", 0)) decl.hidden = true;
    if (nesting < kMaxNestedAnnots)
      for (const Annot& nested : annotations(a.args, false, true)) java_annot(nested, framework, decl, nesting + 1);
  } else if (a.name == "ApiOperation" && springfox) {
    const Toks toks = tokens(a.args);
    std::optional<std::string> summary = named_str(toks, "value", 0);
    set_if_none(decl.summary, summary ? summary : positional(toks));
    set_if_none(decl.operation_id, named_str(toks, "nickname", 0));
    if (is_true_at(toks, "hidden", 0)) decl.hidden = true;
  } else if (a.name == "ApiResponse") {
    const Toks toks = tokens(a.args);
    std::optional<std::string> status = status_window(toks, springfox ? "code" : "responseCode", 0);
    const Tok* t = springfox ? window(toks, "response", 0) : window(toks, "implementation", std::nullopt);
    std::optional<std::string> type;
    if (t && t->kind == Tok::Kind::Ident) {
      std::string_view v = t->text;
      while (v.ends_with(".class")) v.remove_suffix(6);
      type = std::string(v);
    }
    decl.response(status, type);
  } else if (a.name == "ApiResponses") {
    if (nesting < kMaxNestedAnnots)
      for (const Annot& nested : annotations(a.args, false, true)) java_annot(nested, framework, decl, nesting + 1);
  }
}

// The type of a SwaggerResponse or ProducesResponseType: typeof(T), else the
// generic argument.
std::optional<std::string> csharp_type(const Annot& a) {
  const std::string_view args = a.args;
  if (const size_t at = args.find("typeof"); at != std::string_view::npos && at + 6 < args.size()) {
    size_t p = at + 6;
    while (p < args.size() && (args[p] == ' ' || args[p] == '\t' || args[p] == '\n' || args[p] == '\r' || args[p] == '\f'))
      ++p;
    if (p < args.size() && args[p] == '(') {
      int depth = 0;
      for (size_t q = p; q < args.size();) {
        if (auto e = skip_lexeme(args, q)) {
          q = *e;
          continue;
        }
        const char c = args[q];
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if ((c == ')' || c == ']' || c == '}') && --depth == 0) {
          const std::string_view inner = tarv_core::unicode::trim(args.substr(p + 1, q - p - 1));
          if (!inner.empty()) return std::string(inner);
          break;
        }
        ++q;
      }
    }
  }
  const std::string_view g = tarv_core::unicode::trim(a.generic);
  if (!g.empty()) return std::string(g);
  return std::nullopt;
}

void csharp_annot(const Annot& a, Decl& decl) {
  if (a.name == "SwaggerResponse" || a.name == "ProducesResponseType") {
    const Toks toks = tokens(a.args);
    std::optional<std::string> status;
    for (const auto& [depth, tok] : toks)
      if (depth == 0 && (status = status_of(tok))) break;
    std::optional<std::string> type = csharp_type(a);
    if (a.name == "ProducesResponseType" && !status && type &&
        std::all_of(toks.begin(), toks.end(), [](const auto& t) {
          return t.first != 0 || t.second.is(Tok::Kind::Ident, "typeof") || t.second.is(Tok::Kind::Punct, "(") ||
                 t.second.is(Tok::Kind::Punct, ")");
        }))
      status = "200";
    decl.response(status, type);
  } else if (a.name == "SwaggerOperation") {
    const Toks toks = tokens(a.args);
    std::optional<std::string> summary = named_str(toks, "Summary", 0);
    set_if_none(decl.summary, summary ? summary : positional(toks));
    set_if_none(decl.operation_id, named_str(toks, "OperationId", 0));
  } else if (a.name == "ApiExplorerSettings") {
    if (is_true_at(tokens(a.args), "IgnoreApi", 0)) decl.hidden = true;
  }
}

// "type: Pet" gives Pet, "type: [Pet]" gives Pet[].
std::optional<std::string> nest_type(const Toks& toks) {
  for (size_t i = 0; i + 2 < toks.size(); ++i) {
    if (!toks[i].second.is(Tok::Kind::Ident, "type") || toks[i].first != 1) continue;
    const Tok& sep = toks[i + 1].second;
    if (!sep.is(Tok::Kind::Punct, ":") && !sep.is(Tok::Kind::Punct, "=")) continue;
    const Tok& t = toks[i + 2].second;
    if (t.kind == Tok::Kind::Ident) return t.text;
    if (t.is(Tok::Kind::Punct, "[") && i + 3 < toks.size() && toks[i + 3].second.kind == Tok::Kind::Ident)
      return toks[i + 3].second.text + "[]";
    return std::nullopt;
  }
  return std::nullopt;
}

void nest_annot(const Annot& a, Decl& decl) {
  if (a.name == "ApiResponse") {
    const Toks toks = tokens(a.args);
    decl.response(status_window(toks, "status", 1), nest_type(toks));
  } else if (a.name == "ApiOperation") {
    const Toks toks = tokens(a.args);
    set_if_none(decl.summary, named_str(toks, "summary", 1));
    set_if_none(decl.operation_id, named_str(toks, "operationId", 1));
  } else if (a.name == "ApiExcludeEndpoint") {
    decl.hidden = true;
  } else if (auto status = decorator_status(a.name)) {
    decl.response(std::string(*status), nest_type(tokens(a.args)));
  }
}

void go_annot(const Annot& a, Decl& decl) {
  const std::string key = ascii::lower(a.name);
  if (key == "id") {
    std::string_view args = tarv_core::unicode::trim(a.args);
    size_t e = 0;
    while (e < args.size() && !tarv_core::unicode::is_white_space(static_cast<unsigned char>(args[e]))) ++e;
    if (e) set_if_none(decl.operation_id, comment_text(args.substr(0, e)));
  } else if (key == "summary") {
    const std::string_view s = tarv_core::unicode::trim(a.args);
    if (!s.empty()) set_if_none(decl.summary, comment_text(s));
  } else if (key == "success" || key == "failure" || key == "response") {
    const Toks toks = tokens(a.args);
    std::vector<std::string> statuses;
    std::optional<size_t> ended;
    if (!toks.empty() && toks[0].first != 0) ended = 0;
    for (size_t i = 0; !ended && i < toks.size(); ++i) {
      const Tok& t = toks[i].second;
      if (t.is(Tok::Kind::Ident, "default")) {
        statuses.emplace_back("default");
      } else if (t.kind == Tok::Kind::Ident) {
        if (auto s = status_of(t)) statuses.push_back(std::move(*s));
      } else if (!t.is(Tok::Kind::Punct, ",")) {
        ended = i;
        break;
      }
      if (i + 1 < toks.size() && toks[i + 1].first != 0) ended = i + 1;
    }
    std::optional<std::string> type;
    if (ended && *ended + 3 < toks.size()) {
      const size_t t = *ended;
      if (toks[t].second.is(Tok::Kind::Punct, "{") && toks[t + 1].second.kind == Tok::Kind::Ident &&
          toks[t + 2].second.is(Tok::Kind::Punct, "}") && toks[t + 3].second.kind == Tok::Kind::Ident)
        type = toks[t + 3].second.text + (toks[t + 1].second.text == "array" ? "[]" : "");
    }
    for (const std::string& s : statuses) decl.response(s, type);
  }
}

std::optional<std::string> first_str(const Toks& toks) {
  for (const auto& [depth, t] : toks)
    if (t.kind == Tok::Kind::Str && !t.text.empty()) return t.text;
  return std::nullopt;
}

void rswag_annot(const Annot& a, Decl& decl) {
  if (contracts::is_route_verb(a.name)) {
    set_if_none(decl.summary, first_str(tokens(a.args)));
  } else if (a.name == "response") {
    const Toks toks = tokens(a.args);
    for (const auto& [depth, t] : toks)
      if (t.kind != Tok::Kind::Punct) {
        decl.response(status_of(t), std::nullopt);
        break;
      }
  } else if (a.name == "operationId") {
    set_if_none(decl.operation_id, first_str(tokens(a.args)));
  }
}

std::optional<std::string_view> label(const Gates& g, const Unit& u) {
  switch (g.family) {
    case Family::Java:
      if (g.springdoc && has(u, {"Operation"})) return "springdoc";
      if (g.springfox && has(u, {"ApiOperation"})) return "springfox";
      if (has(u, {"ApiResponse", "ApiResponses"})) {
        if (!g.springdoc) return "springfox";
        const bool code = std::any_of(u.annots.begin(), u.annots.end(),
                                      [](const Annot& a) { return a.args.find("responseCode") != std::string::npos; });
        if (code) return "springdoc";
        return g.springfox ? "springfox" : "springdoc";
      }
      return std::nullopt;
    case Family::CSharp:
      if (g.swashbuckle && has(u, {"SwaggerOperation", "SwaggerResponse"})) return "swashbuckle";
      if (g.apiexplorer && has(u, {"ProducesResponseType"})) return "aspnet-apiexplorer";
      return std::nullopt;
    case Family::TypeScript:
      if (g.nestjs && std::any_of(u.annots.begin(), u.annots.end(), [](const Annot& a) {
            return a.name == "ApiResponse" || a.name == "ApiOperation" || decorator_status(a.name);
          }))
        return "nestjs";
      return std::nullopt;
    case Family::Go:
      if (g.swaggo && std::any_of(u.annots.begin(), u.annots.end(),
                                  [](const Annot& a) { return ascii::iequals(a.name, "router"); }))
        return "swaggo";
      return std::nullopt;
    case Family::Ruby:
      if (g.rswag && !u.annots.empty() && contracts::is_route_verb(u.annots.front().name)) return "rswag";
      return std::nullopt;
  }
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

void Decl::response(const std::optional<std::string>& status, const std::optional<std::string>& type) {
  if (!status) return;
  if (std::find(statuses.begin(), statuses.end(), *status) == statuses.end()) statuses.push_back(*status);
  if (!type || type->empty() || type_of(*status)) return;
  response_types.emplace_back(*status, *type);
}

std::optional<std::string> Decl::type_of(std::string_view status) const {
  for (const auto& [s, t] : response_types)
    if (s == status) return t;
  return std::nullopt;
}

std::optional<std::string> status_of(const Tok& tok) {
  if (tok.kind == Tok::Kind::Punct) return std::nullopt;
  const std::string_view w = tok.text;
  if (tok.kind == Tok::Kind::Str) {
    if (w.size() == 3 && w[0] >= '1' && w[0] <= '5' && w.substr(1) == "XX") return std::string(w);
    if (w == "default") return std::string(w);
  }
  const size_t dot = w.rfind('.');
  std::string_view last = dot == std::string_view::npos ? w : w.substr(dot + 1);
  if (last.size() > 5 && last.starts_with("Status")) {
    if (last.size() < 9 || (last.size() > 9 && (static_cast<unsigned char>(last[9]) & 0xC0) == 0x80))
      return std::nullopt;
    last = last.substr(6, 3);
  } else if (w.size() > 10 && w.starts_with("HttpStatus.")) {
    for (const StatusName& s : kStatuses)
      if (s.constant == last) return std::string(s.status);
    return std::nullopt;
  }
  if (last.size() != 3 || !ascii::is_digit(last[0]) || !ascii::is_digit(last[1]) || !ascii::is_digit(last[2]))
    return std::nullopt;
  const int v = (last[0] - '0') * 100 + (last[1] - '0') * 10 + (last[2] - '0');
  if (v < 100 || v > 599) return std::nullopt;
  return std::string(last);
}

std::optional<Gates> gates_of(std::string_view language, std::string_view source) {
  Gates g;
  bool any = false;
  if (language == "java") {
    g.family = Family::Java;
    g.springdoc = contains(source, "io.swagger.v3.oas.annotations");
    g.springfox = contains(source, "io.swagger.annotations");
    any = g.springdoc || g.springfox;
  } else if (language == "csharp") {
    g.family = Family::CSharp;
    g.swashbuckle = contains(source, "Swashbuckle.AspNetCore.Annotations");
    g.apiexplorer = contains(source, "Microsoft.AspNetCore.Mvc");
    any = g.swashbuckle || g.apiexplorer;
  } else if (language == "typescript" || language == "js" || language == "react" || language == "angular") {
    g.family = Family::TypeScript;
    any = g.nestjs = contains(source, "@nestjs/swagger");
  } else if (language == "go") {
    g.family = Family::Go;
    any = g.swaggo = contains(source, "@Router") || contains(source, "@router");
  } else if (language == "ruby") {
    g.family = Family::Ruby;
    any = g.rswag = (contains(source, "path '") || contains(source, "path \"")) &&
                    (contains(source, "swagger_helper") || contains(source, "openapi_helper") || contains(source, "rswag"));
  }
  if (!any) return std::nullopt;
  return g;
}

std::optional<std::pair<std::string_view, Decl>> interpret(const Gates& gates, const Unit& unit) {
  const std::optional<std::string_view> framework = label(gates, unit);
  if (!framework) return std::nullopt;
  Decl decl;
  for (const Annot& a : unit.annots) {
    switch (gates.family) {
      case Family::Java: java_annot(a, *framework, decl); break;
      case Family::CSharp: csharp_annot(a, decl); break;
      case Family::TypeScript: nest_annot(a, decl); break;
      case Family::Go: go_annot(a, decl); break;
      case Family::Ruby: rswag_annot(a, decl); break;
    }
  }
  return std::pair{*framework, std::move(decl)};
}

}  // namespace tarv_code_extractors::openapi_annot
