#include "code-domain/src/overlay/tarv_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/src/file_read.h"
#include "core/src/toml.h"
#include "core/src/under_root.h"
#include "code-domain/src/overlay/toml_typed.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::tarv_config {

using toml::Field;
using toml::Node;
using toml::ReadError;
using toml::ReadResult;

namespace {

// The one typed read of the whole document.
ReadResult read_config(const toml::Document& d, TarvConfig& c) {
  const Field fields[] = {
      {"version", false, [&](const Node& v) { return toml::read_u32(v, c.version); }},
      {"walk", false, [&](const Node& v) { return read_walk(d, v, c.walk); }},
      {"project", false, [&](const Node& v) { return read_projects(d, v, c.project); }},
      {"entrypoints", false, [&](const Node& v) { return read_entrypoints(d, v, c.entrypoints); }},
      {"constants", false,
       [&](const Node& v) -> ReadResult {
         if (v.kind != toml::Kind::Table) return toml::invalid_type(v, "a map");
         c.constants.clear();
         for (const toml::Entry& e : v.entries) {
           const Node& value = d.node(e.value);
           WithSpan<std::string> s;
           if (auto err = toml::read_value(value, s.value)) return err;
           s.start = value.span.start;
           s.end = value.span.end;
           c.constants.insert_or_assign(e.key, std::move(s));
         }
         return std::nullopt;
       }},
      {"route_prefix", false, [&](const Node& v) { return read_route_prefixes(d, v, c.route_prefix); }},
      {"wrapper", false, [&](const Node& v) { return read_wrappers(d, v, c.wrapper); }},
      {"edge", false, [&](const Node& v) { return read_architecture_section(d, v, c.edge); }},
      {"constraint", false, [&](const Node& v) { return read_architecture_section(d, v, c.constraint); }},
      {"decision", false, [&](const Node& v) { return read_architecture_section(d, v, c.decision); }},
      {"note", false, [&](const Node& v) { return read_architecture_section(d, v, c.note); }},
      {"component", false, [&](const Node& v) { return read_architecture_section(d, v, c.component); }},
      {"layer", false, [&](const Node& v) { return read_architecture_section(d, v, c.layer); }},
  };
  return toml::read_struct(d, d.root(), "struct TarvConfig", fields);
}

std::string os_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::array<std::pair<std::string_view, size_t>, 12> LoadedConfig::section_counts() const {
  const TarvConfig& c = config;
  return {{
      {"walk", c.walk.skip.size() + c.walk.tests.size()},
      {"project", c.project.size()},
      {"entrypoints", c.entrypoints.qnames.size()},
      {"constants", c.constants.size()},
      {"route_prefix", c.route_prefix.size()},
      {"wrapper", c.wrapper.size()},
      {"edge", c.edge.size()},
      {"constraint", c.constraint.size()},
      {"decision", c.decision.size()},
      {"note", c.note.size()},
      {"component", c.component.size()},
      {"layer", c.layer.size()},
  }};
}

uint32_t LoadedConfig::line_of(size_t offset) const {
  size_t n = static_cast<size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
  if (n < 1) n = 1;
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

std::string LoadedConfig::decl_of(size_t offset) const { return fmt::format("{}:{}", kOverlayFile, line_of(offset)); }

LoadedConfig failed(std::string message) {
  LoadedConfig lc;
  lc.errors.push_back(std::move(message));
  return lc;
}

LoadedConfig parse_str(std::string_view text) {
  text = tarv_core::unicode::drop_bom(text);
  LoadedConfig lc;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lc.line_starts.push_back(i + 1);

  auto whole_file_ignored = [&](const std::string& message, std::optional<toml::Span> span) {
    std::string one_line;
    for (char ch : message) {
      if (ch == '\n') one_line += "; ";
      else one_line += ch;
    }
    std::string body = fmt::format("{}; the whole file is ignored", one_line);
    if (span) lc.errors.push_back(fmt::format("{}:{}: {}", kOverlayFile, lc.line_of(span->start), body));
    else lc.errors.push_back(fmt::format("{}: {}", kOverlayFile, body));
  };

  toml::ParseResult parsed = toml::parse(text);
  if (!parsed.ok()) {
    whole_file_ignored(parsed.error().message, parsed.error().span);
    return lc;
  }
  TarvConfig config;
  if (ReadResult err = read_config(*parsed, config)) {
    whole_file_ignored(err->message, err->span);
    return lc;
  }
  lc.config = std::move(config);
  lc.validate(text);
  return lc;
}

std::optional<LoadedConfig> load(const std::filesystem::path& repo_root) {
  namespace fr = tarv_core::file_read;
  auto cannot_read = [](const std::string& why) { return failed(fmt::format("{}: cannot read: {}", kOverlayFile, why)); };
  // Reached below the root without following a link (an overlay that points
  // out of the repository is not read), and only from a regular file: a
  // FIFO in its place cannot hang the build.
  fr::ReadResult r = tarv_core::under_root::read_file(repo_root, std::filesystem::path(".tarv") / "overlay.toml",
                                                       kMaxOverlayBytes);
  switch (r.status) {
    case fr::ReadStatus::Ok: break;
    case fr::ReadStatus::Missing: return std::nullopt;
    case fr::ReadStatus::NotRegular:
      if (r.mode == S_IFDIR) return cannot_read(os_error_text(EISDIR));
      if (r.mode == S_IFLNK || r.mode == 0) return cannot_read("a symbolic link, not a regular file");
      return cannot_read("not a regular file");
    case fr::ReadStatus::TooLarge: return cannot_read(fmt::format("file is larger than {} bytes", kMaxOverlayBytes));
    case fr::ReadStatus::Unreadable: return cannot_read(os_error_text(r.error ? r.error : EIO));
  }
  if (!tarv_core::unicode::is_valid_utf8(r.text))
    return failed(fmt::format("{}: not valid UTF-8; the whole file is ignored", kOverlayFile));
  return parse_str(r.text);
}

}  // namespace tarv_code_domain::tarv_config
