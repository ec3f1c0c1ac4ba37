#include "parsers/code/go/src/doc_index.h"

#include "core/src/unicode.h"
#include "doc/src/comments.h"

namespace tarv_parser_go {
namespace {

bool passed_over(std::string_view kind) {
  for (std::string_view k : {"attribute", "decorator", "annotation", "modifier"})
    if (kind.find(k) != std::string_view::npos) return true;
  return false;
}

}  // namespace

const DocIndex::Children& DocIndex::children_of(Node parent) {
  auto& slot = cache_[parent.raw().id];
  if (!slot) {
    slot = std::make_unique<Children>();
    for (Node k : all_children(parent)) {
      slot->index.emplace(k.raw().id, static_cast<uint32_t>(slot->nodes.size()));
      slot->nodes.push_back(k);
    }
  }
  return *slot;
}

std::optional<std::string> DocIndex::collect(Node node, Node parent) {
  if (parent.is_null()) return std::nullopt;
  const Children& c = children_of(parent);
  auto it = c.index.find(node.raw().id);
  if (it == c.index.end()) return std::nullopt;
  std::vector<std::string_view> found;  // nearest first
  uint32_t i = it->second;
  for (size_t seen = 0; i > 0 && seen < tarv_doc::kMaxDocSiblings; ++seen) {
    Node s = c.nodes[--i];
    std::string_view kind = s.kind();
    if (kind.find("comment") != std::string_view::npos) {
      std::string_view t = s.text(src_);
      if (tarv_core::unicode::is_valid_utf8(t)) found.push_back(t);
    } else if (!passed_over(kind)) {
      break;
    }
  }
  if (found.empty()) return std::nullopt;
  std::string joined;
  for (size_t k = found.size(); k-- > 0;) {
    joined.append(found[k]);
    if (k) joined.push_back('\n');
  }
  auto lines = tarv_doc::clean_lines(joined);
  if (!lines) return std::nullopt;
  std::string one;
  for (size_t k = 0; k < lines->size(); ++k) {
    if (k) one.push_back(' ');
    one += (*lines)[k];
  }
  return tarv_doc::cap_doc(one);
}

std::optional<std::string> DocIndex::leading_doc(Node node, Node parent, Node grandparent) {
  if (auto d = collect(node, parent)) return d;
  if (parent.is_null()) return std::nullopt;
  bool opens = parent.start_byte() == node.start_byte() ||
               (parent.named_child_count() > 0 && parent.named_child(0) == node);
  if (!opens) return std::nullopt;
  return collect(parent, grandparent);
}

}  // namespace tarv_parser_go
