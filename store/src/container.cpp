#include "store/src/container.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <fmt/format.h>
#include <xxhash.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/atomic_file.h"
#include "core/src/file_read.h"
#include "core/src/pool.h"
#include "store/src/chunks.h"
#include "store/src/load_clock.h"

namespace tarv_store::container {

using tarv_core::ArchiveValidator;
using tarv_core::ArchiveView;
using tarv_core::ArchiveWriter;

namespace {

using namespace detail::root;
using detail::kRegistryEntrySize;
using detail::kSectionEntrySize;

std::optional<uint64_t> round_up(uint64_t v) {
  if (v > UINT64_MAX - (kAlign - 1)) return std::nullopt;
  return (v + kAlign - 1) / kAlign * kAlign;
}

uint64_t le64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t le32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

namespace detail {

size_t archive_registry(ArchiveWriter& w, const std::vector<RegistryEntry>& entries) {
  std::vector<size_t> data;
  data.reserve(entries.size());
  for (const RegistryEntry& e : entries) data.push_back(w.text_data(e.name));
  w.pad_to(8);
  const size_t first = w.alloc(entries.size() * kRegistryEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) {
    w.set_u32(first + i * kRegistryEntrySize, entries[i].id);
    w.set_text(first + i * kRegistryEntrySize + 8, entries[i].name, data[i]);
  }
  return first;
}

size_t archive_sections(ArchiveWriter& w, const std::vector<SectionEntry>& entries) {
  std::vector<size_t> data;
  data.reserve(entries.size());
  for (const SectionEntry& e : entries) data.push_back(w.text_data(e.name));
  w.pad_to(8);
  const size_t first = w.alloc(entries.size() * kSectionEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = first + i * kSectionEntrySize;
    w.set_text(at, entries[i].name, data[i]);
    w.set_u64(at + 8, entries[i].offset);
    w.set_u64(at + 16, entries[i].length);
  }
  return first;
}

StoreResult<SectionLayout> lay_out_sections(const std::vector<EncodedSection>& sections) {
  SectionLayout out;
  out.entries.reserve(sections.size());
  uint64_t end = kPreambleSize;
  for (const EncodedSection& s : sections) {
    for (const SectionEntry& e : out.entries)
      if (e.name == s.name) return StoreError::corrupt(fmt::format("duplicate section name '{}' in one file", s.name));
    std::optional<uint64_t> offset = round_up(end);
    if (!offset) return StoreError::corrupt(fmt::format("file layout overflows at offset {}", end));
    if (s.size() > UINT64_MAX - *offset)
      return StoreError::corrupt(fmt::format("section '{}' overflows the file layout", s.name));
    out.entries.push_back({s.name, *offset, s.size()});
    end = *offset + s.size();
  }
  out.core_offset = kPreambleSize;
  if (!sections.empty()) {
    std::optional<uint64_t> c = round_up(end);
    if (!c) return StoreError::corrupt(fmt::format("file layout overflows at offset {}", end));
    out.core_offset = *c;
  }
  return out;
}

}  // namespace detail

namespace {

using detail::archive_registry;
using detail::archive_sections;

template <size_t N>
std::vector<std::pair<uint32_t, std::string_view>> table_pairs(const std::array<tarv_code_domain::NameEntry, N>& t) {
  std::vector<std::pair<uint32_t, std::string_view>> out;
  out.reserve(N);
  for (const auto& e : t) out.emplace_back(e.id, e.name);
  return out;
}

}  // namespace

StoreResult<std::vector<RegistryEntry>> registry(std::string_view table,
                                                 const std::vector<std::pair<uint32_t, std::string_view>>& pairs) {
  std::vector<RegistryEntry> out;
  out.reserve(pairs.size());
  for (const auto& [id, name] : pairs) out.push_back({id, std::string(name)});
  std::stable_sort(out.begin(), out.end(), [](const RegistryEntry& a, const RegistryEntry& b) { return a.id < b.id; });
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i - 1].id == out[i].id)
      return StoreError::corrupt(fmt::format("duplicate registry id {} in the {} table ({} and {})", out[i].id, table,
                                             out[i - 1].name, out[i].name));
  return out;
}

Header Header::for_code() {
  Header h;
  auto kinds = registry("node_kind", table_pairs(tarv_code_domain::node_kind::kTable));
  auto cats = registry("edge_category", table_pairs(tarv_code_domain::edge_category::kTable));
  auto cells = registry("cell_type", table_pairs(tarv_code_domain::cell_type::kTable));
  if (kinds && cats && cells) {
    h.node_kinds = std::move(kinds).value();
    h.edge_categories = std::move(cats).value();
    h.cell_types = std::move(cells).value();
  }
  return h;
}

