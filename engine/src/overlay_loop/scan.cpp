// Scanning a candidate: its stanzas, their handles and `# gap:` links, and
// the loader's verdict moved to the candidate's own lines.
#include <algorithm>
#include <iterator>
#include <charconv>

#include <fmt/format.h>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/overlay_loop/writer.h"

namespace tarv_engine::overlay_loop::writer {

namespace toml = tarv_core::toml;
namespace tc = tarv_code_domain::tarv_config;

std::string StanzaRef::handle() const {
  if (section == "constants" && key) return "constants." + *key;
  return fmt::format("{}#{}", section, index);
}

std::string one_line(std::string_view message) {
  std::string out;
  for (char c : tarv_core::unicode::trim(message)) {
    if (c == '\n') out += "; ";
    else out += c;
  }
  return out;
}

namespace {

bool is_link(std::string_view piece) {
  if (piece.size() != 20 || !piece.starts_with("gap:")) return false;
  return std::all_of(piece.begin() + 4, piece.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The shape of a value as a candidate's messages name it.
std::string_view shape(const toml::Node& n) {
  switch (n.kind) {
    case toml::Kind::String: return "string";
    case toml::Kind::Integer: return "integer";
    case toml::Kind::Float: return "float";
    case toml::Kind::Boolean: return "boolean";
    case toml::Kind::Array: return n.array_of_tables ? "array of tables" : "array";
    case toml::Kind::Table: return n.origin == toml::TableOrigin::Inline ? "inline table" : "table";
    default: return "datetime";
  }
}

bool is_table_array(const toml::Node& n) { return n.kind == toml::Kind::Array && n.array_of_tables; }
bool is_table(const toml::Node& n) { return n.kind == toml::Kind::Table && n.origin != toml::TableOrigin::Inline; }

struct Placed {
  StanzaRef ref;
  size_t position;
};

void scan_sections(const toml::EditDoc& d, std::vector<Placed>& out, std::vector<std::string>& errors) {
  for (const toml::Entry& e : d.root().entries) {
    const toml::Node& v = d.node(e.value);
    const std::string& key = e.key;
    if (key == "version") continue;
    auto known = std::find(std::begin(kCandidateSections), std::end(kCandidateSections), key);
    if (known == std::end(kCandidateSections)) {
      errors.push_back(fmt::format("candidate: {}: a candidate carries only overlay sections and entrypoints ({})",
                                   is_table_array(v) ? "[[" + key + "]]" : "[" + key + "]",
                                   "route_prefix, wrapper, edge, constants, entrypoints"));
      continue;
    }
    const std::string_view section = *known;
    const bool tables = section != "constants" && section != "entrypoints";
    if (tables ? !is_table_array(v) : !is_table(v)) {
      errors.push_back(fmt::format("candidate: `{}` is written as {}; write it as {}", key, shape(v),
                                   tables ? "[[" + key + "]] tables" : "a [" + key + "] table"));
      continue;
    }
    if (tables) {
      for (size_t i = 0; i < v.items.size(); ++i) {
        Placed p{StanzaRef{{}, std::nullopt, section, i + 1}, d.position(v.items[i])};
        p.ref.gaps = gap_links(d.header_prefix(v.items[i]), p.ref, errors);
        out.push_back(std::move(p));
      }
    } else if (section == "constants") {
      for (size_t i = 0; i < v.entries.size(); ++i) {
        Placed p{StanzaRef{{}, v.entries[i].key, section, i + 1}, d.position(e.value)};
        auto at = constant_line(d, e.value, v.entries[i]);
        p.ref.gaps = gap_links(at ? std::optional<std::string_view>(at->prefix) : std::nullopt, p.ref, errors);
        out.push_back(std::move(p));
      }
    } else {
      const toml::Entry* q = d.doc().find(v, "qnames");
      if (!q || d.node(q->value).kind != toml::Kind::Array || d.node(q->value).array_of_tables) continue;
      const toml::Node& arr = d.node(q->value);
      auto decor = d.element_decor(q->value);
      // The header's comment links every pattern: read once, unless it
      // holds a bad link, which each pattern's own message names.
      std::vector<std::string> header_errors;
      const std::vector<std::string> header_links =
          gap_links(d.header_prefix(e.value), StanzaRef{{}, std::nullopt, section, 1}, header_errors);
      for (size_t i = 0; i < arr.items.size(); ++i) {
        const toml::Node& el = d.node(arr.items[i]);
        Placed p{StanzaRef{{}, std::nullopt, section, i + 1}, d.position(e.value)};
        if (el.kind == toml::Kind::String) p.ref.key = el.text;
        p.ref.gaps = header_errors.empty() ? header_links : gap_links(d.header_prefix(e.value), p.ref, errors);
        for (std::string& link : gap_links(d.slice(decor[i].prefix), p.ref, errors))
          if (std::find(p.ref.gaps.begin(), p.ref.gaps.end(), link) == p.ref.gaps.end())
            p.ref.gaps.push_back(std::move(link));
        out.push_back(std::move(p));
      }
    }
  }
}

}  // namespace

std::vector<std::string> gap_links(std::optional<std::string_view> comments, const StanzaRef& stanza,
                                   std::vector<std::string>& errors) {
  std::vector<std::string> links;
  std::string_view rest = comments.value_or("");
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = tarv_core::unicode::trim(line);
    if (!line.starts_with('#')) continue;
    line = tarv_core::unicode::trim_start(line.substr(1));
    if (!line.starts_with("gap:")) continue;
    std::vector<std::string_view> pieces;
    std::string_view body = line.substr(4);
    size_t i = 0;
    while (i < body.size()) {
      while (i < body.size() && (is_space(body[i]) || body[i] == ',')) ++i;
      size_t start = i;
      while (i < body.size() && !is_space(body[i]) && body[i] != ',') ++i;
      if (i > start) pieces.push_back(body.substr(start, i - start));
    }
    if (pieces.empty())
      errors.push_back(fmt::format("candidate: {}: a `# gap:` comment links no gap id", stanza.handle()));
    for (std::string_view piece : pieces) {
      if (!is_link(piece)) {
        errors.push_back(fmt::format("candidate: {}: `# gap:` link {} is not gap:<16 lower hex>", stanza.handle(),
                                     tarv_core::unicode::quoted(piece)));
      } else if (std::find(links.begin(), links.end(), piece) == links.end()) {
        links.emplace_back(piece);
      }
    }
  }
  return links;
}

std::optional<ConstantLine> constant_line(const toml::EditDoc& d, toml::NodeIndex table, const toml::Entry& e) {
  // The statement that holds the key, found by place: the statements are
  // in text order, so a table of many keys is not searched once per key.
  const auto& st = d.doc().statements;
  auto it = std::partition_point(st.begin(), st.end(),
                                 [&](const toml::Statement& s) { return s.span.end <= e.key_span.start; });
  if (it == st.end() || it->kind != toml::StatementKind::KeyValue) return std::nullopt;
  auto first = it;
  while (first != st.begin() && (std::prev(first)->kind == toml::StatementKind::Blank ||
                                 std::prev(first)->kind == toml::StatementKind::Comment))
    --first;
  const std::string_view prefix = d.slice({first->span.start, it->span.start});
  if (it->table == table && it->key.start == e.key_span.start && it->key.end == e.key_span.end)
    return ConstantLine{prefix, d.slice(it->span)};
  // A dotted key: the statement of the root whose key holds this one.
  if (it->table != 0 || e.key_span.start < it->key.start || e.key_span.end > it->key.end) return std::nullopt;
  return ConstantLine{prefix, d.slice({e.key_span.start, it->span.end})};
}

std::pair<std::optional<uint64_t>, std::string> split_location(std::string_view message) {
  const std::string prefix = std::string(tc::kOverlayFile) + ":";
  if (!message.starts_with(prefix)) return {std::nullopt, std::string(message)};
  std::string_view rest = message.substr(prefix.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return {std::nullopt, std::string(tarv_core::unicode::trim_start(rest))};
  std::optional<uint64_t> line;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + digits, v);
  if (ec == std::errc() && p == rest.data() + digits) line = v;
  rest.remove_prefix(digits);
  if (rest.starts_with(':')) rest.remove_prefix(1);
  return {line, std::string(tarv_core::unicode::trim_start(rest))};
}

std::vector<std::string> unlocated(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  out.reserve(messages.size());
  for (const std::string& m : messages) out.push_back(split_location(m).second);
  return out;
}

Scanned scan(std::string_view text) {
  text = drop_bom(text);
  Scanned s;
  auto parsed = toml::EditDoc::parse(text);
  if (!parsed.ok()) {
    s.errors.push_back("candidate: not valid TOML: " + one_line(parsed.error().message));
    return s;
  }
  std::vector<Placed> placed;
  scan_sections(*parsed, placed, s.errors);
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.position < b.position; });
  for (Placed& p : placed) s.stanzas.push_back(std::move(p.ref));

