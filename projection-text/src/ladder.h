#pragma once
// The pack ladder: one node rendered at one of four levels of detail (a bare
// qname, an outline line, a preview block, the full block), and a list of
// picks joined into the text of a context pack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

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

// The nodes of one graph a caller renders again and again at changing levels
// (the pack lowering its picks one step at a time): each node is found once
// and each of its texts made once, however many renders ask for it.
class RenderMemo {
 public:
  struct Entry {
    std::optional<Held> held;  // none when the graph holds no node with the id
    bool body = false;
    std::optional<std::string> texts[4];  // per level, as `render_pack` shows it
  };
  // Finds the picks not met before, in one scan of `graph` (the first node
  // with each id, as `render_node` finds it).
  void find_all(const MergedGraph& graph, const std::vector<Pick>& picks);
  Entry& of(const MergedGraph& graph, tarv_core::NodeId id);
  // `rendered_as` and `render_node` of the node, from the memo.
  std::optional<Level> rendered_as(const MergedGraph& graph, tarv_core::NodeId id, Level level);
  const std::string* render_node(const MergedGraph& graph, tarv_core::NodeId id, Level level);
  // The text of a found entry at the level it renders at.
  static const std::string& text(Entry& e, Level as);
  // The link section among the shown nodes (ascending ids), made again only
  // when they change: most renders of a lowering pass show the same nodes.
  const std::string& links(const MergedGraph& graph, const std::vector<tarv_core::NodeId>& shown);

 private:
  absl::flat_hash_map<tarv_core::NodeId, Entry> entries_;
  const MergedGraph* links_graph_ = nullptr;
  std::vector<tarv_core::NodeId> links_shown_;
  std::string links_;
};

std::string render_pack(const MergedGraph& graph, std::string_view title, const std::vector<Pick>& picks,
                        RenderMemo* memo = nullptr);
std::optional<std::string> render_node(const MergedGraph& graph, tarv_core::NodeId id, Level level);
std::optional<Level> rendered_as(const MergedGraph& graph, tarv_core::NodeId id, Level level);

}  // namespace tarv_projection_text::ladder