namespace {

// A generous estimate of a container's archived size, so the buffer grows
// at most once.
size_t archived_size_hint(const Container& c) {
  size_t n = 4096 + c.kinds.size() * 16 + c.sections.size() * 64;
  auto cells = [&](std::span<const tarv_core::Cell> cs) {
    for (const tarv_core::Cell& cell : cs) n += 16 + cell.payload.size() + 8;
  };
  for (const tarv_core::Node& node : c.nodes) {
    n += 40;
    cells(node.cells);
  }
  for (const tarv_core::Edge& e : c.edges) {
    n += 40;
    cells(e.cells);
  }
  return n;
}

// Archives `c` at the writer's position, which must be a multiple of 16;
// the root record ends the archive.
bool archive_container_at(ArchiveWriter& w, const Container& c) {
  const size_t domain = w.text_data(c.header.domain);
  const size_t cell_types = archive_registry(w, c.header.cell_types);
  const size_t edge_categories = archive_registry(w, c.header.edge_categories);
  const size_t node_kinds = archive_registry(w, c.header.node_kinds);
  const size_t nodes = tarv_core::archive_nodes(w, c.nodes);
  const size_t edges = tarv_core::archive_edges(w, c.edges);
  const size_t kinds = tarv_core::archive_id_kind_pairs(w, c.kinds);
  const size_t sections = archive_sections(w, c.sections);
  w.pad_to(16);
  const size_t root = w.alloc(kContainerRootSize);
  for (size_t i = 0; i < 4; ++i) w.set_u8(root + kMagic + i, c.header.magic[i]);
  w.set_u32(root + kVersion, c.header.version);
  w.set_text(root + kDomain, c.header.domain, domain);
  w.set_list(root + kCellTypes, cell_types, c.header.cell_types.size());
  w.set_list(root + kEdgeCategories, edge_categories, c.header.edge_categories.size());
  w.set_list(root + kNodeKinds, node_kinds, c.header.node_kinds.size());
  w.set_u64(root + kRepo, c.repo.value);
  w.set_list(root + kNodes, nodes, c.nodes.size());
  w.set_list(root + kEdges, edges, c.edges.size());
  w.set_list(root + kKinds, kinds, c.kinds.size());
  w.set_list(root + kSections, sections, c.sections.size());
  return w.ok();
}

}  // namespace

StoreResult<std::string> archive_container(const Container& c) {
  ArchiveWriter w(archived_size_hint(c));
  if (!archive_container_at(w, c)) return StoreError::archive(w.error());
  return w.take();
}

namespace {

// The core checked in one pass over its lists (the node records and what
// follows them side by side), the validator's message on failure.
std::optional<std::string> validate_in_order(std::string_view core) {
  if (core.size() < kContainerRootSize || (core.size() - kContainerRootSize) % 8 != 0)
    return fmt::format("a {}-byte core cannot hold the root record", core.size());
  const size_t root = core.size() - kContainerRootSize;
  auto registry_ok = [](ArchiveValidator& v, size_t header) {
    return v.list(header, kRegistryEntrySize, 8, [&](size_t at) { return v.text(at + 8); });
  };
  // Everything up to the node records, then everything after them.
  auto head = [&](ArchiveValidator& v) {
    return v.root_text(root + kDomain) && registry_ok(v, root + kCellTypes) && registry_ok(v, root + kEdgeCategories) &&
           registry_ok(v, root + kNodeKinds) && v.nodes(root + kNodes);
  };
  auto tail = [&](ArchiveValidator& v) {
    return v.edges(root + kEdges) && v.id_kind_pairs(root + kKinds) &&
           v.list(root + kSections, kSectionEntrySize, 8, [&](size_t at) { return v.text(at); });
  };
  auto failure = [](const ArchiveValidator& v) { return v.error().empty() ? std::string("invalid archive") : v.error(); };
  // A passing check of the nodes leaves everything below the end of their
  // array claimed, and that end is read from their list header: the two
  // halves are checked side by side from there, and a failure in the first
  // is reported before one in the second, as one pass would.
  const size_t header = root + kNodes;
  const int64_t start = static_cast<int64_t>(header) + tarv_core::archive_bytes::i32(core.data() + header);
  const uint64_t len = uint64_t{tarv_core::archive_bytes::u32(core.data() + header + 4)} * tarv_core::kArchivedNodeSize;
  if (start < 0 || static_cast<uint64_t>(start) > root ||
      root - static_cast<uint64_t>(start) < len) {
    ArchiveValidator v(core, root);
    if (!head(v) || !tail(v)) return failure(v);
    return std::nullopt;
  }
  ArchiveValidator first(core, root), second(core, root, static_cast<size_t>(start) + static_cast<size_t>(len));
  bool ok[2] = {false, false};
  tarv_core::pool::par_map_ordered(std::vector<int>{0, 1}, [&](int half) {
    ok[half] = half == 0 ? head(first) : tail(second);
    return true;
  });
  if (!ok[0]) return failure(first);
  if (!ok[1]) return failure(second);
  return std::nullopt;
}

// Records per range when a long node or edge list is checked range by range.
constexpr size_t kCheckRange = 16384;

// A list of node or edge records: each record's confidence ordinal and its
// cells' list header stand at fixed places in it.
struct CheckedRecords {
  size_t header = 0;
  size_t size = 0;
  size_t confidence_at = 0;
  size_t cells_at = 0;
  int64_t start = 0;
  uint32_t count = 0;