  const bool has_version = parsed->doc().find(parsed->root(), "version") != nullptr;
  const uint64_t offset = has_version ? 0 : 1;
  tc::LoadedConfig loaded = tc::parse_str(has_version ? std::string(text) : "version = 1\n" + std::string(text));
  for (const std::string& m : loaded.errors) {
    auto [line, body] = split_location(m);
    if (line) s.errors.push_back(fmt::format("candidate:{}: {}", *line >= offset ? *line - offset : 0, body));
    else s.errors.push_back(fmt::format("candidate: {}", body));
  }
  s.doc = std::move(*parsed);
  return s;
}

tarv_core::Result<Candidate> into_result(Scanned scanned) {
  if (!scanned.doc || !scanned.errors.empty()) return tarv_core::Error{fmt::format("{}", fmt::join(scanned.errors, "; "))};
  return Candidate{std::move(*scanned.doc), std::move(scanned.stanzas)};
}

std::string marker(std::optional<std::string_view> file, const std::vector<StanzaRef>& stanzas, size_t errors) {
  size_t per[5] = {0, 0, 0, 0, 0};
  size_t links = 0;
  for (const StanzaRef& s : stanzas) {
    for (size_t i = 0; i < 5; ++i)
      if (s.section == kCandidateSections[i]) ++per[i];
    links += s.gaps.size();
  }
  return fmt::format(
      "[overlay] candidate file={} stanzas={} (route_prefix={} wrapper={} edge={} constants={} entrypoints={}) "
      "gap_links={} errors={}",
      file ? *file : std::string_view("-"), stanzas.size(), per[0], per[1], per[2], per[3], per[4], links, errors);
}

tarv_core::Result<Candidate> report_candidate(std::optional<std::string_view> file, std::string_view text) {
  Scanned s = scan(text);
  tarv_core::diag::line(marker(file, s.stanzas, s.errors.size()));
  return into_result(std::move(s));
}

}  // namespace tarv_engine::overlay_loop::writer
