#include "code-domain/src/overlay/architecture_decl.h"

#include "code-domain/src/edge_category.h"

namespace tarv_code_domain::tarv_config {

using toml::Document;
using toml::Field;
using toml::Node;
using toml::ReadResult;

std::optional<tarv_core::EdgeCategoryId> EdgeDecl::category_id() const {
  return edge_category::category_id(category);
}

std::vector<std::string_view> ComponentDecl::rel_paths() const {
  std::vector<std::string_view> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    std::string_view r = rel_path_of(p);
    out.push_back(r.empty() ? std::string_view(".") : r);
  }
  return out;
}

ReadResult read_architecture_section(const Document& d, const Node& n, std::vector<WithSpan<EdgeDecl>>& out) {
  return read_stanzas(d, n, out, [](const Document& doc, const Node& item, EdgeDecl& e) {
    const Field fields[] = {
        {"from", true, [&](const Node& v) { return read_text(v, e.from); }},
        {"to", true, [&](const Node& v) { return read_text(v, e.to); }},
        {"category", true, [&](const Node& v) { return read_text(v, e.category); }},
        {"note", false, [&](const Node& v) { return read_opt_text(v, e.note); }},
        {"origin", false, [&](const Node& v) { return read_origin(doc, v, e.origin); }},
    };
    return toml::read_struct(doc, item, "struct EdgeDecl", fields);
  });
}

ReadResult read_architecture_section(const Document& d, const Node& n, std::vector<WithSpan<ConstraintDecl>>& out) {
  return read_stanzas(d, n, out, [](const Document& doc, const Node& item, ConstraintDecl& c) {
    const Field fields[] = {
        {"id", true, [&](const Node& v) { return read_text(v, c.id); }},
        {"kind", true, [&](const Node& v) { return read_text(v, c.kind); }},
        {"from", false, [&](const Node& v) { return read_opt_text(v, c.from); }},
        {"to", false, [&](const Node& v) { return read_opt_text(v, c.to); }},
        {"categories", false, [&](const Node& v) { return toml::read_strings(doc, v, c.categories); }},
        {"scope", false, [&](const Node& v) { return read_opt_text(v, c.scope); }},
        {"anchor", false, [&](const Node& v) { return read_opt_text(v, c.anchor); }},
        {"text", false, [&](const Node& v) { return read_opt_text(v, c.text); }},
        {"origin", false, [&](const Node& v) { return read_origin(doc, v, c.origin); }},
    };
    return toml::read_struct(doc, item, "struct ConstraintDecl", fields);
  });
}

ReadResult read_architecture_section(const Document& d, const Node& n, std::vector<WithSpan<DecisionDecl>>& out) {
  return read_stanzas(d, n, out, [](const Document& doc, const Node& item, DecisionDecl& c) {
    const Field fields[] = {
        {"id", true, [&](const Node& v) { return read_text(v, c.id); }},
        {"anchor", false, [&](const Node& v) { return read_opt_text(v, c.anchor); }},
        {"scope", false, [&](const Node& v) { return read_opt_text(v, c.scope); }},
        {"title", false, [&](const Node& v) { return read_opt_text(v, c.title); }},
        {"status", false, [&](const Node& v) { return read_opt_text(v, c.status); }},
        {"text", false, [&](const Node& v) { return read_opt_text(v, c.text); }},
    };
    return toml::read_struct(doc, item, "struct DecisionDecl", fields);
  });
}

ReadResult read_architecture_section(const Document& d, const Node& n, std::vector<WithSpan<NoteDecl>>& out) {
  return read_stanzas(d, n, out, [](const Document& doc, const Node& item, NoteDecl& c) {
    const Field fields[] = {
        {"id", false, [&](const Node& v) { return read_opt_text(v, c.id); }},
        {"anchor", true, [&](const Node& v) { return read_text(v, c.anchor); }},
        {"text", true, [&](const Node& v) { return read_text(v, c.text); }},
        {"by", false, [&](const Node& v) { return read_opt_text(v, c.by); }},
    };
    return toml::read_struct(doc, item, "struct NoteDecl", fields);
  });
}

ReadResult read_architecture_section(const Document& d, const Node& n, std::vector<WithSpan<ComponentDecl>>& out) {
  return read_stanzas(d, n, out, [](const Document& doc, const Node& item, ComponentDecl& c) {
    const Field fields[] = {
        {"name", true, [&](const Node& v) { return read_text(v, c.name); }},
        {"paths", true, [&](const Node& v) { return toml::read_strings(doc, v, c.paths); }},
        {"anchor", false, [&](const Node& v) { return read_opt_text(v, c.anchor); }},
        {"text", false, [&](const Node& v) { return read_opt_text(v, c.text); }},
        {"origin", false, [&](const Node& v) { return read_origin(doc, v, c.origin); }},
    };
    return toml::read_struct(doc, item, "struct ComponentDecl", fields);
  });
}

ReadResult read_architecture_section(const Document& d, const Node& n, std::vector<WithSpan<LayerDecl>>& out) {
  return read_stanzas(d, n, out, [](const Document& doc, const Node& item, LayerDecl& c) {
    const Field fields[] = {
        {"name", true, [&](const Node& v) { return read_text(v, c.name); }},
        {"components", true, [&](const Node& v) { return toml::read_strings(doc, v, c.components); }},
        {"strict", false, [&](const Node& v) { return toml::read_value(v, c.strict); }},
    };
    return toml::read_struct(doc, item, "struct LayerDecl", fields);
  });
}

}  // namespace tarv_code_domain::tarv_config