  size_t record(size_t i) const { return static_cast<size_t>(start) + i * size; }
  uint64_t end() const { return static_cast<uint64_t>(start) + uint64_t{count} * size; }
};

CheckedRecords checked_records(std::string_view core, size_t header, size_t size, size_t confidence_at) {
  CheckedRecords l{header, size, confidence_at, confidence_at + 4};
  l.start = static_cast<int64_t>(header) + tarv_core::archive_bytes::i32(core.data() + header);
  l.count = tarv_core::archive_bytes::u32(core.data() + header + 4);
  return l;
}

// The records [b, e) of `l` checked with `v`, as the one-pass check checks
// each of them.
bool records_pass(ArchiveValidator& v, std::string_view core, const CheckedRecords& l, size_t b, size_t e) {
  for (size_t i = b; i < e; ++i) {
    const size_t at = l.record(i);
    if (static_cast<uint8_t>(core[at + l.confidence_at]) >= tarv_core::kConfidenceCount) return false;
    if (!v.cells(at + l.cells_at)) return false;
  }
  return true;
}

// Of a record whose cells passed: the lowest place its check compared with
// the claimed bound (its first out-of-line text or bytes, else its cells'
// array), and the bound it left (its cells' array end).
std::pair<uint64_t, uint64_t> record_claims(const ArchiveView& view, const CheckedRecords& l, size_t i) {
  const tarv_core::ArchivedList cells = view.list(l.record(i) + l.cells_at);
  const uint64_t end = cells.first + uint64_t{cells.count} * tarv_core::kArchivedCellSize;
  for (uint32_t k = 0; k < cells.count; ++k) {
    const size_t at = cells.first + size_t{k} * tarv_core::kArchivedCellSize + 8;
    const bool bytes = view.u8(at - 4) == static_cast<uint8_t>(tarv_core::PayloadKind::Bytes);
    const auto first = view.u8(at);
    const auto from = [&](size_t offset_at) {
      return static_cast<uint64_t>(static_cast<int64_t>(at) + tarv_core::archive_bytes::i32(view.at(offset_at)));
    };
    if (bytes) return {from(at), end};
    if (first >= 0x80 && first <= 0xBF) return {from(at + 4), end};
  }
  return {cells.first, end};
}

// Whether `core` passes the one-pass check, found with the node and edge
// records checked range by range on the pool. The one-pass check moves a
// claimed bound upwards through the archive: a range is checked from the
// bottom of the unclaimed bytes instead of from where the range before it
// left the bound, then its first comparison with the bound is made against
// that place, and the bytes every range claimed must stay below its list's
// array. A range whose checks pass under the looser bounds and meets those
// two conditions passes the one-pass check too, and the reverse. False for
// a core that fails or that this check leaves to the one pass (a short or
// malformed list): the one pass then gives the answer and its message.
bool passes_by_ranges(std::string_view core) {
  if (core.size() < kContainerRootSize || (core.size() - kContainerRootSize) % 8 != 0) return false;
  const size_t root = core.size() - kContainerRootSize;
  const CheckedRecords nodes = checked_records(core, root + kNodes, tarv_core::kArchivedNodeSize, 16);
  const CheckedRecords edges = checked_records(core, root + kEdges, tarv_core::kArchivedEdgeSize, 20);
  // The first node range also checks the lists below the nodes, and the
  // nodes' array is bounded by what they claimed: without nodes, the one
  // pass checks.
  if (nodes.count == 0 || uint64_t{nodes.count} + edges.count < 2 * kCheckRange) return false;
  for (const CheckedRecords* l : {&nodes, &edges})
    if (l->start < 0 || static_cast<uint64_t>(l->start) % tarv_core::kArchivedRecordAlign != 0 ||
        static_cast<uint64_t>(l->start) > root || root - static_cast<uint64_t>(l->start) < uint64_t{l->count} * l->size)
      return false;
  // The edges' children lie above the node records, and the kinds and the
  // sections above the edge records.
  if (static_cast<uint64_t>(edges.start) < nodes.end()) return false;
  struct Range {
    const CheckedRecords* list;
    size_t b, e;
  };
  std::vector<Range> ranges;
  for (const CheckedRecords* l : {&nodes, &edges})
    for (size_t b = 0; b < l->count; b += kCheckRange)
      ranges.push_back({l, b, std::min<size_t>(l->count, b + kCheckRange)});
  // Task 0 checks the root's texts and the registries before the first node
  // range, with the same validator; the last task the lists above the edges.
  std::vector<size_t> tasks(ranges.size() + 1);
  for (size_t i = 0; i < tasks.size(); ++i) tasks[i] = i;
  const std::vector<char> passed = tarv_core::pool::par_map_ordered(tasks, [&](size_t t) -> char {
    if (t == ranges.size()) {
      ArchiveValidator v(core, root, static_cast<size_t>(edges.end()));
      return v.id_kind_pairs(root + kKinds) &&
             v.list(root + kSections, kSectionEntrySize, 8, [&](size_t at) { return v.text(at); });
    }
    const Range& r = ranges[t];
    const bool first_edges = r.list == &edges && r.b == 0;
    ArchiveValidator v(core, root, first_edges ? static_cast<size_t>(nodes.end()) : 0);
    if (t == 0) {
      auto registry_ok = [&](size_t header) {
        return v.list(header, kRegistryEntrySize, 8, [&](size_t at) { return v.text(at + 8); });
      };
      if (!v.root_text(root + kDomain) || !registry_ok(root + kCellTypes) || !registry_ok(root + kEdgeCategories) ||
          !registry_ok(root + kNodeKinds))
        return false;
    }
    return records_pass(v, core, *r.list, r.b, r.e);
  });
  for (char p : passed)
    if (!p) return false;
  // Each range's first comparison against the bound the range before it
  // left (the first node range and the first edge range were checked from
  // their true bounds), and every range's claims below its list's array.
  const ArchiveView view(core);
  uint64_t left = 0;
  for (const Range& r : ranges) {
    if (r.b != 0 && record_claims(view, *r.list, r.b).first < left) return false;
    left = record_claims(view, *r.list, r.e - 1).second;
    if (left > static_cast<uint64_t>(r.list->start)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> validate_container(std::string_view core) {
  if (passes_by_ranges(core)) return std::nullopt;
  return validate_in_order(core);
}

std::array<uint8_t, 4> ArchivedContainer::magic() const {
  std::array<uint8_t, 4> m{};
  for (size_t i = 0; i < 4; ++i) m[i] = view_.u8(root_ + kMagic + i);
  return m;
}

std::vector<RegistryEntry> ArchivedContainer::registry_at(size_t header) const {
  const tarv_core::ArchivedList l = view_.list(header);
  std::vector<RegistryEntry> out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + i * kRegistryEntrySize;
    out.push_back({view_.u32(at), std::string(view_.text(at + 8))});
  }
  return out;
}

std::vector<SectionEntry> ArchivedContainer::sections() const {
  const tarv_core::ArchivedList l = view_.list(root_ + kSections);
  std::vector<SectionEntry> out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + i * kSectionEntrySize;
    out.push_back({std::string(view_.text(at)), view_.u64(at + 8), view_.u64(at + 16)});
  }
  return out;
}

namespace {

// Owned copies of the `stride`-byte records of the list at `header`, made
// slice by slice on the pool.
template <typename Archived, typename Owned>
std::vector<Owned> owned_list(const tarv_core::ArchiveView& view, size_t header, size_t stride) {
  const tarv_core::ArchivedList l = view.list(header);
  std::vector<Owned> out(l.count);
  chunks::map_slices(l.count, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) out[i] = Archived{&view, l.first + i * stride}.to_owned();
    return true;
  });
  return out;
}

}  // namespace

