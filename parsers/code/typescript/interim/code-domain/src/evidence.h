#pragma once
// Interim stand-in until the shared evidence record lands.
#include <cstdint>
#include <optional>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "core/src/edge.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain {

enum class Basis : uint8_t { site, from_node, to_node, file, none };

struct Evidence {
  std::string emitter;
  std::optional<std::string> rule_;
  std::optional<std::string> file;
  std::optional<uint32_t> line;
  Basis basis = Basis::none;

  explicit Evidence(std::string e) : emitter(std::move(e)) {}
  Evidence rule(std::string r) && { rule_ = std::move(r); return std::move(*this); }
  Evidence at_line(uint32_t l) && { line = l; basis = Basis::site; return std::move(*this); }
  tarv_core::Cell to_cell() const {
    tarv_core::json::Writer w;
    w.begin_object().member("emitter", emitter);
    if (rule_) w.member("rule", *rule_);
    if (file) w.member("file", *file);
    if (line) w.member_u64("line", *line);
    static const char* names[] = {"site", "from_node", "to_node", "file", "none"};
    w.member("basis", names[static_cast<int>(basis)]).end_object();
    return {cell_type::EVIDENCE, tarv_core::CellPayload::json(w.take())};
  }
};

namespace evidence {
inline tarv_core::Edge intra_file_call(std::string_view language, tarv_core::NodeId from, tarv_core::NodeId to, uint32_t line) {
  Evidence e("parser:" + std::string(language));
  e = std::move(e).rule("intra_file");
  e.line = line;
  e.basis = Basis::site;
  tarv_core::Edge edge{from, to, edge_category::CALLS, tarv_core::Confidence::Strong, {}};
  return std::move(edge).with_cell(e.to_cell());
}
}  // namespace evidence

}  // namespace tarv_code_domain
