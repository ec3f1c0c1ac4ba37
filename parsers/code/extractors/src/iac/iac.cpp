#include "parsers/code/extractors/src/iac/iac.h"

#include <algorithm>
#include <iterator>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/infra.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/yaml_docs.h"

namespace tarv_code_extractors::iac {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::unicode::trim;

constexpr std::string_view kKinds[] = {"Deployment", "StatefulSet", "DaemonSet", "ReplicaSet", "Job",
                                       "CronJob",    "Service",     "Ingress",   "ConfigMap",  "Secret"};

constexpr std::string_view kComposeKeys[] = {
    "image",   "build",   "ports",   "labels",   "deploy",     "version",     "volumes",    "configs", "secrets",
    "command", "restart", "logging", "services", "networks", "depends_on", "environment", "healthcheck"};

std::string_view value_after(std::string_view text, std::string_view key) {
  return cli::trim_quotes(uncommented(trim(text.substr(key.size()))));
}


// The anchors (`&name`) on a document's lines, indexed on the first alias
// met: an alias stands for the nearest anchor of its name above it.
class Anchors {
 public:
  explicit Anchors(const std::vector<std::string_view>& lines) : lines_(lines) {}

  // The scalar that the nearest anchor `name` above line `n` holds: the value
  // after the anchor on its line; nothing for an anchored mapping or list,
  // or when no such anchor stands above.
  std::optional<std::string_view> scalar(std::string_view name, size_t n) {
    if (!built_) build();
    auto sites = sites_.find(name);
    if (sites == sites_.end()) return std::nullopt;
    auto after = std::lower_bound(sites->second.begin(), sites->second.end(), n,
                                  [](const Site& s, size_t line) { return s.line < line; });
    if (after == sites->second.begin() || std::prev(after)->value.empty()) return std::nullopt;
    return std::prev(after)->value;
  }

  // The line of the nearest anchor `name` above line `n` that anchors a
  // mapping or a list (nothing after it on its line).
  std::optional<size_t> block(std::string_view name, size_t n) {
    if (!built_) build();
    auto sites = sites_.find(name);
    if (sites == sites_.end()) return std::nullopt;
    auto after = std::lower_bound(sites->second.begin(), sites->second.end(), n,
                                  [](const Site& s, size_t line) { return s.line < line; });
    if (after == sites->second.begin() || !std::prev(after)->value.empty()) return std::nullopt;
    return std::prev(after)->line;
  }

 private:
  struct Site {
    size_t line;
    std::string_view value;  // empty for a mapping or a list
  };

  void build() {
    built_ = true;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (size_t n = 0; n < lines_.size(); ++n) {
      const std::string_view line = lines_[n];
      for (size_t at = line.find('&'); at != std::string_view::npos; at = line.find('&', at + 1)) {
        if (at > 0 && !blank(line[at - 1])) continue;
        size_t end = at + 1;
        while (end < line.size() && !blank(line[end])) ++end;
        if (end == at + 1) continue;
        sites_[line.substr(at + 1, end - at - 1)].push_back({n, uncommented(trim(line.substr(end)))});
      }
    }
  }

