// Import recording: one ImportStmt per spec, and the local names under which
// repository packages, outside packages, GORM and DI containers are known.
#include "parsers/code/go/src/steps.h"

namespace tarv_parser_go {

namespace {

constexpr std::string_view kGormV2 = "gorm.io/gorm";
constexpr std::string_view kGormV1 = "github.com/jinzhu/gorm";
constexpr std::string_view kWire = "github.com/google/wire";
constexpr std::string_view kFx = "go.uber.org/fx";
constexpr std::string_view kDig = "go.uber.org/dig";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string slashes_to_colons(std::string_view p) {
  std::string out;
  for (char c : p) {
    if (c == '/') out += "::";
    else out.push_back(c);
  }
  return out;
}

// Whether `s` can be written in Go code as a package name.
bool is_go_name(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          static_cast<unsigned char>(c) >= 0x80))
      return false;
  return true;
}

// The name code uses for a repository package imported without an alias.
// The root package of a module drops a major-version element (example/mod/v2
// is mod); any package whose last element is no Go name (go-redis, yaml.v3)
// goes by the first of its local names that is one. A package directory
// inside a module named v1 is the package v1. None when no local name is a
// Go name.
std::optional<std::string> unaliased_name(std::string_view path, bool module_root) {
  size_t sl = path.rfind('/');
  std::string_view last = sl == std::string_view::npos ? path : path.substr(sl + 1);
  if (!module_root && is_go_name(last)) return std::string(last);
  for (auto& n : import_local_names(path))
    if (is_go_name(n)) return std::move(n);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> import_local_names(std::string_view path) {
  size_t sl = path.rfind('/');
  std::string_view last = sl == std::string_view::npos ? path : path.substr(sl + 1);
  if (last.size() >= 2 && last[0] == 'v' && all_digits(last.substr(1)) && sl != std::string_view::npos) {
    std::string_view before = path.substr(0, sl);
    size_t s2 = before.rfind('/');
    last = s2 == std::string_view::npos ? before : before.substr(s2 + 1);
  }
  std::vector<std::string> out{std::string(last)};
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view after = last.substr(dot + 1);
    if (after.size() >= 2 && after[0] == 'v' && all_digits(after.substr(1))) out.emplace_back(last.substr(0, dot));
  }
  if (last.size() >= 3) {
    if (last.starts_with("go-")) out.emplace_back(last.substr(3));
    if (last.ends_with("-go")) out.emplace_back(last.substr(0, last.size() - 3));
  }
  return out;
}

void record_import(Node spec, const FileCtx& f, Acc& ctx) {
  std::optional<std::string> alias;
  Node nm = spec.field(F().name);
  if (!nm.is_null()) alias = std::string(text_of(nm, f.src));
  Node pn = spec.field(F().path);
  if (pn.is_null()) return;
  std::string_view path = text_of(pn, f.src);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);

  bool blank = alias && *alias == "_";
  bool dot_or_blank = alias && (*alias == "." || *alias == "_");
  if ((path == kGormV2 || path == kGormV1) && !blank) ctx.gorm.imports_gorm = true;
  if (path == "net/http" && !blank) {
    if (!alias) ctx.net_http_names.insert("http");
    else if (*alias == ".") ctx.net_http_dot = true;
    else ctx.net_http_names.insert(*alias);
  }
  std::optional<DiContainer> di;
  std::string_view di_default;
  if (path == kWire) di = DiContainer::Wire, di_default = "wire";
  else if (path == kFx) di = DiContainer::Fx, di_default = "fx";
  else if (path == kDig) di = DiContainer::Dig, di_default = "dig";
  if (di) {
    std::string local = alias ? *alias : std::string(di_default);
    if (local != "." && local != "_") {
      auto [it, inserted] = ctx.di_imports.try_emplace(std::move(local), *di);
      if (!inserted) {
        if (it->second == DiContainer::Dig) --ctx.dig_imports;
        it->second = *di;
      }
      if (*di == DiContainer::Dig) ++ctx.dig_imports;
    }
  }

  auto match = f.modules->map(path, f.file_qname);
  tarv_code_domain::ImportTarget::Module target;
  if (match) {
    if (!alias) {
      for (auto& n : import_local_names(path)) ctx.import_aliases[n] = match->package_qname;
    } else if (!dot_or_blank) {
      ctx.import_aliases[*alias] = match->package_qname;
    }
    target.path = match->package_qname;
    target.alias = alias;
    if (!alias) {
      // The binders name an unaliased import by its qname's last segment,
      // and the root package by the alias: where code names the package
      // otherwise, the statement says how.
      std::optional<std::string> name = unaliased_name(path, match->module && path == match->module->module_path);
      std::string_view qname = match->package_qname;
      const size_t at = qname.rfind("::");
      std::string_view segment = at == std::string_view::npos ? qname : qname.substr(at + 2);
      if (name && (qname.empty() || *name != segment)) target.alias = std::move(name);
      else if (qname.empty()) target.alias = import_local_names(path).front();
    }
  } else {
    if (!alias) {
      for (auto& n : import_local_names(path)) ctx.external_packages.insert(n);
    } else if (!dot_or_blank) {
      ctx.external_packages.insert(*alias);
    }
    target.path = slashes_to_colons(path);
    target.alias = alias;
    // Inside a module, "context" outside is not the repository's package
    // context. A file no module holds is built by its path in the tree, as
    // a GOPATH workspace builds it, where the path may name a directory.
    target.outside = f.modules->holds_file(f.file_qname);
  }
  ctx.imports.push_back({std::string(f.file_qname), std::move(target), row_of(spec)});
}

}  // namespace tarv_parser_go
