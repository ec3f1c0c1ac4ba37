#include "parsers/code/extractors/src/prisma/prisma.h"

#include <algorithm>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/cells/entity_table.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/jvm.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::prisma {

namespace {

constexpr int kMaxDepth = 8;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

bool model_name(std::string_view s) {
  if (s.empty() || !(tarv_core::ascii::is_alpha(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return tarv_core::ascii::is_alnum(c) || c == '_'; });
}

// The first two tokens of a header line, split at white space and "{".
std::pair<std::string_view, std::string_view> header_tokens(std::string_view code) {
  auto token = [&](size_t& p, bool skip_empty) {
    if (skip_empty)
      while (p < code.size() && (is_ws(code[p]) || code[p] == '{')) ++p;
    const size_t b = p;
    while (p < code.size() && !is_ws(code[p]) && code[p] != '{') ++p;
    return code.substr(b, p - b);
  };
  size_t p = 0;
  std::string_view first = token(p, false);
  std::string_view second = token(p, true);
  return {first, second};
}

enum class Current : uint8_t { None, Datasource, Model };

struct Scanner {
  std::vector<Block> blocks;
  // The names in `blocks`, so a schema of many models does not compare each
  // closing block with every block before it.
  absl::flat_hash_set<std::string> names;
  std::optional<std::string> provider;
  Current current = Current::None;
  Block open;

  void close_block() {
    if (current == Current::Model && names.insert(open.name).second) blocks.push_back(std::move(open));
    open = Block{};
    current = Current::None;
  }
};

}  // namespace

bool is_prisma_schema(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.size() >= 8 && name.ends_with(".prisma");
}

std::optional<std::string> first_string(std::string_view text) {
  const size_t q = text.find('"');
  if (q == std::string_view::npos) return std::nullopt;
  std::string out;
  for (size_t i = q + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      out.push_back(text[++i]);
      continue;
    }
    if (c == '"') return out;
    out.push_back(c);
  }
  return std::nullopt;
}

std::pair<std::vector<Block>, std::optional<std::string>> scan(std::string_view text) {
  Scanner sc;
  int depth = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    const bool last = lf == std::string_view::npos;
    if (last) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (last && line.empty() && start == text.size() && start != 0) break;
    start = lf + 1;

    int opens = 0, closes = 0;
    bool in_string = false;
    size_t code_end = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (in_string) {
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
        code_end = i;
        break;
      } else if (c == '{') ++opens;
      else if (c == '}') ++closes;
    }
    const std::string_view code = tarv_core::unicode::trim(line.substr(0, code_end));

    if (depth == 0 && opens > 0) {
      auto [first, second] = header_tokens(code);
      sc.current = Current::None;
      sc.open = Block{};
      if (first == "datasource") {
        sc.current = Current::Datasource;
      } else if (first == "model" && model_name(second)) {
        sc.current = Current::Model;
        sc.open = Block{std::string(second), std::nullopt};
      }
    } else if (depth == 1) {
      if (sc.current == Current::Model && !sc.open.map && code.size() >= 5 && code.starts_with("@@map")) {
        // The table cell and the marker line are kept and shown: a URL
        // written where a name belongs keeps no credentials.
        if (auto s = first_string(code.substr(5)); s && !tarv_core::unicode::trim(*s).empty())
          sc.open.map = tarv_code_domain::endpoint::mask_url_credentials(*s);
      } else if (sc.current == Current::Datasource && !sc.provider && code.starts_with("provider")) {
        std::string_view rest = tarv_core::unicode::trim_start(code.substr(8));
        if (rest.starts_with('=')) {
          rest = tarv_core::unicode::trim_start(rest.substr(1));
          if (rest.starts_with('[') || rest.starts_with('"')) {
            sc.provider = first_string(rest);
            if (sc.provider) sc.provider = tarv_code_domain::endpoint::mask_url_credentials(*sc.provider);
          }
        }
      }
    }
    const int d = depth + opens;
    depth = closes > d ? 0 : d - closes;
    if (depth > kMaxDepth) break;
    if (closes >= d) sc.close_block();
    if (last) break;
  }
  sc.close_block();
  return {std::move(sc.blocks), std::move(sc.provider)};
}

PrismaSchema extract_prisma_models(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo,
                                   const std::optional<std::string>& shared) {
  namespace nk = tarv_code_domain::node_kind;
  auto [blocks, own] = scan(text);
  PrismaSchema out;
  out.datasource_here = own.has_value();
  out.provider = own ? own : shared;
  const std::string_view flavor = out.provider && *out.provider == "mongodb" ? "nosql" : "sql";
  for (const Block& b : blocks) {
    const std::string qname = tarv_code_domain::jvm::data_entity_qname(flavor, b.name);
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::DATA_ENTITY, qname);
    tarv_core::Node node{id, repo, tarv_core::Confidence::Strong, {}};
    if (b.map) {
      node.cells.push_back(tarv_code_domain::cells::to_cell(tarv_code_domain::cells::EntityTable{"prisma", *b.map}));
      ++out.mapped;
    }
    out.nodes.push_back(std::move(node));
    out.nav.record(id, b.name, qname, nk::DATA_ENTITY, module);
    out.edges.push_back(tarv_core::Edge{module, id, tarv_code_domain::edge_category::ACCESSES_DATA,
                                        tarv_core::Confidence::Strong, {}});
  }
  out.models = blocks.size();
  return out;
}

std::string PrismaSchema::marker(std::string_view path) const {
  const std::string_view where = datasource_here ? "here" : provider ? "repo" : "none";
  return fmt::format("[orm-prisma] models={} mapped={} provider={} datasource={} file={}", models, mapped,
                     provider ? std::string_view(*provider) : std::string_view("-"), where, path);
}

std::optional<std::string> shared_provider(std::span<const std::string_view> texts) {
  std::optional<std::string> first;
  for (std::string_view t : texts) {
    std::optional<std::string> p = scan(t).second;
    if (!p) continue;
    if (!first) first = std::move(p);
    else if (*first != *p) return std::nullopt;
  }
  return first;
}

}  // namespace tarv_code_extractors::prisma