std::vector<tarv_core::Edge> ArchivedContainer::edges() const {
  return owned_list<tarv_core::ArchivedEdge, tarv_core::Edge>(view_, root_ + kEdges, tarv_core::kArchivedEdgeSize);
}

std::vector<tarv_core::Node> ArchivedContainer::nodes() const {
  return owned_list<tarv_core::ArchivedNode, tarv_core::Node>(view_, root_ + kNodes, tarv_core::kArchivedNodeSize);
}

std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeKindId>> ArchivedContainer::kinds() const {
  std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeKindId>> out;
  const size_t count = kind_count();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(kind(i));
  return out;
}

size_t ArchivedContainer::kind_count() const { return view_.list(root_ + kKinds).count; }

std::pair<tarv_core::NodeId, tarv_core::NodeKindId> ArchivedContainer::kind(size_t i) const {
  const size_t at = view_.list(root_ + kKinds).first + i * tarv_core::kArchivedPairSize;
  return {tarv_core::NodeId(view_.u64(at)), tarv_core::NodeKindId(view_.u32(at + 8))};
}

tarv_core::ArchivedNode ArchivedContainer::node(size_t i) const {
  return {&view_, view_.list(root_ + kNodes).first + i * tarv_core::kArchivedNodeSize};
}

tarv_core::ArchivedEdge ArchivedContainer::edge(size_t i) const {
  return {&view_, view_.list(root_ + kEdges).first + i * tarv_core::kArchivedEdgeSize};
}