  const std::vector<std::string_view>& lines_;
  bool built_ = false;
  absl::flat_hash_map<std::string_view, std::vector<Site>> sites_;
};

// The value that line `n` gives after its key (`image:`, `name:`). An anchor
// before the value is no part of it, and an alias stands for the scalar its
// anchor holds on an earlier line; an alias of anything else names nothing.
std::optional<std::string_view> scalar_value(Anchors& anchors, size_t n, std::string_view written) {
  std::string_view v = uncommented(trim(written));
  auto token_end = [](std::string_view t) { return std::min(t.size(), t.find_first_of(" \t")); };
  if (v.starts_with('&')) {
    v = trim(v.substr(token_end(v)));
  } else if (v.starts_with('*')) {
    auto target = anchors.scalar(v.substr(1, token_end(v) - 1), n);
    if (!target) return std::nullopt;
    v = *target;
  }
  return cli::trim_quotes(v);
}

void reference(InfraNodes& out, NodeId from, std::string_view image, NodeId module, RepoId repo) {
  // A block scalar's header (`image: >-`) has the name on the lines below.
  if (image.starts_with('|') || image.starts_with('>')) return;
  std::string_view base = image_basename(image);
  // A name still holding a template (`{{ .Values.name }}`, `${APP}`) is not
  // known until it is rendered.
  if (base.empty() || base.find_first_of("${") != std::string_view::npos) return;
  NodeId to = emit_resource(out, "image", base, module, repo);
  out.edges.push_back({from, to, ec::INFRA_REFERENCES, tarv_core::Confidence::Medium, {}});
}

// The kind a document declares for itself: its `kind:` line at the
// document's top level (`base` bytes in), when it has one.
std::optional<std::string_view> top_level_kind(const std::vector<std::string_view>& lines, size_t base) {
  for (std::string_view raw : lines) {
    const YamlLine l = read_yaml_line(raw);
    if (l.indent == base && l.content.starts_with("kind:")) return value_after(l.content, "kind:");
  }
  return std::nullopt;
}

bool is_listed_kind(std::string_view kind) {
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

// A `kind:` line deeper in a document names what the document points at (an
// autoscaler's target, a pod's owner, a rollout's workload), not the
// document: once the top level declares a kind, that kind alone counts.
std::optional<std::string_view> read_k8s_kind(const std::vector<std::string_view>& lines, size_t base) {
  if (auto top = top_level_kind(lines, base)) {
    if (is_listed_kind(*top)) return top;
    return std::nullopt;
  }
  for (std::string_view raw : lines) {
    std::string_view t = tarv_core::unicode::trim_start(raw);
    if (t.starts_with('-') || !t.starts_with("kind:")) continue;
    std::string_view kind = value_after(t, "kind:");
    if (is_listed_kind(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<std::string_view> read_k8s_name(const std::vector<std::string_view>& lines, Anchors& anchors) {
  bool in_metadata = false;
  size_t metadata_indent = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    const YamlLine l = read_yaml_line(lines[n]);
    std::optional<std::string_view> name;
    if (l.content.starts_with("metadata:")) {
      in_metadata = true;
      metadata_indent = l.indent;
      // `metadata: {name: web}` holds the name on its own line.
      name = flow_member(trim(l.content.substr(9)), "name");
      if (!name) continue;
    } else {
      if (!in_metadata || l.content.empty()) continue;
      if (l.indent <= metadata_indent) {
        in_metadata = false;
        continue;
      }
      if (!l.content.starts_with("name:")) continue;
      name = scalar_value(anchors, n, l.content.substr(5));
      if (!name) continue;
    }
    // A name filled in by a template (a chart's `{{ }}`, an envsubst or
    // shell `${NAME}`, an ERB `<%= %>`) is not known until it is rendered.
    for (std::string_view mark : {"{{", "${", "$(", "<%"})
      if (name->find(mark) != std::string_view::npos) return std::nullopt;
    if (!name->empty()) return name;
  }
  return std::nullopt;
}

std::vector<std::string_view> image_refs_in_doc(const std::vector<std::string_view>& lines, Anchors& anchors) {
  std::vector<std::string_view> out;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view t = tarv_core::unicode::trim_start(lines[n]);
    if (t.size() >= 2 && t.starts_with("- ")) t.remove_prefix(2);
    if (t.size() <= 5 || !t.starts_with("image:")) continue;
    std::optional<std::string_view> ref = scalar_value(anchors, n, t.substr(6));
    if (ref && !ref->empty() && ref->front() != '{' && ref->front() != '[') out.push_back(*ref);
  }
  return out;
}

bool is_service_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name)
    if (!(tarv_core::ascii::is_alnum(c) || c == '-' || c == '_')) return false;
  return std::find(std::begin(kComposeKeys), std::end(kComposeKeys), name) == std::end(kComposeKeys);
}

// The `image:` value of the mapping a merge key (`<<: *base`) on line `n`
// names: the first one among that mapping's own keys. Each mapping is read
// once, whatever the number of services merging it.
using MergedImages = absl::flat_hash_map<size_t, std::optional<std::string_view>>;
std::optional<std::string_view> merged_image(const std::vector<std::string_view>& lines, Anchors& anchors, size_t n,
                                             std::string_view alias, MergedImages& seen) {
  alias = trim(alias);
  if (!alias.starts_with('*')) return std::nullopt;
  std::optional<size_t> at = anchors.block(alias.substr(1), n);
  if (!at) return std::nullopt;
  if (auto hit = seen.find(*at); hit != seen.end()) return hit->second;
  std::optional<std::string_view>& found = seen[*at];
  const size_t parent = read_yaml_line(lines[*at]).indent;
  std::optional<size_t> child;
  for (size_t m = *at + 1; m < n; ++m) {
    const YamlLine l = read_yaml_line(lines[m]);
    if (l.content.empty()) continue;
    if (l.indent <= parent) break;
    if (!child) child = l.indent;
    if (l.indent == *child && l.content.size() > 5 && l.content.starts_with("image:")) {
      found = scalar_value(anchors, m, l.content.substr(6));
      break;
    }
  }
  return found;
}

// Whether the service whose keys start on line `first` and stand `indent`
// bytes in has an `image:` of its own, which a merged one gives way to.
bool own_image(const std::vector<std::string_view>& lines, size_t first, size_t indent) {
  for (size_t m = first; m < lines.size(); ++m) {
    const YamlLine l = read_yaml_line(lines[m]);
    if (l.content.empty()) continue;
    if (l.indent < indent) return false;
    if (l.indent == indent && l.content.starts_with("image:")) return true;
  }
  return false;
}

void extract_compose_services(std::string_view text, InfraNodes& out, NodeId module, RepoId repo) {
  bool in_services = false;
  size_t services_indent = 0;
  std::optional<size_t> service_indent;
  std::optional<std::string> current;
  size_t current_line = 0;
  enum class OwnImage : uint8_t { Unknown, Yes, No };
  OwnImage current_image = OwnImage::Unknown;  // known once the service merges a mapping
  const std::vector<std::string_view> lines = cli::split_lines(text);
  Anchors anchors(lines);
  MergedImages merged;
  for (size_t n = 0; n < lines.size(); ++n) {
    const YamlLine l = read_yaml_line(lines[n]);
    if (!in_services) {
      if (l.content == "services:") {
        in_services = true;
        services_indent = l.indent;
      }
      continue;
    }
    if (l.content.empty()) continue;
    if (l.indent <= services_indent) {
      in_services = false;
      continue;
    }
    if (auto name = bare_key(l.content)) {
      if ((!service_indent || *service_indent == l.indent) && is_service_name(*name)) {
        emit_resource(out, "service", *name, module, repo);
        current = std::string(*name);
        current_line = n;
        current_image = OwnImage::Unknown;
        service_indent = l.indent;
        continue;
      }
    }
    std::optional<std::string_view> ref;
    if (l.content.size() > 5 && l.content.starts_with("image:") && current) {
      ref = scalar_value(anchors, n, l.content.substr(6));
    } else if (l.content.starts_with("<<:") && current && l.indent > *service_indent) {
      if (current_image == OwnImage::Unknown)
        current_image = own_image(lines, current_line + 1, l.indent) ? OwnImage::Yes : OwnImage::No;
      if (current_image == OwnImage::No) ref = merged_image(lines, anchors, n, l.content.substr(3), merged);
    }
    if (ref) {
      if (ref->empty() || ref->front() == '$') continue;
      NodeId from = NodeId::from_parts("code", repo, nk::INFRA_RESOURCE,
                                       tarv_code_domain::infra::qname("service", *current));
      reference(out, from, *ref, module, repo);
    }
  }
}

// One resource of a document whose top level stands `base` bytes in.
void read_k8s_document(InfraNodes& out, const std::vector<std::string_view>& lines, size_t base, NodeId module,
                       RepoId repo) {
  auto kind = read_k8s_kind(lines, base);
  if (!kind) return;
  Anchors anchors(lines);
  auto name = read_k8s_name(lines, anchors);
  if (!name) return;
  NodeId resource = emit_resource(out, tarv_core::ascii::lower(*kind), *name, module, repo);
  for (std::string_view ref : image_refs_in_doc(lines, anchors)) reference(out, resource, ref, module, repo);
}

}  // namespace

// The last part of the path, cut at the tag or digest: a colon before the
// last slash is a registry's port, not a tag.
std::string_view image_basename(std::string_view image) {
  size_t slash = image.rfind('/');
  std::string_view name = slash == std::string_view::npos ? image : image.substr(slash + 1);
  return name.substr(0, name.find_first_of(":@"));
}

NodeId emit_resource(InfraNodes& out, std::string_view kind, std::string_view name, NodeId module, RepoId repo) {
  std::string q = tarv_code_domain::infra::qname(kind, name);
  NodeId id = NodeId::from_parts("code", repo, nk::INFRA_RESOURCE, q);
  // Every node made here is recorded in `nav`: its kind table is the index
  // of the nodes already in `out`.
  if (out.nav.node_kinds.contains(id)) return id;
  out.nodes.push_back({id, repo, tarv_core::Confidence::Medium, {}});
  out.nav.record(id, name, q, nk::INFRA_RESOURCE, module);
  out.edges.push_back({module, id, ec::DEFINES, tarv_core::Confidence::Medium, {}});
  return id;
}

InfraNodes extract_yaml(std::string_view text, NodeId module, RepoId repo) {
  InfraNodes out;
  text = tarv_core::unicode::drop_bom(text);
  for (std::string_view doc : split_yaml_documents(text)) {
    while (!doc.empty() && doc.front() == '\n') doc.remove_prefix(1);
    if (doc.empty()) continue;
    const std::vector<std::string_view> lines = cli::split_lines(doc);
    if (top_level_kind(lines, 0) == "List") {
      for (const ListItem& item : list_items(lines)) {
        const std::vector<std::string_view> item_lines(item.lines.begin(), item.lines.end());
        read_k8s_document(out, item_lines, item.column, module, repo);
      }
      continue;
    }
    read_k8s_document(out, lines, 0, module, repo);
  }
  extract_compose_services(text, out, module, repo);
  return out;
}

InfraNodes extract_dockerfile(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  InfraNodes out;
  text = tarv_core::unicode::drop_bom(text);
  std::optional<std::string_view> base;
  for (std::string_view raw : cli::split_lines(text)) {
    std::string_view line = tarv_core::unicode::trim_start(raw);
    line = trim(line.substr(0, line.find('#')));
    if (line.size() < 5 || tarv_core::ascii::upper(line.substr(0, 5)) != "FROM ") continue;
    // The first word that is no option (`--platform=$BUILDPLATFORM`) names
    // the base image.
    std::string_view rest = trim(line.substr(5));
    for (;;) {
      size_t w = 0;
      while (w < rest.size()) {
        auto d = tarv_core::unicode::decode(rest, w);
        if (tarv_core::unicode::is_white_space(d.cp)) break;
        w += d.len;
      }
      base = rest.substr(0, w);
      if (!base->starts_with("--")) break;
      rest = trim(rest.substr(w));
    }
    break;
  }
  std::string normalised(path);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  std::vector<std::string_view> parts;
  std::string_view p = normalised;
  for (size_t i = 0;;) {
    size_t slash = p.find('/', i);
    parts.push_back(p.substr(i, slash == std::string_view::npos ? slash : slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string name;
  if (parts.size() >= 2 && !parts[parts.size() - 2].empty() && parts[parts.size() - 2] != ".") {
    name = std::string(parts[parts.size() - 2]);
  } else {
    std::string file = tarv_core::ascii::lower(parts.back());
    if (file.size() >= 11 && file.ends_with(".dockerfile"))
      name = file.substr(0, file.size() - 11);
    else if (file.starts_with("dockerfile."))
      name = file.substr(11);
    else
      name = "image";
  }
  if (name.empty()) return out;
  NodeId built = emit_resource(out, "image", name, module, repo);
  if (base) {
    std::string_view base_name = image_basename(*base);
    if (!base_name.empty() && base_name != name) {
      NodeId to = emit_resource(out, "image", base_name, module, repo);
      out.edges.push_back({built, to, ec::INFRA_REFERENCES, tarv_core::Confidence::Medium, {}});
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::iac
