#pragma once
// The pack ladder: one node rendered at one of four levels of detail (a bare
// qname, an outline line, a preview block, the full block), and a list of
// picks joined into the text of a context pack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/node.h"
#include "graph/src/merged.h"
#include "projection-text/src/lib.h"

namespace tarv_projection_text::ladder {

using Level = uint8_t;
inline constexpr Level kQname = 0;
inline constexpr Level kOutline = 1;
inline constexpr Level kPreview = 2;
inline constexpr Level kFull = 3;

// "qname", "outline", "preview", "full".
std::string_view level_name(Level level);

struct Pick {
  tarv_core::NodeId id;
  Level level = kQname;
};

// A node made ready to render.
struct Held {
  const tarv_core::Node* node = nullptr;
  std::string qname;
  std::string kind;

  static Held of(const RepoGraph& graph, const tarv_core::Node& node);
  std::string render(Level level) const;
  std::string block(bool full) const;
  std::string outline() const;
  bool has_body() const;
};

std::vector<std::string_view> body_lines(const std::vector<tarv_core::Cell>& cells);
std::vector<std::string_view> doc_paragraph(std::string_view text);
std::string fence_for(const std::vector<std::string_view>& lines);

std::string render_pack(const MergedGraph& graph, std::string_view title, const std::vector<Pick>& picks);
std::optional<std::string> render_node(const MergedGraph& graph, tarv_core::NodeId id, Level level);
std::optional<Level> rendered_as(const MergedGraph& graph, tarv_core::NodeId id, Level level);

}  // namespace tarv_projection_text::ladder