Container ArchivedContainer::to_owned() const {
  Container c;
  c.header.magic = magic();
  c.header.version = version();
  c.header.domain = std::string(domain());
  c.header.cell_types = registry_at(root_ + kCellTypes);
  c.header.edge_categories = registry_at(root_ + kEdgeCategories);
  c.header.node_kinds = registry_at(root_ + kNodeKinds);
  c.repo = repo();
  c.nodes = nodes();
  c.edges = edges();
  c.kinds = kinds();
  c.sections = sections();
  return c;
}

StoreResult<std::string> encode_file(Container& container, const std::vector<EncodedSection>& sections) {
  StoreResult<detail::SectionLayout> laid = detail::lay_out_sections(sections);
  if (!laid) return laid.error();
  const uint64_t core_offset = laid->core_offset;
  container.sections = std::move(laid->entries);
  std::stable_sort(container.kinds.begin(), container.kinds.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The archive's pointers are relative, so the core is archived straight
  // into the file's buffer behind the preamble and the sections.
  ArchiveWriter w(core_offset + archived_size_hint(container));
  w.alloc(core_offset);
  if (!archive_container_at(w, container)) return StoreError::archive(w.error());
  std::string out = w.take();
  const uint64_t core_len = out.size() - core_offset;
  std::memcpy(out.data(), kFileMagic.data(), 8);
  const uint32_t version = kFormatVersion;
  std::memcpy(out.data() + 8, &version, 4);
  std::memcpy(out.data() + 16, &core_offset, 8);
  std::memcpy(out.data() + 24, &core_len, 8);
  for (size_t i = 0; i < sections.size(); ++i) {
    char* to = out.data() + container.sections[i].offset;
    if (StoreStatus e = detail::write_section(sections[i], [&](std::string_view b) {
          std::memcpy(to, b.data(), b.size());
          to += b.size();
          return StoreStatus();
        }))
      return *e;
  }
  return out;
}

StoreResult<std::pair<uint64_t, uint64_t>> split_file(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 8) != kFileMagic) return StoreError::old_format(std::nullopt);
  if (bytes.size() < kPreambleSize)
    return StoreError::corrupt(fmt::format("truncated preamble ({} of {} bytes)", bytes.size(), kPreambleSize));
  const uint32_t version = le32(bytes.data() + 8);
  if (version < kFormatVersion) return StoreError::old_format(version);
  if (version > kFormatVersion) return StoreError::newer_format(version);
  const uint64_t offset = le64(bytes.data() + 16);
  const uint64_t length = le64(bytes.data() + 24);
  if (length > UINT64_MAX - offset || offset < kPreambleSize || offset + length > bytes.size())
    return StoreError::corrupt(
        fmt::format("core range {}+{} lies outside the {}-byte file", offset, length, bytes.size()));
  if (offset % kAlign != 0)
    return StoreError::corrupt(fmt::format("core offset {} is not {}-byte aligned", offset, kAlign));
  return std::pair<uint64_t, uint64_t>{offset, offset + length};
}

