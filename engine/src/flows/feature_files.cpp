// The flows directory: one YAML file per feature and an index.json, kept in
// step with the records incrementally.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/src/atomic_file.h"
#include "core/src/build_stamp.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/under_root.h"
#include "engine/src/flows/feature_flows.h"
#include "store/src/layout.h"

namespace tarv_engine::feature_flows {

namespace fs = std::filesystem;

namespace {

// A previous index larger than this is not ours to read.
constexpr size_t kIndexCap = 64u << 20;

std::string version_text() {
  return fmt::format("{} (build {})", tarv_core::release(), tarv_core::build_stamp());
}

// A feature key or file stem that can only ever name one file inside the
// directory: no separator, no leading dot (so neither "." nor ".."), no NUL.
bool safe_stem(std::string_view s) {
  if (s.empty() || s.front() == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

bool is_under(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::string quoted_or_null(std::string_view s) { return tarv_core::json::quote(s); }

void yaml_items(std::string& out, std::string_view indent, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) {
    out += fmt::format("{}{}: []\n", indent, key);
    return;
  }
  out += fmt::format("{}{}:\n", indent, key);
  for (const auto& i : items) out += fmt::format("{}  - {}\n", indent, i);
}

void yaml_list(std::string& out, std::string_view indent, std::string_view key, const std::vector<FlowStep>& steps) {
  std::vector<std::string> items;
  for (const auto& s : steps) items.push_back(step_json(s));
  yaml_items(out, indent, key, items);
}

struct IndexRow {
  std::string feature;
  std::string file;
  uint64_t entries = 0;
  uint64_t callers = 0;
  uint64_t steps = 0;
  uint64_t data_sources = 0;
  std::string weakest;
};

int weakness(std::string_view w) {
  if (w == "weak") return 0;
  if (w == "medium") return 1;
  return 2;
}

IndexRow index_row(const FeatureFlow& f, std::string file) {
  IndexRow r{f.feature, std::move(file), f.entries.size(), 0, 0, f.data_sources.size(), "strong"};
  for (const auto& e : f.entries) {
    r.callers += e.callers.size();
    r.steps += e.steps.size();
    if (weakness(e.weakest) < weakness(r.weakest)) r.weakest = e.weakest;
  }
  return r;
}

std::string render_index(const std::vector<IndexRow>& rows, FlowGrouping grouping) {
  using tarv_core::json::quote;
  std::string out = "{\n";
  out += "  \"generator\": " + quote("tarv " + version_text()) + ",\n";
  out += "  \"grouping\": " + quote(grouping.word()) + ",\n";
  if (rows.empty()) {
    out += "  \"features\": []\n}\n";
    return out;
  }
  out += "  \"features\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const IndexRow& r = rows[i];
    out += "    {\n";
    out += "      \"feature\": " + quote(r.feature) + ",\n";
    out += "      \"file\": " + quote(r.file) + ",\n";
    out += fmt::format("      \"entries\": {},\n", r.entries);
    out += fmt::format("      \"callers\": {},\n", r.callers);
    out += fmt::format("      \"steps\": {},\n", r.steps);
    out += fmt::format("      \"data_sources\": {},\n", r.data_sources);
    out += "      \"weakest\": " + quote(r.weakest) + "\n";
    out += i + 1 < rows.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}\n";
  return out;
}

// The safe ".yaml" names a previous index lists, ascending; nothing for an
// unreadable or malformed index.
std::set<std::string> listed_files(std::string_view index_text) {
  std::set<std::string> out;
  auto doc = tarv_core::json::parse(index_text);
  if (!doc || doc->kind != tarv_core::json::Kind::Object) return out;
  const auto* features = doc->find("features");
  if (!features || features->kind != tarv_core::json::Kind::Array) return out;
  for (const auto& item : features->items) {
    if (item.kind != tarv_core::json::Kind::Object) continue;
    const auto* file = item.find("file");
    if (!file || file->kind != tarv_core::json::Kind::String) continue;
    std::string_view name = file->text;
    if (!name.ends_with(".yaml") || name.size() <= 5) continue;
    if (!safe_stem(name.substr(0, name.size() - 5))) continue;
    out.emplace(name);
  }
  return out;
}

WriteError invalid(std::string message) { return WriteError{WriteError::Kind::InvalidInput, std::move(message)}; }
WriteError io(std::string message) { return WriteError{WriteError::Kind::Io, std::move(message)}; }

}  // namespace

fs::path default_flows_dir(const fs::path& repo_root) { return tarv_store::layout::default_gmap_dir(repo_root) / "flows"; }

std::optional<fs::path> lenient_canonical(const fs::path& path, std::string& error) {
  std::error_code ec;
  fs::path abs = path;
  if (abs.is_relative()) {
    fs::path cwd = fs::current_path(ec);
    if (ec) {
      error = "cannot read the current directory: " + ec.message();
      return std::nullopt;
    }
    abs = cwd / path;
  }
  std::vector<fs::path> parts(abs.begin(), abs.end());
  for (size_t keep = parts.size(); keep > 0; --keep) {
    fs::path head;
    for (size_t i = 0; i < keep; ++i) head /= parts[i];
    fs::path canon = fs::canonical(head, ec);
    if (ec) continue;
    for (size_t i = keep; i < parts.size(); ++i) {
      if (parts[i] == "." || parts[i].empty()) continue;
      if (parts[i] == "..") canon = canon.has_relative_path() ? canon.parent_path() : canon;
      else canon /= parts[i];
    }
    return canon;
  }
  return abs;
}

std::string render_flow_yaml(const FeatureFlow& flow, FlowGrouping grouping) {
  std::string out = fmt::format("# generated by tarv {} - tarv flows; do not edit\n", version_text());
  out += "feature: " + quoted_or_null(flow.feature) + "\n";
  out += fmt::format("grouping: {}\n", grouping.word());
  tarv_core::json::Writer services;
  services.begin_array();
  for (const auto& s : flow.services) services.string(s);
  services.end_array();
  out += "services: " + services.take() + "\n";
  if (flow.entries.empty()) {
    out += "entries: []\n";
  } else {
    out += "entries:\n";
    for (const auto& e : flow.entries) {
      out += "  - entry: " + step_json(e.entry) + "\n";
      out += "    weakest: " + e.weakest + "\n";
      yaml_list(out, "    ", "callers", e.callers);
      yaml_list(out, "    ", "steps", e.steps);
    }
  }
  std::vector<std::string> sinks;
  for (const auto& s : flow.data_sources) sinks.push_back(sink_json(s));
  yaml_items(out, "", "data_sources", sinks);
  return out;
}

WriteResult write_feature_flows(const std::vector<fs::path>& repo_roots, const fs::path& out_dir,
                                const std::vector<FeatureFlow>& flows, FlowGrouping grouping) {
  const std::string shown = out_dir.string();
  std::string error;
  auto dir = lenient_canonical(out_dir, error);
  if (!dir) return io(error);
  // Where writes are anchored: a directory inside a root's .tarv/ is reached
  // from the root without following links, so a planted link cannot carry
  // the files out of the repository; any other directory is its own anchor.
  fs::path lexical = (out_dir.is_absolute() ? out_dir : fs::current_path() / out_dir).lexically_normal();
  fs::path anchor = lexical;
  fs::path rel;
  for (const fs::path& root : repo_roots) {
    auto canon_root = lenient_canonical(root, error);
    if (!canon_root) return io(error);
    if (is_under(*dir, *canon_root) && !is_under(*dir, *canon_root / ".tarv"))
      return invalid(fmt::format(
          "feature flows: refusing to write to {}: it is inside the repo {} and not under its .tarv/, so the next "
          "build would walk the files as sources; use {} or a dir outside the repo",
          shown, root.string(), default_flows_dir(root).string()));
    fs::path lexical_root = (root.is_absolute() ? root : fs::current_path() / root).lexically_normal();
    if (rel.empty() && is_under(lexical, lexical_root / ".tarv")) {
      anchor = lexical_root;
      rel = lexical.lexically_relative(lexical_root);
    }
  }
  std::set<std::string> names;
  std::vector<std::string> files;
  for (const auto& f : flows) {
    if (!safe_stem(f.feature))
      return invalid(fmt::format("feature flows: `{}` is not a file-safe feature key; nothing written to {}",
                                 f.feature, shown));
    std::string name = f.feature + ".yaml";
    if (!names.insert(name).second)
      return invalid(fmt::format("feature flows: feature `{}` appears twice; nothing written to {}", f.feature, shown));
    files.push_back(std::move(name));
  }

  if (rel.empty()) {
    std::error_code ec;
    fs::create_directories(anchor, ec);
    if (ec) return io(fmt::format("cannot create {}: {}", anchor.string(), ec.message()));
  }
  auto opened = tarv_core::under_root::open_dir(anchor, rel, true);
  if (opened.fault) return io(opened.fault->text());
  const fs::path target_dir = anchor / rel;

  std::set<std::string> previous;
  auto index = tarv_core::under_root::read_file(anchor, rel / "index.json", kIndexCap);
  if (index.status == tarv_core::file_read::ReadStatus::Ok) previous = listed_files(index.text);

  tarv_core::atomic_file::WriteOptions options;
  options.root = anchor;
  options.create_dirs = false;
  WriteCounts counts;
  std::vector<IndexRow> rows;
  for (size_t i = 0; i < flows.size(); ++i) {
    auto r = tarv_core::atomic_file::write_file_if_changed(target_dir / files[i], render_flow_yaml(flows[i], grouping),
                                                           options);
    if (!r) return io(r.error);
    (r.written ? counts.written : counts.unchanged)++;
    rows.push_back(index_row(flows[i], files[i]));
  }
  for (const auto& stale : previous) {
    if (names.contains(stale)) continue;
    struct stat st;
    if (::lstat((target_dir / stale).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return io(fmt::format("cannot remove {}: {}", (target_dir / stale).string(), std::strerror(errno)));
    }
    if (auto fault = tarv_core::under_root::remove_file(anchor, rel / stale)) {
      if (fault->missing()) continue;
      return io(fault->text());
    }
    ++counts.removed;
  }
  auto r = tarv_core::atomic_file::write_file_if_changed(target_dir / "index.json", render_index(rows, grouping),
                                                         options);
  if (!r) return io(r.error);
  tarv_core::diag::linef("[feature-flows] wrote {} written={} unchanged={} removed={}", shown, counts.written,
                         counts.unchanged, counts.removed);
  return counts;
}

}  // namespace tarv_engine::feature_flows
