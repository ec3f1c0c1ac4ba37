// The resolution inside one file and the assembly of its parse record. What
// the file alone cannot settle leaves as call sites, unresolved references
// and navigation facts for the repository build.
#include "parsers/code/typescript/src/resolve.h"

#include <algorithm>
#include <iterator>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/di_stats.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "parsers/code/typescript/src/class_walk.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
namespace edge_category = tarv_code_domain::edge_category;
namespace cell_type = tarv_code_domain::cell_type;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;
using tarv_code_domain::CodeNav;
using tarv_code_domain::evidence::Evidence;
using tarv_code_domain::FileParse;
using tarv_code_domain::NavFact;
using tarv_code_domain::UnresolvedRef;

std::string_view language_word(std::string_view path) {
  if (path.size() >= 4 && path.ends_with(".vue")) return "vue";
  if (path.find(".component.ts") != std::string_view::npos) return "angular";
  return "typescript";
}

namespace {

bool starts_ascii_capital(std::string_view s) { return !s.empty() && s.front() >= 'A' && s.front() <= 'Z'; }

std::optional<std::string_view> field_type_of(const CodeNav& nav, NodeId owner, std::string_view field) {
  auto it = nav.field_types.find(owner);
  return it == nav.field_types.end() ? std::nullopt : it->second.find_text(field);
}

// The calls of a parameter or local are kept among their caller's locals,
// so that neither this file nor the repository build binds them to a
// namesake: a plain call always, a call on a local only where the local hides
// a name the file imports or declares at its top level. The build knows the
// locals per caller only: where one caller also calls the name, or calls on
// it, outside the local's scope, its calls all stay as they were.
void keep_called_locals(Acc& acc, FileParse& out) {
  absl::flat_hash_set<IdName> local, mixed;
  auto key_of = [](const UnresolvedCall& uc) -> std::optional<IdName> {
    if (const auto* bare = std::get_if<CallQualifier::Bare>(&uc.site.qualifier.v))
      return IdName{uc.site.from, bare->name};
    if (const auto* a = std::get_if<CallQualifier::Attribute>(&uc.site.qualifier.v))
      return IdName{uc.site.from, a->base};
    return std::nullopt;
  };
  for (const UnresolvedCall& uc : acc.unresolved_calls)
    if (uc.calls_local) local.insert(*key_of(uc));
  if (local.empty()) return;
  for (const UnresolvedCall& uc : acc.unresolved_calls)
    if (auto key = key_of(uc); key && !uc.calls_local && local.contains(*key)) mixed.insert(*key);
  std::optional<absl::flat_hash_set<std::string>> file_names;
  auto hides_file_name = [&](const std::string& name) {
    if (!file_names) {
      file_names = imported_names(out.imports);
      for (const auto& [id, parent] : out.nav.parents)
        if (acc.module && parent == *acc.module)
          if (auto n = out.nav.node_names.find_text(id)) file_names->emplace(*n);
    }
    return file_names->contains(name);
  };
  for (UnresolvedCall& uc : acc.unresolved_calls) {
    if (!uc.calls_local) continue;
    IdName key = *key_of(uc);
    const bool on_local = std::holds_alternative<CallQualifier::Attribute>(uc.site.qualifier.v);
    if (mixed.contains(key) || (on_local && !hides_file_name(key.second))) uc.calls_local = false;
    else out.nav.record_local_type(key.first, key.second, "");
  }
}

void bind_calls(Acc& acc, std::string_view word, FileParse& out) {
  keep_called_locals(acc, out);
  for (UnresolvedCall& uc : acc.unresolved_calls) {
    std::optional<NodeId> target;
    if (const auto* bare = std::get_if<CallQualifier::Bare>(&uc.site.qualifier.v)) {
      if (auto it = acc.top_fns.find(bare->name); !uc.calls_local && it != acc.top_fns.end()) target = it->second;
    } else if (const auto* self = std::get_if<CallQualifier::SelfMethod>(&uc.site.qualifier.v)) {
      if (uc.class_id) {
        if (auto it = acc.member_ids.find(IdName{*uc.class_id, self->name}); it != acc.member_ids.end())
          target = it->second;
      }
    }
    if (target) {
      out.edges.push_back(tarv_code_domain::evidence::intra_file_call(word, uc.site.from, *target, uc.site.line));
    } else {
      out.calls.push_back(std::move(uc.site));
    }
  }
}

void method_refs(const Acc& acc, std::string_view word, FileParse& out) {
  uint64_t uses = 0;
  absl::flat_hash_set<NodeId> targets;
  for (const ThisRef& r : acc.this_refs) {
    auto it = acc.member_ids.find(IdName{r.class_id, r.member});
    if (it == acc.member_ids.end()) continue;
    NodeId id = it->second;
    if (id == r.from) continue;
    auto kind = out.nav.node_kinds.find(id);
    if (kind == out.nav.node_kinds.end() || kind->second != node_kind::METHOD) continue;
    if (acc.accessor_ids.contains(id)) continue;
    // A site known by its line alone: the file is filled in from the source node.
    Evidence ev("parser:" + std::string(word));
    ev.with_rule("method_ref");
    ev.line = r.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    out.edges.push_back(
        tarv_core::Edge{r.from, id, edge_category::USES, Confidence::Strong, {}}.with_cell(ev.to_cell()));
    uses += 1;
    targets.insert(id);
  }
  if (uses > 0)
    tarv_core::diag::linef("[ts-method-refs] uses={} targets={} file={}", uses, targets.size(), acc.path);
}

void url_prefix_step(const Acc& acc, FileParse& out) {
  UrlPrefixScan scan = url_prefix_facts(acc.param_counts, acc.url_prefix_refs, out.edges);
  // The fact names the member as written, the '#' of a private name kept,
  // as the summary line shows it; readers compare names by their key.
  for (const auto& [builder, name] : scan.builders) out.nav.record_fact(builder, NavFact{NavFact::RefName{name}});
  if (scan.builders.empty()) return;
  std::vector<std::string_view> keys;
  for (const auto& b : scan.builders) keys.push_back(b.second);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string joined;
  for (std::string_view k : keys) {
    if (!joined.empty()) joined += ',';
    joined += k;
  }
  tarv_core::diag::linef("[ts-url-prefix] builders={} ambiguous={} keys={} file={}", scan.builders.size(),
                         scan.ambiguous, joined, acc.path);
}

void enum_reads(const Acc& acc, const absl::flat_hash_set<std::string>& imported, FileParse& out) {
  uint64_t member_uses = 0, handed_on = 0;
  for (const MemberRef& r : acc.member_refs) {
    if (auto it = acc.enum_members.find(std::make_pair(r.object, r.member)); it != acc.enum_members.end()) {
      out.edges.push_back(tarv_core::Edge{r.from, it->second, edge_category::USES, Confidence::Strong, {}});
      member_uses += 1;
    } else if (acc.enums.contains(r.object)) {
      // a local enum without that member
    } else if (acc.module && imported.contains(r.object) && starts_ascii_capital(r.object) &&
               starts_ascii_capital(r.member)) {
      out.unresolved.push_back(UnresolvedRef{r.from, *acc.module, CallQualifier{CallQualifier::Attribute{r.object, r.member}},
                                             edge_category::USES, r.line});
      handed_on += 1;
    }
  }
  if (!acc.enums.empty() || member_uses > 0 || handed_on > 0)
    tarv_core::diag::linef("[ts-enums] enums={} members={} member_uses={} member_refs={} file={}", acc.enums.size(),
                           acc.enum_members.size(), member_uses, handed_on, acc.path);
}

void confirm_injections(Acc& acc, FileParse& out) {
  absl::flat_hash_set<std::string> inject_names = inject_import_bindings(out.imports);
  for (InjectFnCandidate& c : acc.inject_fn_candidates) {
    if (!inject_names.contains(c.callee)) continue;
    if (c.field_type) out.nav.record_field_type(c.class_id, c.field_type->first, c.field_type->second);
    out.unresolved.push_back(UnresolvedRef{c.class_id, c.module_id, CallQualifier{CallQualifier::Bare{c.token_type}},
                                           edge_category::INJECTS, c.line});
    tarv_code_domain::di_stats::add(tarv_code_domain::di_stats::DiShape::TsInjectFn);
  }
}

std::string endpoint_hit_json(const EndpointCandidate& c, std::optional<std::string_view> wrapper_of) {
  tarv_core::json::Writer w;
  w.begin_object()
      .member("method", c.method)
      .member("path", c.path)
      .member("file", c.file)
      .member_u64("line", c.line)
      .member_u64("col", c.col)
      .member("confidence", tarv_core::confidence_text(c.confidence));
  if (c.raw) w.member("raw", *c.raw);
  if (c.template_text) w.member("template", *c.template_text);
  if (c.wrapper) w.member("wrapper", *c.wrapper);
  if (wrapper_of) w.member("wrapper_of", *wrapper_of);
  w.end_object();
  return w.take();
}

void client_endpoints(Acc& acc, std::string_view word, const absl::flat_hash_set<std::string>& imported,
                      FileParse& out) {
  RepoId repo = *acc.repo;
  absl::flat_hash_set<NodeId> recorded;
  for (const EndpointCandidate& c : acc.endpoint_candidates) {
    if (c.receiver_local && !imported.contains(*c.receiver_local) && !c.receiver_injected_client) continue;
    std::string qname = tarv_code_domain::endpoint::endpoint_qname(c.method, c.path);
    NodeId id = NodeId::from_parts("code", repo, node_kind::ENDPOINT, qname);
    std::optional<std::string_view> wrapper_of;
    if (c.wrapper_field && c.class_id) wrapper_of = field_type_of(out.nav, *c.class_id, *c.wrapper_field);
    tarv_core::Cell hit{cell_type::ENDPOINT_HIT, tarv_core::CellPayload::json(endpoint_hit_json(c, wrapper_of))};
    out.nodes.push_back(tarv_core::Node{id, repo, c.confidence, {std::move(hit)}});
    if (recorded.insert(id).second)
      out.nav.record(id, c.method + " " + c.path, qname, node_kind::ENDPOINT, std::nullopt);
    // The call's own site: the endpoint node keeps only one of its sites.
    tarv_core::Edge edge{c.from, id, edge_category::CALLS, c.confidence, {}};
    if (c.line > 0 && !c.file.empty())
      tarv_code_domain::evidence::attach(
          edge.cells, Evidence("parser:" + std::string(word))
                          .at(c.file, static_cast<uint32_t>(std::min<uint64_t>(c.line - 1, UINT32_MAX))));
    out.edges.push_back(std::move(edge));
  }
}

// The re-export records among the imports, each at its statement's place.
void join_reexports(std::vector<tarv_code_domain::ImportStmt> reexports,
                    std::vector<tarv_code_domain::ImportStmt>& imports) {
  if (reexports.empty()) return;
  std::vector<tarv_code_domain::ImportStmt> joined;
  joined.reserve(imports.size() + reexports.size());
  std::merge(std::make_move_iterator(imports.begin()), std::make_move_iterator(imports.end()),
             std::make_move_iterator(reexports.begin()), std::make_move_iterator(reexports.end()),
             std::back_inserter(joined), [](const auto& a, const auto& b) { return a.line < b.line; });
  imports = std::move(joined);
}

}  // namespace

FileParse resolve_intra_file(Acc acc) {
  FileParse out = tarv_parser_kit::take_records(acc);
  acc.nav = CodeNav{};
  // Getters and setters are read as attributes without a call: the
  // repository build learns them from here.
  for (NodeId id : acc.accessor_ids) out.accessors.insert(id);
  std::string_view word = language_word(acc.path);

  bind_calls(acc, word, out);
  method_refs(acc, word, out);
  url_prefix_step(acc, out);
  absl::flat_hash_set<std::string> imported = imported_names(out.imports);
  enum_reads(acc, imported, out);
  confirm_injections(acc, out);
  if (acc.repo) client_endpoints(acc, word, imported, out);
  join_reexports(std::move(acc.reexports), out.imports);
  return out;
}

}  // namespace tarv_parser_typescript