StoreResult<std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>>> resolve_sections(
    const std::vector<SectionEntry>& entries, uint64_t core_offset) {
  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> out;
  uint64_t prev = kPreambleSize;
  for (const SectionEntry& e : entries) {
    const uint64_t o = e.offset, l = e.length;
    if (l > UINT64_MAX - o)
      return StoreError::corrupt(fmt::format("section '{}' at {}+{} lies outside the file", e.name, o, l));
    if (o < prev || o + l > core_offset)
      return StoreError::corrupt(fmt::format(
          "section '{}' at {}+{} is not between the previous section (ending {}) and the core (at {})", e.name, o, l,
          prev, core_offset));
    if (o % kAlign != 0)
      return StoreError::corrupt(fmt::format("section '{}' at {}+{} is not {}-byte aligned", e.name, o, l, kAlign));
    for (const auto& seen : out)
      if (seen.first == e.name)
        return StoreError::corrupt(fmt::format("section '{}' at {}+{} repeats a section name", e.name, o, l));
    out.emplace_back(e.name, std::pair<uint64_t, uint64_t>{o, o + l});
    prev = o + l;
  }
  return out;
}

// --- MmapContainer -------------------------------------------------------------------

MmapContainer::MmapContainer(MmapContainer&& o) noexcept
    : data_(o.data_),
      size_(o.size_),
      mapped_(o.mapped_),
      core_valid_(o.core_valid_),
      core_(o.core_),
      sections_(std::move(o.sections_)) {
  o.data_ = nullptr;
  o.size_ = 0;
  o.mapped_ = false;
  o.core_valid_ = false;
}

MmapContainer& MmapContainer::operator=(MmapContainer&& o) noexcept {
  if (this != &o) {
    release();
    data_ = o.data_;
    size_ = o.size_;
    mapped_ = o.mapped_;
    core_valid_ = o.core_valid_;
    core_ = o.core_;
    sections_ = std::move(o.sections_);
    o.data_ = nullptr;
    o.size_ = 0;
    o.mapped_ = false;
    o.core_valid_ = false;
  }
  return *this;
}

MmapContainer::~MmapContainer() { release(); }

void MmapContainer::release() {
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  core_valid_ = false;
}

StoreResult<MmapContainer> MmapContainer::open(const std::filesystem::path& path) { return open(path, nullptr); }

StoreResult<MmapContainer> MmapContainer::open(const std::filesystem::path& path,
                                               const std::function<void(std::string_view)>& alongside) {
  // Opened as every input is (a FIFO must not stall the open), and mapped
  // only once fstat shows a regular file. A link in the file's place is
  // never followed: what it points at is no file the layout wrote.
  const int fd = ::open(path.c_str(), tarv_core::file_read::open_flags(false));
  if (fd < 0) {
    const int err = errno;
    struct stat lst {};
    if (err == ELOOP && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
      return StoreError::not_regular(path.string(), S_IFLNK);
    return StoreError::io_errno(err, path.string());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return StoreError::io_errno(err, path.string());
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return StoreError::not_regular(path.string(), static_cast<uint32_t>(st.st_mode));
  }
  MmapContainer m;
  if (st.st_size > 0) {
    // A caller that reads every byte alongside (the hash) has the pages
    // mapped in one call rather than fault by fault.
    const int flags = MAP_PRIVATE | (alongside ? MAP_POPULATE : 0);
    load_clock::Phase phase("container.map");
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, flags, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return StoreError::io_errno(err, path.string());
    }
    m.data_ = static_cast<const char*>(p);
    m.size_ = static_cast<size_t>(st.st_size);
    m.mapped_ = true;
  }
  ::close(fd);
  if (!alongside) return m.checked();
  StoreStatus failed;
  tarv_core::pool::par_map_ordered(std::vector<int>{0, 1}, [&](int task) {
    if (task == 0) {
      load_clock::Phase phase("container.alongside");
      alongside(m.bytes());
    } else {
      load_clock::Phase phase("container.check");
      failed = m.check();
    }
    return true;
  });
  if (failed) return *failed;
  return m;
}

void MmapContainer::release_pages_but(std::string_view keep) const {
  if (!mapped_ || size_ == 0) return;
  auto it = std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.first == keep; });
  if (it == sections_.end()) return;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // The pages the section touches stay; the ones wholly before and after it go.
  const uint64_t keep_from = std::min<uint64_t>(it->second.first, size_) / page * page;
  const uint64_t keep_to = std::min<uint64_t>((std::min<uint64_t>(it->second.second, size_) + page - 1) / page * page, size_);
  char* base = const_cast<char*>(data_);
  if (keep_from > 0) (void)::madvise(base, keep_from, MADV_DONTNEED);
  if (keep_to < size_) (void)::madvise(base + keep_to, size_ - keep_to, MADV_DONTNEED);
}

