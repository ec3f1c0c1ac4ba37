// Writing a shard's "code" section and encoding a whole code shard: the
// binders' tables sorted and archived list by list, the cells' stored forms
// planned, and the file streamed to its sink.
#include "store/src/code_section.h"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "code-domain/src/call_archive.h"
#include "code-domain/src/cell_type.h"
#include "core/src/diag.h"
#include "core/src/huge_pages.h"
#include "core/src/pool.h"
#include "store/src/chunks.h"

namespace tarv_store::code_section {

using error::StoreError;
using error::StoreResult;
using tarv_core::ArchiveWriter;

namespace {

bool text_less(const std::string& a, const std::string& b) {
  return std::string_view(a) < std::string_view(b);
}

// `V` may own what the map's values only view (a text for a view of it).
template <typename Map, typename V = typename Map::mapped_type>
std::vector<std::pair<NodeId, V>> sorted_by_id(const Map& m) {
  std::vector<std::pair<NodeId, V>> out;
  out.reserve(m.size());
  for (const auto& [id, v] : m) out.emplace_back(id, v);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

NamedIds sorted_names(const tarv_graph::types::NameMap& m) {
  NamedIds out(m.begin(), m.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return text_less(a.first, b.first); });
  return out;
}

std::vector<std::pair<NodeId, NamedIds>> owner_table(const absl::flat_hash_map<NodeId, tarv_graph::types::NameMap>& t) {
  std::vector<std::pair<NodeId, NamedIds>> out;
  out.reserve(t.size());
  for (const auto& [owner, names] : t) out.emplace_back(owner, sorted_names(names));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void fill_owner_table(absl::flat_hash_map<NodeId, tarv_graph::types::NameMap>& t,
                      const std::vector<std::pair<NodeId, NamedIds>>& rows) {
  for (const auto& [owner, names] : rows) {
    tarv_graph::types::NameMap& m = t[owner];
    for (const auto& [name, id] : names) m.insert_or_assign(name, id);
  }
}

}  // namespace

CodeNavStore CodeNavStore::from_owned(const tarv_code_domain::CodeNav& nav) {
  CodeNavStore s;
  s.names = sorted_by_id<tarv_code_domain::IdTextMap, std::string>(nav.node_names);
  s.qnames = sorted_by_id<tarv_code_domain::IdTextMap, std::string>(nav.node_qnames);
  s.parents = sorted_by_id(nav.parents);
  s.children = sorted_by_id(nav.children);
  return s;
}

tarv_code_domain::CodeNav CodeNavStore::to_owned(
    const std::vector<std::pair<NodeId, tarv_core::NodeKindId>>& kinds) const {
  tarv_code_domain::CodeNav nav;
  for (const auto& [id, name] : names) nav.node_names.insert_or_assign(id, name);
  for (const auto& [id, qname] : qnames) nav.node_qnames.insert_or_assign(id, qname);
  for (const auto& [id, kind] : kinds) nav.node_kinds.insert_or_assign(id, kind);
  for (const auto& [id, parent] : parents) nav.parents.insert_or_assign(id, parent);
  for (const auto& [id, list] : children) nav.children.insert_or_assign(id, list);
  return nav;
}

SymbolTableStore SymbolTableStore::from_owned(const tarv_graph::types::SymbolTable& t) {
  SymbolTableStore s;
  s.modules.assign(t.modules.begin(), t.modules.end());
  std::stable_sort(s.modules.begin(), s.modules.end(),
                   [](const auto& a, const auto& b) { return text_less(a.first, b.first); });
  s.module_members = owner_table(t.module_members);
  s.type_methods = owner_table(t.type_members);
  s.interface_methods = owner_table(t.interface_members);
  s.member_table_4 = owner_table(t.import_bindings);
  return s;
}

tarv_graph::types::SymbolTable SymbolTableStore::to_owned_table() const {
  tarv_graph::types::SymbolTable t;
  for (const auto& [name, id] : modules) t.modules.insert_or_assign(name, id);
  fill_owner_table(t.module_members, module_members);
  fill_owner_table(t.type_members, type_methods);
  fill_owner_table(t.interface_members, interface_methods);
  fill_owner_table(t.import_bindings, member_table_4);
  return t;
}

CodeSection CodeSection::from_repo_graph(const RepoGraph& g) {
  CodeSection s;
  s.nav = CodeNavStore::from_owned(g.nav);
  s.symbols = SymbolTableStore::from_owned(g.symbols);
  s.call_sites = g.unresolved_calls.to_vector();
  s.unresolved_refs = g.unresolved_refs;
  s.properties.assign(g.accessors.begin(), g.accessors.end());
  std::sort(s.properties.begin(), s.properties.end());
  return s;
}

bool CodeSection::is_empty() const {
  return nav.names.empty() && nav.qnames.empty() && nav.parents.empty() && nav.children.empty() &&
         symbols.modules.empty() && symbols.module_members.empty() && symbols.type_methods.empty() &&
         symbols.interface_methods.empty() && symbols.member_table_4.empty() && call_sites.empty() &&
         unresolved_refs.empty() && properties.empty();
}

namespace {

// One of the section's lists archived on its own: its bytes and where its
// first element stands in them.
struct ListPiece {
  std::string bytes;
  size_t first = 0;
  std::string error;
};

template <typename Write>
ListPiece archive_piece(size_t reserve, Write&& write) {
  ArchiveWriter w(reserve);
  ListPiece p;
  p.first = write(w);
  if (!w.ok())
    p.error = w.error();
  else
    p.bytes = w.take();
  return p;
}

constexpr uint64_t round_to_16(uint64_t v) { return (v + 15) / 16 * 16; }

// The section's root, standing at `at` (16-aligned) behind the lists whose
// first elements stand at `first`.
StoreResult<std::string> code_root(uint64_t at, const std::array<uint64_t, kCodeRootLists>& first,
                                   const std::array<size_t, kCodeRootLists>& count) {
  ArchiveWriter w(kCodeRootSize);
  w.alloc(kCodeRootSize);
  for (size_t i = 0; i < kCodeRootLists; ++i) {
    const int64_t d = static_cast<int64_t>(first[i]) - static_cast<int64_t>(at + 8 * i);
    if (d < INT32_MIN || d > INT32_MAX || count[i] > UINT32_MAX)
      return StoreError::archive(fmt::format("code list {} of {} elements at {} is out of the root's reach", i,
                                             count[i], first[i]));
    w.set_u32(8 * i, static_cast<uint32_t>(static_cast<int32_t>(d)));
    w.set_u32(8 * i + 4, static_cast<uint32_t>(count[i]));
  }
  return w.take();
}

// The twelve lists in their stored order, from any pair-like ranges. Every
// list starts and ends on an 8-byte boundary and holds no alignment wider
// than 8, and its offsets point only inside itself: its bytes are the same
// wherever such a boundary puts it. So each list is archived by a task of
// its own, and the pieces are joined in order in front of the root.
template <typename Names, typename Parents, typename Children, typename Modules, typename Owners, typename Ids>
StoreResult<std::string> archive_lists(const Names& names, const Names& qnames, const Parents& parents,
                                       const Children& children, const Modules& modules, const Owners& module_members,
                                       const Owners& type_methods, const Owners& interface_methods,
                                       const Owners& member_table_4,
                                       std::span<const tarv_code_domain::CallSite> call_sites,
                                       std::span<const tarv_code_domain::UnresolvedRef> refs, const Ids& properties,
                                       const std::array<size_t, kCodeRootLists>& reserve = {}) {
  const std::array<size_t, kCodeRootLists> count = {names.size(),           qnames.size(),           parents.size(),
                                        children.size(),        modules.size(),          module_members.size(),
                                        type_methods.size(),    interface_methods.size(), member_table_4.size(),
                                        call_sites.size(),      refs.size(),             properties.size()};
  std::vector<size_t> lists(kCodeRootLists);
  for (size_t i = 0; i < kCodeRootLists; ++i) lists[i] = i;
  std::vector<ListPiece> pieces = tarv_core::pool::par_map_ordered(lists, [&](size_t i) {
    return archive_piece(reserve[i], [&](ArchiveWriter& w) -> size_t {
      switch (i) {
        case 0: return tarv_core::archive_id_text_pairs(w, names);
        case 1: return tarv_core::archive_id_text_pairs(w, qnames);
        case 2: return tarv_core::archive_id_id_pairs(w, parents);
        case 3: return tarv_core::archive_id_ids_pairs(w, children);
        case 4: return tarv_core::archive_text_id_pairs(w, modules);
        case 5: return tarv_core::archive_id_text_ids_pairs(w, module_members);
        case 6: return tarv_core::archive_id_text_ids_pairs(w, type_methods);
        case 7: return tarv_core::archive_id_text_ids_pairs(w, interface_methods);
        case 8: return tarv_core::archive_id_text_ids_pairs(w, member_table_4);
        case 9: return tarv_code_domain::archive_call_sites(w, call_sites);
        case 10: return tarv_code_domain::archive_unresolved_refs(w, refs);
        default: return tarv_core::archive_ids(w, properties);
      }
    });
  });
  size_t total = kCodeRootSize + 16;
  for (size_t i = 0; i < kCodeRootLists; ++i) {
    if (!pieces[i].error.empty()) return StoreError::archive(fmt::format("code list {}: {}", i, pieces[i].error));
    if (pieces[i].bytes.size() % tarv_core::kArchivedRecordAlign != 0)
      return StoreError::archive(fmt::format("code list {} ends off its 8-byte boundary", i));
    total += pieces[i].bytes.size();
  }
  ArchiveWriter w(total);
  std::array<uint64_t, kCodeRootLists> first{};
  for (size_t i = 0; i < kCodeRootLists; ++i) {
    first[i] = w.pos() + pieces[i].first;
    w.append(pieces[i].bytes.data(), pieces[i].bytes.size());
    std::string().swap(pieces[i].bytes);
  }
  w.pad_to(16);
  StoreResult<std::string> root = code_root(w.pos(), first, count);
  if (!root) return root.error();
  w.append(root->data(), root->size());
  return w.take();
}

using NameView = std::pair<std::string_view, NodeId>;
using OwnerView = std::pair<NodeId, std::vector<NameView>>;

template <typename Map>
std::vector<std::pair<NodeId, std::string_view>> text_views(const Map& m) {
  return detail::in_id_order(m, [](const auto& e) { return std::string_view(e.second); });
}

std::vector<OwnerView> owner_views(const absl::flat_hash_map<NodeId, tarv_graph::types::NameMap>& t) {
  return detail::in_id_order(t, [](const auto& e) {
    std::vector<NameView> inner(e.second.begin(), e.second.end());
    std::stable_sort(inner.begin(), inner.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return inner;
  });
}

// The bytes a list of texts and its records take: the texts longer than
// the inline eight bytes one after another, padded to the records'
// alignment, then one 16-byte record per element. Sizes depend on no
// order, so they are summed over the graph's own tables.
constexpr uint64_t round8(uint64_t v) { return (v + 7) / 8 * 8; }
constexpr uint64_t out_of_line(std::string_view t) { return t.size() > 8 ? t.size() : 0; }

template <typename Map>
uint64_t id_text_bytes(const Map& m) {
  uint64_t texts = 0;
  for (const auto& [id, text] : m) texts += out_of_line(text);
  return round8(texts) + 16 * m.size();
}

uint64_t names_bytes(const tarv_graph::types::NameMap& m) {
  uint64_t texts = 0;
  for (const auto& [name, id] : m) texts += out_of_line(name);
  return round8(texts) + 16 * m.size();
}

uint64_t owners_bytes(const absl::flat_hash_map<NodeId, tarv_graph::types::NameMap>& t) {
  uint64_t n = 16 * t.size();
  for (const auto& [owner, names] : t) n += names_bytes(names);
  return n;
}

// The graph's "code" section, made only when the writer reaches its place:
// every list's size is worked out while the shard is planned, and the lists
// are gathered, sorted and archived a few at a time when it is written, each
// handed over and released in turn, so the section is never held whole. The
// pending calls and references, whose sizes only their archiving gives, are
// archived while planning.
struct GraphSectionPlan {
  const RepoGraph* graph = nullptr;
  std::array<uint64_t, kCodeRootLists> size{};
  std::array<size_t, kCodeRootLists> count{};
  std::array<ListPiece, kCodeRootLists> made;  // the lists archived while planning
  // The names and qualified names in id order, gathered beside the first
  // lists archived and released once streamed.
  std::array<std::vector<std::pair<NodeId, std::string_view>>, 2> views;
};

constexpr size_t kCallsList = 9, kRefsList = 10, kIdsList = 11;
constexpr bool made_while_planning(size_t list) { return list == kCallsList || list == kRefsList; }

// List `i` of the graph's section, archived (all but the names and
// qualified names, which are streamed).
ListPiece archive_graph_list(const RepoGraph& g, size_t i, size_t reserve) {
  auto piece = [&](auto&& write) { return archive_piece(reserve, write); };
  switch (i) {
    case 2: {
      const std::vector<std::pair<NodeId, NodeId>> parents =
          detail::in_id_order(g.nav.parents, [](const auto& e) { return e.second; });
      return piece([&](ArchiveWriter& w) { return tarv_core::archive_id_id_pairs(w, parents); });
    }
    case 3: {
      const std::vector<std::pair<NodeId, std::span<const NodeId>>> children =
          detail::in_id_order(g.nav.children, [](const auto& e) { return std::span<const NodeId>(e.second); });
      return piece([&](ArchiveWriter& w) { return tarv_core::archive_id_ids_pairs(w, children); });
    }
    case 4: {
      std::vector<NameView> modules(g.symbols.modules.begin(), g.symbols.modules.end());
      std::stable_sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      return piece([&](ArchiveWriter& w) { return tarv_core::archive_text_id_pairs(w, modules); });
    }
    case 5:
    case 6:
    case 7:
    case 8: {
      const auto& table = i == 5   ? g.symbols.module_members
                          : i == 6 ? g.symbols.type_members
                          : i == 7 ? g.symbols.interface_members
                                   : g.symbols.import_bindings;
      const std::vector<OwnerView> owners = owner_views(table);
      return piece([&](ArchiveWriter& w) { return tarv_core::archive_id_text_ids_pairs(w, owners); });
    }
    case kCallsList:
      return piece([&](ArchiveWriter& w) { return tarv_code_domain::archive_call_sites(w, g.unresolved_calls); });
    case kRefsList:
      return piece([&](ArchiveWriter& w) { return tarv_code_domain::archive_unresolved_refs(w, g.unresolved_refs); });
    case kIdsList: {
      std::vector<NodeId> props(g.accessors.begin(), g.accessors.end());
      std::sort(props.begin(), props.end());
      return piece([&](ArchiveWriter& w) { return tarv_core::archive_ids(w, props); });
    }
    default: return ListPiece{{}, 0, "the names and qualified names are streamed, not archived apart"};
  }
}

// Nothing for a graph whose section would be empty.
std::optional<GraphSectionPlan> plan_graph_section(const RepoGraph& g) {
  GraphSectionPlan p;
  p.graph = &g;
  p.count = {g.nav.node_names.size(),          g.nav.node_qnames.size(),          g.nav.parents.size(),
             g.nav.children.size(),            g.symbols.modules.size(),          g.symbols.module_members.size(),
             g.symbols.type_members.size(),    g.symbols.interface_members.size(), g.symbols.import_bindings.size(),
             g.unresolved_calls.size(),        g.unresolved_refs.size(),          g.accessors.size()};
  if (std::all_of(p.count.begin(), p.count.end(), [](size_t n) { return n == 0; })) return std::nullopt;
  uint64_t children = 16 * g.nav.children.size();
  for (const auto& [id, list] : g.nav.children) children += 8 * list.size();
  p.size = {id_text_bytes(g.nav.node_names),
            id_text_bytes(g.nav.node_qnames),
            16 * g.nav.parents.size(),
            children,
            names_bytes(g.symbols.modules),
            owners_bytes(g.symbols.module_members),
            owners_bytes(g.symbols.type_members),
            owners_bytes(g.symbols.interface_members),
            owners_bytes(g.symbols.import_bindings),
            0,
            0,
            8 * g.accessors.size()};
  // A pending call or reference holds a text or two of its own.
  for (size_t i : {kCallsList, kRefsList}) {
    p.made[i] = archive_graph_list(g, i, 1024 + p.count[i] * (i == kCallsList ? 96 : 112));
    p.size[i] = p.made[i].bytes.size();
  }
  return p;
}

uint64_t lists_end(const GraphSectionPlan& p) {
  uint64_t end = 0;
  for (uint64_t s : p.size) end += s;
  return end;
}

uint64_t section_size(const GraphSectionPlan& p) { return round_to_16(lists_end(p)) + kCodeRootSize; }

// Where a list's first element stands in its own bytes: behind its
// out-of-line parts, at its records, which end it.
uint64_t first_in_list(const GraphSectionPlan& p, size_t i) {
  if (made_while_planning(i)) return p.made[i].first;
  return p.size[i] - p.count[i] * (i == kIdsList ? 8 : 16);
}

// The names and qualified names: id-text lists handed to the sink as they
// are made, never held whole. Their texts in id order, a slice at a time,
// then their records, whose text fields point back at them.
constexpr bool streamed_list(size_t list) { return list <= 1; }

// `make(slice)` for the list's slices, a window of them side by side on the
// pool, each window's pieces then handed to `hand(slice, piece)` in slice
// order; the first failure in that order stops it.
template <typename Make, typename Hand>
StoreStatus slices_in_order(size_t n, Make&& make, Hand&& hand) {
  const size_t slices = (n + chunks::kSlice - 1) / chunks::kSlice;
  const size_t window = std::max<size_t>(2, tarv_core::pool::global().size());
  std::vector<size_t> order;
  for (size_t first = 0; first < slices; first += window) {
    order.clear();
    for (size_t k = first; k < std::min(slices, first + window); ++k) order.push_back(k);
    auto made = tarv_core::pool::par_map_ordered(order, [&](size_t k) {
      return make(k * chunks::kSlice, std::min(n, (k + 1) * chunks::kSlice));
    });
    for (size_t k = 0; k < made.size(); ++k)
      if (StoreStatus e = hand(first + k, made[k])) return e;
  }
  return std::nullopt;
}

StoreStatus stream_id_texts(std::span<const std::pair<NodeId, std::string_view>> views, size_t list,
                            const container::ByteSink& sink) {
  const size_t n = views.size();
  auto failed = [&](const std::string& why) { return StoreError::archive(fmt::format("code list {}: {}", list, why)); };
  // The texts, read where the graph holds them (scattered over its heap),
  // are gathered slice by slice on the pool; `data_at` keeps where each
  // slice's texts start, for the records' offsets.
  std::vector<uint64_t> data_at;
  uint64_t texts = 0;
  if (StoreStatus e = slices_in_order(
          n,
          [&](size_t b, size_t e) {
            // Sized at once: a piece grown by doubling leaves its smaller
            // buffers idle in the thread's heap, tens of megabytes over a
            // large tree's qualified names.
            size_t bytes = 0;
            for (size_t i = b; i < e; ++i)
              if (views[i].second.size() > 8) bytes += views[i].second.size();
            ArchiveWriter w(bytes);
            for (size_t i = b; i < e; ++i) w.text_data(views[i].second);
            return ListPiece{w.ok() ? w.take() : std::string(), 0, w.ok() ? std::string() : w.error()};
          },
          [&](size_t, ListPiece& piece) -> StoreStatus {
            if (!piece.error.empty()) return failed(piece.error);
            data_at.push_back(texts);
            texts += piece.bytes.size();
            return piece.bytes.empty() ? std::nullopt : sink(piece.bytes);
          }))
    return e;
  static constexpr char kZeros[8] = {};
  const uint64_t records = round8(texts);
  if (records != texts)
    if (StoreStatus e = sink(std::string_view(kZeros, records - texts))) return e;
  return slices_in_order(
      n,
      [&](size_t b, size_t e) {
        ArchiveWriter w((e - b) * 16);
        w.alloc((e - b) * 16);
        uint64_t data = data_at[b / chunks::kSlice];
        for (size_t i = b; i < e; ++i) {
          const size_t at = (i - b) * 16;
          const std::string_view text = views[i].second;
          w.set_u64(at, views[i].first.value);
          if (text.size() <= 8) {
            w.set_text(at + 8, text, ArchiveWriter::kNoData);
            continue;
          }
          const int64_t d = static_cast<int64_t>(data) - static_cast<int64_t>(records + i * 16 + 8);
          if (d < INT32_MIN) return ListPiece{{}, 0, fmt::format("text offset {} does not fit in 32 bits", d)};
          w.set_u32(at + 8, tarv_core::text_header_word(static_cast<uint32_t>(text.size())));
          w.set_u32(at + 12, static_cast<uint32_t>(static_cast<int32_t>(d)));
          data += text.size();
        }
        return ListPiece{w.take(), 0, {}};
      },
      [&](size_t, ListPiece& piece) -> StoreStatus {
        if (!piece.error.empty()) return failed(piece.error);
        return sink(piece.bytes);
      });
}

// Lists archived side by side, up to this many planned bytes at once
// unless one list is larger on its own.
constexpr uint64_t kListsInFlight = 16 << 20;

StoreStatus write_graph_section(GraphSectionPlan& p, const container::ByteSink& sink) {
  std::vector<std::vector<size_t>> groups;
  uint64_t group_bytes = 0;
  for (size_t i = 0; i < kCodeRootLists; ++i) {
    const uint64_t bytes = made_while_planning(i) || streamed_list(i) ? 0 : p.size[i];
    if (groups.empty() || group_bytes + bytes > kListsInFlight) {
      groups.emplace_back();
      group_bytes = 0;
    }
    groups.back().push_back(i);
    group_bytes += bytes;
  }
  std::array<uint64_t, kCodeRootLists> first{};
  uint64_t at = 0;
  // The lists of one group are handed over by a task of the next one, so
  // the writing overlaps the archiving and two groups are held at most.
  auto hand_over = [&](const std::vector<size_t>& lists) -> StoreStatus {
    for (size_t i : lists) {
      if (streamed_list(i)) {
        uint64_t streamed = 0;
        const container::ByteSink counted = [&](std::string_view b) {
          streamed += b.size();
          return sink(b);
        };
        if (StoreStatus e = stream_id_texts(p.views[i], i, counted)) return e;
        std::vector<std::pair<NodeId, std::string_view>>().swap(p.views[i]);
        if (streamed != p.size[i])
          return StoreError::archive(
              fmt::format("code list {} took {} bytes where {} were laid out", i, streamed, p.size[i]));
        first[i] = at + first_in_list(p, i);
        at += streamed;
        continue;
      }
      ListPiece& made = p.made[i];
      if (!made.error.empty()) return StoreError::archive(fmt::format("code list {}: {}", i, made.error));
      if (made.bytes.size() % tarv_core::kArchivedRecordAlign != 0)
        return StoreError::archive(fmt::format("code list {} ends off its 8-byte boundary", i));
      if (made.bytes.size() != p.size[i])
        return StoreError::archive(
            fmt::format("code list {} took {} bytes where {} were laid out", i, made.bytes.size(), p.size[i]));
      first[i] = at + first_in_list(p, i);
      at += made.bytes.size();
      if (!made.bytes.empty())
        if (StoreStatus e = sink(made.bytes)) return e;
      made = ListPiece();
    }
    return std::nullopt;
  };
  constexpr size_t kHandOver = SIZE_MAX;
  StoreStatus handed;
  for (size_t k = 0; k <= groups.size(); ++k) {
    std::vector<size_t> tasks;
    if (k > 0) tasks.push_back(kHandOver);
    if (k < groups.size())
      for (size_t i : groups[k])
        if (!made_while_planning(i)) tasks.push_back(i);
    tarv_core::pool::par_map_ordered(tasks, [&](size_t i) {
      if (i == kHandOver)
        handed = hand_over(groups[k - 1]);
      else if (streamed_list(i))
        p.views[i] = text_views(i == 0 ? p.graph->nav.node_names : p.graph->nav.node_qnames);
      else
        p.made[i] = archive_graph_list(*p.graph, i, static_cast<size_t>(p.size[i]));
      return true;
    });
    if (handed) return handed;
  }
  static constexpr char kZeros[16] = {};
  if (const uint64_t pad = round_to_16(at) - at; pad != 0)
    if (StoreStatus e = sink(std::string_view(kZeros, pad))) return e;
  StoreResult<std::string> root = code_root(round_to_16(at), first, p.count);
  if (!root) return root.error();
  return sink(*root);
}

}  // namespace

StoreResult<std::string> archive_code_section(const CodeSection& s) {
  return archive_lists(s.nav.names, s.nav.qnames, s.nav.parents, s.nav.children, s.symbols.modules,
                       s.symbols.module_members, s.symbols.type_methods, s.symbols.interface_methods,
                       s.symbols.member_table_4, s.call_sites, s.unresolved_refs, s.properties);
}

namespace {

// The first of `records` holding a `type` cell in the store's Bytes form
// `tag`, reported by `refused(index)`; scanned slice by slice on the pool.
template <class Rec, class Refused>
StoreStatus first_in_store_form(std::span<const Rec> records, tarv_core::CellTypeId type, uint8_t tag,
                                Refused&& refused) {
  return chunks::first_error<StoreError>(records.size(), [&](size_t b, size_t end) -> StoreStatus {
    for (size_t i = b; i < end; ++i)
      for (const tarv_core::Cell& cell : records[i].cells)
        if (cell.cell_type == type && cell.payload.is_bytes() && !cell.payload.view().empty() &&
            static_cast<uint8_t>(cell.payload.view()[0]) == tag)
          return refused(i);
    return std::nullopt;
  });
}

// The encoder takes a graph in its in-memory forms only; a cell already in
// a form only a shard holds is refused. Every cell is looked at, so the
// lists are scanned slice by slice on the pool; the first refused record
// is reported, the edges before the nodes, whichever slice ran first.
StoreStatus refuse_store_forms(std::span<const tarv_core::Edge> edges, std::span<const tarv_core::Node> nodes) {
  if (StoreStatus e = first_in_store_form(edges, tarv_code_domain::cell_type::EVIDENCE, 1, [](size_t i) {
        return StoreError::invalid_cell_write(fmt::format(
            "edge {} carries an EVIDENCE cell in the store's interned Bytes form (tag {:#04x}); EVIDENCE is JSON "
            "in memory (code-domain evidence), and read_to_owned's raw form is only written back through its own "
            "file",
            i, 1));
      }))
    return e;
  return first_in_store_form(nodes, tarv_code_domain::cell_type::CODE, 2, [](size_t i) {
    return StoreError::invalid_cell_write(fmt::format(
        "node {} carries a CODE cell in the store's span Bytes form (tag {:#04x}); CODE is text (or code_span "
        "JSON) in memory, and read_to_owned's raw form is only written back through its own file",
        i, 2));
  });
}

// Records from which a shard's planning leaves pages worth handing back.
constexpr size_t kLargeShard = 100000;

// The stored forms of a shard's cells, given apart from the records: the
// interned evidence of the edges, then the spans of the nodes' code, both
// numbering their texts into one string table.
struct StoredForms {
  EvidencePlan evidence;
  SpanPlan spans;
  std::optional<container::EncodedSection> strings;
  // The handing back of a large shard's idle pages, still running while the
  // shard is written; joined when the forms are let go.
  std::jthread giving_back;
};

// Hands the idle pages back on a thread of its own; at once, on this one,
// when no thread can be started.
std::jthread give_back_aside() {
  try {
    return std::jthread(tarv_core::huge_pages::give_back_free_pages);
  } catch (const std::system_error&) {
    tarv_core::huge_pages::give_back_free_pages();
    return {};
  }
}

StoreResult<StoredForms> stored_forms(std::span<const tarv_core::Node> nodes, std::span<const tarv_core::Edge> edges,
                                      tarv_core::RepoId repo, const CodeSource* source) {
  if (StoreStatus e = refuse_store_forms(edges, nodes)) return *e;
  StoredForms out;
  StringTable table;
  if (source) {
    // The files are read and searched while the evidence is interned; the
    // paths are numbered after the evidence's texts, as one pass would.
    SpanSearch search;
    tarv_core::pool::par_map_ordered(std::vector<int>{0, 1}, [&](int task) {
      if (task == 0)
        out.evidence = plan_evidence(edges, table.strings);
      else
        search = search_spans(nodes, *source, repo);
      return true;
    });
    // A large shard's search (its file buffers, its lists) and evidence
    // windows, then its found spans once numbered, leave their pages idle
    // in the workers' heaps, where the numbering and then the writing would
    // not reuse them: they are handed back at once, so that the shard's
    // planning and writing do not hold them beside what they make next.
    // Walking every heap takes tens of milliseconds in which the file is
    // not yet being written, so it runs on a thread of its own beside the
    // numbering, then beside the rest of the planning and the writing.
    const bool large = nodes.size() + edges.size() >= kLargeShard;
    if (large) out.giving_back = give_back_aside();
    Interner interner(table.strings);
    out.spans = number_spans(std::move(search), nodes, interner);
    if (large) {
      if (out.giving_back.joinable()) out.giving_back.join();
      out.giving_back = give_back_aside();
    }
  } else {
    out.evidence = plan_evidence(edges, table.strings);
    for (const tarv_core::Node& n : nodes)
      for (const tarv_core::Cell& cell : n.cells)
        if (cell.cell_type == tarv_code_domain::cell_type::CODE) ++out.spans.counts.inline_;
  }
  if (out.evidence.too_large || out.spans.too_large)
    return StoreError::archive("a shard's stored cell forms pass 4 GiB");
  if (!table.strings.empty()) {
    std::string bytes = archive_string_table(table);
    if (bytes.empty()) return StoreError::archive("the string table does not archive");
    out.strings = container::EncodedSection{std::string(kStringsSection), std::move(bytes)};
  }
  return out;
}

}  // namespace

StoreResult<InternOutcome> intern_for_write(container::Container& c, const CodeSource* source) {
  StoreResult<StoredForms> forms = stored_forms(c.nodes, c.edges, c.repo, source);
  if (!forms) return forms.error();
  const container::CellOverrides& ev = forms->evidence.overrides;
  for (size_t i = 0; i < ev.size(); ++i)
    c.edges[ev.places[i].record].cells[ev.places[i].cell].payload =
        tarv_core::CellPayload::bytes(ev.bytes_of(i));
  const container::CellOverrides& sp = forms->spans.overrides;
  for (size_t i = 0; i < sp.size(); ++i)
    c.nodes[sp.places[i].record].cells[sp.places[i].cell].payload =
        tarv_core::CellPayload::bytes(sp.bytes_of(i));
  InternOutcome out;
  out.strings = std::move(forms->strings);
  out.evidence_interned = forms->evidence.counts.interned;
  out.evidence_kept = forms->evidence.counts.kept;
  out.spanned = forms->spans.counts.spanned;
  out.inline_ = forms->spans.counts.inline_;
  out.saved_bytes = forms->spans.counts.saved_bytes;
  return out;
}

namespace {

// One shard as the streamed writer takes it: the graph's own records, the
// stored forms of the cells that differ, and the sections.
struct PlannedShard {
  container::Header header = container::Header::for_code();
  tarv_core::RepoId repo;
  std::span<const tarv_core::Node> nodes;
  std::span<const tarv_core::Edge> edges;
  std::vector<std::pair<NodeId, tarv_core::NodeKindId>> kinds;
  StoredForms forms;
  std::vector<container::EncodedSection> sections;
  bool wrote_code = false;
  bool wrote_strings = false;
};

void add_strings(PlannedShard& p) {
  p.wrote_strings = p.forms.strings.has_value();
  if (p.wrote_strings) p.sections.push_back(std::move(*p.forms.strings));
  p.forms.strings.reset();
}

// The "code" section, the stored forms and the sorted kinds are
// independent: they are made side by side on the pool.
StoreResult<PlannedShard> plan_repo_graph(const RepoGraph& g, const CodeSource* source) {
  PlannedShard p;
  p.repo = g.repo;
  p.nodes = g.nodes;
  p.edges = g.edges;
  if (!g.symbols.interface_members.empty()) {
    size_t methods = 0;
    for (const auto& [owner, names] : g.symbols.interface_members) methods += names.size();
    tarv_core::diag::line(fmt::format("[gmap] code symbols: repo={} iface_owners={} iface_methods={}", g.repo.value,
                                      g.symbols.interface_members.size(), methods));
  }
  std::optional<GraphSectionPlan> code;
  std::optional<StoreResult<StoredForms>> forms;
  tarv_core::pool::par_map_ordered(std::vector<int>{0, 1, 2}, [&](int task) {
    if (task == 0) {
      code = plan_graph_section(g);
    } else if (task == 1) {
      forms.emplace(stored_forms(g.nodes, g.edges, g.repo, source));
    } else {
      p.kinds = detail::in_id_order(g.nav.node_kinds, [](const auto& e) { return e.second; });
    }
    return true;
  });
  if (code) {
    for (size_t i : {kCallsList, kRefsList})
      if (!code->made[i].error.empty())
        return StoreError::archive(fmt::format("code list {}: {}", i, code->made[i].error));
    const uint64_t size = section_size(*code);
    p.sections.emplace_back(std::string(kCodeSection), size,
                            [plan = std::make_shared<GraphSectionPlan>(std::move(*code))](
                                const container::ByteSink& sink) { return write_graph_section(*plan, sink); });
    p.wrote_code = true;
  }
  if (!*forms) return forms->error();
  p.forms = std::move(forms->value());
  add_strings(p);
  return p;
}

StoreResult<PlannedShard> plan_cross_edges(const std::vector<tarv_core::Edge>& edges) {
  PlannedShard p;
  p.repo = tarv_core::RepoId::from_canonical("cross_stack");
  p.edges = edges;
  StoreResult<StoredForms> forms = stored_forms({}, edges, p.repo, nullptr);
  if (!forms) return forms.error();
  p.forms = std::move(forms).value();
  add_strings(p);
  return p;
}

StoreResult<EncodedCodeShard> streamed(StoreResult<PlannedShard> p, const container::ByteSink& sink) {
  if (!p) return p.error();
  container::RecordsToWrite records;
  records.header = &p->header;
  records.repo = p->repo;
  records.nodes = p->nodes;
  records.edges = p->edges;
  records.node_cells = &p->forms.spans.overrides;
  records.edge_cells = &p->forms.evidence.overrides;
  records.kinds = p->kinds;
  records.release_kinds = &p->kinds;
  if (StoreStatus e = container::write_records_to(records, p->sections, sink)) return *e;
  EncodedCodeShard s;
  s.evidence_interned = p->forms.evidence.counts.interned;
  s.evidence_kept = p->forms.evidence.counts.kept;
  s.spanned = p->forms.spans.counts.spanned;
  s.inline_ = p->forms.spans.counts.inline_;
  s.saved_bytes = p->forms.spans.counts.saved_bytes;
  s.wrote_code_section = p->wrote_code;
  s.wrote_strings_section = p->wrote_strings;
  return s;
}

// The whole file in one buffer, for callers that want the bytes.
StoreResult<EncodedCodeShard> gathered(StoreResult<PlannedShard> p) {
  std::string bytes;
  StoreResult<EncodedCodeShard> s = streamed(std::move(p), [&](std::string_view b) {
    bytes.append(b);
    return StoreStatus();
  });
  if (s) s->bytes = std::move(bytes);
  return s;
}

}  // namespace

StoreResult<EncodedCodeShard> encode_repo_graph_counted(const RepoGraph& g, const CodeSource* source) {
  return gathered(plan_repo_graph(g, source));
}

StoreResult<EncodedCodeShard> encode_cross_edges(const std::vector<tarv_core::Edge>& edges) {
  return gathered(plan_cross_edges(edges));
}

StoreResult<EncodedCodeShard> encode_repo_graph_to(const RepoGraph& g, const CodeSource* source,
                                                   const container::ByteSink& sink) {
  return streamed(plan_repo_graph(g, source), sink);
}

StoreResult<EncodedCodeShard> encode_cross_edges_to(const std::vector<tarv_core::Edge>& edges,
                                                    const container::ByteSink& sink) {
  return streamed(plan_cross_edges(edges), sink);
}

}  // namespace tarv_store::code_section