StoreResult<MmapContainer> MmapContainer::checked() {
  if (StoreStatus e = check()) return *e;
  return std::move(*this);
}

StoreStatus MmapContainer::check() {
  MmapContainer& m = *this;
  StoreResult<std::pair<uint64_t, uint64_t>> range = split_file(m.bytes());
  if (!range) return range.error();
  m.core_ = range.value();
  StoreResult<ArchivedContainer> core = m.archived();
  if (!core) return core.error();
  m.core_valid_ = true;
  const std::array<uint8_t, 4> magic = core->magic();
  if (magic != kHeaderMagic) return StoreError::bad_magic(kHeaderMagic, magic);
  if (core->version() != kFormatVersion) return StoreError::unsupported_version(core->version(), kFormatVersion);
  auto sections = resolve_sections(core->sections(), m.core_.first);
  if (!sections) return sections.error();
  m.sections_ = std::move(sections).value();
  return std::nullopt;
}

StoreResult<ArchivedContainer> MmapContainer::archived() const {
  if (core_.first > core_.second || core_.second > size_)
    return StoreError::corrupt(fmt::format("core range {}..{} outside the mapped file", core_.first, core_.second));
  const std::string_view core = bytes().substr(core_.first, core_.second - core_.first);
  if (!core_valid_ && validate_container(core)) return StoreError::corrupt(std::string(kDoesNotValidate));
  return ArchivedContainer(core);
}

StoreResult<std::optional<std::string_view>> MmapContainer::section(std::string_view name,
                                                                    const SectionValidator& validate) const {
  for (const auto& [n, range] : sections_) {
    if (n != name) continue;
    if (range.first > range.second || range.second > size_)
      return StoreError::corrupt(
          fmt::format("section '{}' range {}..{} outside the mapped file", name, range.first, range.second));
    const std::string_view bytes = this->bytes().substr(range.first, range.second - range.first);
    if (validate(bytes)) return StoreError::corrupt(fmt::format("section '{}': {}", name, kDoesNotValidate));
    return std::optional<std::string_view>(bytes);
  }
  return std::optional<std::string_view>();
}

// --- Files ----------------------------------------------------------------------------

std::string hex_xxhash64(std::string_view bytes) {
  return fmt::format("{:016x}", XXH64(bytes.data(), bytes.size(), 0));
}

StoreStatus write_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const std::optional<std::filesystem::path>& root) {
  tarv_core::atomic_file::WriteOptions options;
  options.create_dirs = false;
  options.root = root;
  tarv_core::atomic_file::WriteResult r = tarv_core::atomic_file::write_file(path, bytes, options);
  if (!r.ok) return StoreError::io(std::error_code(EIO, std::generic_category()), r.error);
  return std::nullopt;
}

// --- StreamedFile -------------------------------------------------------------------

namespace {

XXH64_state_t* hash_state(void* p) { return static_cast<XXH64_state_t*>(p); }

}  // namespace

StreamedFile::~StreamedFile() { abort(); }

void StreamedFile::close_old() {
  if (old_fd_ >= 0) ::close(old_fd_);
  old_fd_ = -1;
  old_size_ = 0;
  std::string().swap(old_buf_);
}

void StreamedFile::abort() {
  out_.abort();
  close_old();
  if (state_) XXH64_freeState(hash_state(state_));
  state_ = nullptr;
  open_ = false;
  matching_ = false;
}

StoreStatus StreamedFile::open(const std::filesystem::path& path, const std::optional<std::filesystem::path>& root,
                               std::optional<std::string> previous_hash) {
  abort();
  path_ = path;
  options_ = {};
  options_.create_dirs = false;
  options_.root = root;
  previous_hash_ = std::move(previous_hash);
  at_ = 0;
  state_ = XXH64_createState();
  if (!state_ || XXH64_reset(hash_state(state_), 0) != XXH_OK) {
    abort();
    return StoreError::io(std::make_error_code(std::errc::not_enough_memory), "cannot start a hash");
  }
  open_ = true;
  if (previous_hash_) {
    // The file as it stands, to compare against, read piece by piece (a
    // mapping would count its pages as the process's own); a link or
    // anything but a regular file is never read and is replaced.
    const int fd = ::open(path.c_str(), tarv_core::file_read::open_flags(true) | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        old_fd_ = fd;
        old_size_ = static_cast<uint64_t>(st.st_size);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        matching_ = true;
      } else {
        ::close(fd);
      }
    }
  }
  if (matching_) return std::nullopt;
  return diverge();
}

namespace {

// Reads `n` bytes of `fd` at `at` into `buf`; false when they cannot all be read.
bool read_at(int fd, uint64_t at, size_t n, std::string& buf) {
  buf.resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, buf.data() + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

constexpr size_t kComparePiece = size_t{1} << 20;

}  // namespace

// From here on the bytes go to a temporary file, which starts with the
// bytes so far (the existing file's, which they matched).
StoreStatus StreamedFile::diverge() {
  StoreStatus e = diverge_kept();
  if (e) abort();
  return e;
}

StoreStatus StreamedFile::diverge_kept() {
  matching_ = false;
  auto failed = [&](const std::string& why) -> StoreStatus {
    return StoreError::io(std::error_code(EIO, std::generic_category()), why);
  };
  if (std::optional<std::string> err = out_.open(path_, options_)) return failed(*err);
  for (uint64_t done = 0; done < at_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kComparePiece, at_ - done));
    if (!read_at(old_fd_, done, n, old_buf_)) return failed(path_.string() + ": the file changed while it was read");
    if (std::optional<std::string> err = out_.write(old_buf_)) return failed(*err);
    done += n;
  }
  close_old();
  return std::nullopt;
}

namespace {

// Bytes from which a piece is hashed on the pool beside its writing: below
// it, handing the hash to another thread costs more than it spares.
constexpr size_t kHashBeside = size_t{128} << 10;

}  // namespace

StoreStatus StreamedFile::write(std::string_view bytes) {
  if (!open_) return StoreError::io(std::error_code(EBADF, std::generic_category()), path_.string() + ": not open");
  if (bytes.empty()) return std::nullopt;
  StoreStatus status;
  if (bytes.size() < kHashBeside) {
    XXH64_update(hash_state(state_), bytes.data(), bytes.size());
    status = put(bytes);
  } else {
    // A large piece is hashed while it is compared or written: the hash
    // still takes the pieces one after another, in the order they are
    // written, as each call returns only once both are done. Nothing is let
    // go before then, the running hash included.
    tarv_core::pool::par_map_ordered(std::vector<int>{0, 1}, [&](int task) {
      if (task == 0)
        XXH64_update(hash_state(state_), bytes.data(), bytes.size());
      else
        status = put(bytes);
      return true;
    });
  }
  if (status) abort();
  return status;
}

// The bytes compared with the existing file, or written; on a failure the
// caller aborts, once nothing uses the writer's state any more.
StoreStatus StreamedFile::put(std::string_view bytes) {
  if (matching_) {
    bool same = bytes.size() <= old_size_ - at_;
    for (size_t done = 0; same && done < bytes.size();) {
      const size_t n = std::min(kComparePiece, bytes.size() - done);
      same = read_at(old_fd_, at_ + done, n, old_buf_) && std::memcmp(old_buf_.data(), bytes.data() + done, n) == 0;
      done += n;
    }
    if (same) {
      at_ += bytes.size();
      return std::nullopt;
    }
    if (StoreStatus e = diverge_kept()) return e;
  }
  if (std::optional<std::string> err = out_.write(bytes))
    return StoreError::io(std::error_code(EIO, std::generic_category()), *err);
  at_ += bytes.size();
  return std::nullopt;
}

StoreResult<StreamedFile::Finished> StreamedFile::finish() {
  if (!open_) return StoreError::io(std::error_code(EBADF, std::generic_category()), path_.string() + ": not open");
  Finished done;
  done.hash = fmt::format("{:016x}", XXH64_digest(hash_state(state_)));
  if (matching_ && at_ == old_size_ && previous_hash_ == done.hash) {
    abort();
    return done;
  }
  if (matching_)
    if (StoreStatus e = diverge()) return *e;
  if (std::optional<std::string> err = out_.commit()) {
    abort();
    return StoreError::io(std::error_code(EIO, std::generic_category()), *err);
  }
  abort();
  done.replaced = true;
  return done;
}

AlignedBuffer::AlignedBuffer(std::string_view bytes) : storage_((bytes.size() + 15) / 16), size_(bytes.size()) {
  if (!storage_.empty()) {
    std::memcpy(storage_.data()->b, bytes.data(), bytes.size());
    data_ = storage_.data()->b;
  } else {
    data_ = "";
  }
}

}  // namespace tarv_store::container
