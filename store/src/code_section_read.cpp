// Reading a shard's "code" section and decoding a whole code shard: the
// section's check, its owned copy, and the graph rebuilt from the records,
// the cells' stored forms and the binders' tables, side by side on the pool.
#include "store/src/code_section.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "code-domain/src/call_archive.h"
#include "core/src/huge_pages.h"
#include "core/src/pool.h"
#include "store/src/chunks.h"
#include "store/src/load_clock.h"

namespace tarv_store::code_section {

using error::StoreError;
using error::StoreResult;
using tarv_core::ArchiveValidator;
using tarv_core::ArchiveView;


namespace {

// The root's lists in stored order: each one's record size and its check.
struct ListCheck {
  size_t record_size;
  bool (*check)(ArchiveValidator& v, size_t header);
};
constexpr ListCheck kListChecks[kCodeRootLists] = {
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_text_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_text_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_id_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_ids_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.text_id_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_text_ids_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_text_ids_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_text_ids_pairs(h); }},
    {tarv_core::kArchivedPairSize, [](ArchiveValidator& v, size_t h) { return v.id_text_ids_pairs(h); }},
    {tarv_code_domain::kArchivedCallSiteSize,
     [](ArchiveValidator& v, size_t h) { return tarv_code_domain::validate_call_sites(v, h); }},
    {tarv_code_domain::kArchivedUnresolvedRefSize,
     [](ArchiveValidator& v, size_t h) { return tarv_code_domain::validate_unresolved_refs(v, h); }},
    {8, [](ArchiveValidator& v, size_t h) { return v.ids(h); }},
};

bool root_fits(std::string_view bytes) {
  return bytes.size() >= kCodeRootSize && (bytes.size() - kCodeRootSize) % 8 == 0;
}

// Whether list `k` of a section whose root fits passes the one-pass check,
// checked apart from the lists before it. The one pass meets list `k` with
// everything below the end of list `k - 1`'s array claimed, an end that
// list's header gives without checking it (a header whose array leaves the
// room below the root fails its own list). So every list passes apart
// exactly when the section passes in one pass.
bool list_passes(std::string_view bytes, size_t k) {
  const size_t r = bytes.size() - kCodeRootSize;
  size_t lo = 0;
  if (k > 0) {
    const size_t before = r + 8 * (k - 1);
    const int64_t start = static_cast<int64_t>(before) + tarv_core::archive_bytes::i32(bytes.data() + before);
    const uint64_t len = uint64_t{tarv_core::archive_bytes::u32(bytes.data() + before + 4)} * kListChecks[k - 1].record_size;
    if (start < 0 || static_cast<uint64_t>(start) > r || r - static_cast<uint64_t>(start) < len) return false;
    lo = static_cast<size_t>(start) + static_cast<size_t>(len);
  }
  ArchiveValidator v(bytes, r, lo);
  return kListChecks[k].check(v, r + 8 * k);
}

}  // namespace

std::optional<std::string> validate_code_section(std::string_view bytes) {
  if (!root_fits(bytes)) return fmt::format("a {}-byte section cannot hold the code root", bytes.size());
  const size_t r = bytes.size() - kCodeRootSize;
  ArchiveValidator v(bytes, r);
  bool ok = true;
  for (size_t k = 0; ok && k < kCodeRootLists; ++k) ok = kListChecks[k].check(v, r + 8 * k);
  if (!ok) return v.error().empty() ? std::string("invalid code section") : v.error();
  return std::nullopt;
}

namespace {

std::vector<std::pair<NodeId, std::string>> read_id_texts(const ArchiveView& a, size_t header) {
  const tarv_core::ArchivedList l = a.list(header);
  std::vector<std::pair<NodeId, std::string>> out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + i * 16;
    out.emplace_back(NodeId(a.u64(at)), a.text(at + 8));
  }
  return out;
}

NamedIds read_text_ids(const ArchiveView& a, size_t header) {
  const tarv_core::ArchivedList l = a.list(header);
  NamedIds out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + i * 16;
    out.emplace_back(a.text(at), NodeId(a.u64(at + 8)));
  }
  return out;
}

std::vector<std::pair<NodeId, NamedIds>> read_owner_table(const ArchiveView& a, size_t header) {
  const tarv_core::ArchivedList l = a.list(header);
  std::vector<std::pair<NodeId, NamedIds>> out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + i * 16;
    out.emplace_back(NodeId(a.u64(at)), read_text_ids(a, at + 8));
  }
  return out;
}

}  // namespace

namespace {

// The symbol tables of the code section whose root is at `r`.
SymbolTableStore read_symbols(const ArchiveView& a, size_t r) {
  SymbolTableStore symbols;
  symbols.modules = read_text_ids(a, r + 32);
  symbols.module_members = read_owner_table(a, r + 40);
  symbols.type_methods = read_owner_table(a, r + 48);
  symbols.interface_methods = read_owner_table(a, r + 56);
  symbols.member_table_4 = read_owner_table(a, r + 64);
  return symbols;
}

}  // namespace

CodeSection read_code_section(std::string_view validated) {
  const ArchiveView a(validated);
  const size_t r = validated.size() - kCodeRootSize;
  CodeSection s;
  s.nav.names = read_id_texts(a, r);
  s.nav.qnames = read_id_texts(a, r + 8);
  const tarv_core::ArchivedList parents = a.list(r + 16);
  s.nav.parents.reserve(parents.count);
  for (uint32_t i = 0; i < parents.count; ++i) {
    const size_t at = parents.first + i * 16;
    s.nav.parents.emplace_back(NodeId(a.u64(at)), NodeId(a.u64(at + 8)));
  }
  const tarv_core::ArchivedList children = a.list(r + 24);
  s.nav.children.reserve(children.count);
  for (uint32_t i = 0; i < children.count; ++i) {
    const size_t at = children.first + i * 16;
    s.nav.children.emplace_back(NodeId(a.u64(at)), tarv_core::archive_read_ids(a, at + 8));
  }
  s.symbols = read_symbols(a, r);
  s.call_sites = tarv_code_domain::archive_read_call_sites(a, r + 72);
  s.unresolved_refs = tarv_code_domain::archive_read_unresolved_refs(a, r + 80);
  s.properties = tarv_core::archive_read_ids(a, r + 88);
  return s;
}

namespace {

// Entries fetched ahead of their insert: the keys of a stored table come at
// random places in a map far larger than the caches.
constexpr uint32_t kFetchAhead = 8;

// The id at the start of each 16-byte record of the list `l`, put into `m`
// by `put(id, row)` in stored order, the place of each fetched ahead.
template <typename Map, typename Put>
void put_ids(const ArchiveView& a, const tarv_core::ArchivedList& l, Map& m, Put&& put) {
  const auto id_at = [&](uint32_t row) { return NodeId(a.u64(l.first + size_t{row} * 16)); };
  for (uint32_t i = 0; i < l.count; ++i) {
    if (i + kFetchAhead < l.count) m.prefetch(id_at(i + kFetchAhead));
    put(id_at(i), i);
  }
}

// The id-text list at `header` as a map (a later entry of one id wins). The
// texts are copied one after another into the map's blocks, in stored
// order, each slot fetched a few rows ahead of its text.
tarv_code_domain::IdTextMap id_texts(const ArchiveView& a, size_t header) {
  const tarv_core::ArchivedList l = a.list(header);
  tarv_code_domain::IdTextMap out;
  out.reserve(l.count);
  const auto id_at = [&](uint32_t row) { return NodeId(a.u64(l.first + size_t{row} * 16)); };
  for (uint32_t i = 0; i < l.count; ++i) {
    if (i + kFetchAhead < l.count) out.prefetch(id_at(i + kFetchAhead));
    out.insert_or_assign(id_at(i), a.text(l.first + size_t{i} * 16 + 8));
  }
  return out;
}

// The text-id list at `header` as a name map (a later entry of one name wins).
// Each name is looked up by its stored bytes and made into the map's own
// key only when it is new: no text is copied twice.
void fill_names(const ArchiveView& a, size_t header, tarv_graph::types::NameMap& out) {
  const tarv_core::ArchivedList l = a.list(header);
  size_t bytes = 0;
  for (uint32_t i = 0; i < l.count; ++i)
    bytes += tarv_code_domain::packed_text::stored_size(a.text(l.first + size_t{i} * 16));
  out.reserve(out.size() + l.count, bytes);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + size_t{i} * 16;
    out.insert_or_assign(a.text(at), NodeId(a.u64(at + 8)));
  }
}

// The list `l` of 16-byte records keyed by their leading id, straight into
// `out`: the ids go in first, on one thread in stored order, each new one
// keeping where its value is; `fill(row, value)` then reads each row into
// its value slice by slice on the pool, every value by its own row alone.
// A row whose id was stored before is filled in after, in stored order,
// into the value the earlier rows made.
template <typename Map, typename Fill>
void fill_rows(const ArchiveView& a, const tarv_core::ArchivedList& l, Map& out, Fill&& fill) {
  out.reserve(out.size() + l.count);
  std::vector<typename Map::mapped_type*> values(l.count, nullptr);
  std::vector<uint32_t> again;
  put_ids(a, l, out, [&](NodeId id, uint32_t row) {
    auto [it, fresh] = out.try_emplace(id);
    if (fresh)
      values[row] = &it->second;
    else
      again.push_back(row);
  });
  chunks::map_slices(l.count, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (values[i]) fill(i, *values[i]);
    return true;
  });
  for (uint32_t row : again) fill(row, out.find(NodeId(a.u64(l.first + size_t{row} * 16)))->second);
}

// The owner table at `header` into `out`: an owner stored twice gets both
// lists, the later entry of one name winning.
void fill_owner_rows(const ArchiveView& a, size_t header,
                      absl::flat_hash_map<NodeId, tarv_graph::types::NameMap>& out) {
  const tarv_core::ArchivedList l = a.list(header);
  fill_rows(a, l, out, [&](size_t row, tarv_graph::types::NameMap& names) {
    fill_names(a, l.first + row * 16 + 8, names);
  });
}

// The pending call sites or references at `header` into `out`, sized once
// (under huge pages) and filled slice by slice on the pool: a large tree
// holds hundreds of thousands of them, each with texts of its own to copy.
// `read` decodes the record at a byte place.
template <typename T, typename Read>
void fill_archived(const ArchiveView& a, size_t header, size_t record_size, std::vector<T>& out, Read read) {
  const tarv_core::ArchivedList l = a.list(header);
  tarv_core::huge_pages::resize_on_huge_pages(out, l.count);
  chunks::map_slices(l.count, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) out[i] = read(l.first + i * record_size);
    return true;
  });
}

// The tables the binders use, in the order the lists are stored; each task
// fills its own part of the graph, so they run side by side.
enum class SectionTask {
  Names,
  Qnames,
  Parents,
  Children,
  Modules,
  ModuleMembers,
  TypeMembers,
  InterfaceMembers,
  ImportBindings,
  Calls,
  Refs,
  Properties
};
constexpr SectionTask kSectionTasks[] = {
    SectionTask::Names,       SectionTask::Qnames,           SectionTask::Parents,        SectionTask::Children,
    SectionTask::Modules,
    SectionTask::ModuleMembers, SectionTask::TypeMembers,    SectionTask::InterfaceMembers, SectionTask::ImportBindings,
    SectionTask::Calls,       SectionTask::Refs,             SectionTask::Properties};
// A task's number is the place of its list in the root.
static_assert(std::size(kSectionTasks) == kCodeRootLists);

void fill_section_part(std::string_view validated, SectionTask task, RepoGraph& g) {
  const ArchiveView a(validated);
  const size_t r = validated.size() - kCodeRootSize;
  switch (task) {
    case SectionTask::Names: g.nav.node_names = id_texts(a, r); break;
    case SectionTask::Qnames: g.nav.node_qnames = id_texts(a, r + 8); break;
    case SectionTask::Parents: {
      const tarv_core::ArchivedList parents = a.list(r + 16);
      g.nav.parents.reserve(parents.count);
      put_ids(a, parents, g.nav.parents, [&](NodeId id, uint32_t row) {
        g.nav.parents.insert_or_assign(id, NodeId(a.u64(parents.first + size_t{row} * 16 + 8)));
      });
      break;
    }
    case SectionTask::Children: {
      // A parent stored twice keeps its later list.
      const tarv_core::ArchivedList children = a.list(r + 24);
      fill_rows(a, children, g.nav.children, [&](size_t row, std::vector<NodeId>& ids) {
        ids = tarv_core::archive_read_ids(a, children.first + row * 16 + 8);
      });
      break;
    }
    case SectionTask::Modules: fill_names(a, r + 32, g.symbols.modules); break;
    case SectionTask::ModuleMembers: fill_owner_rows(a, r + 40, g.symbols.module_members); break;
    case SectionTask::TypeMembers: fill_owner_rows(a, r + 48, g.symbols.type_members); break;
    case SectionTask::InterfaceMembers: fill_owner_rows(a, r + 56, g.symbols.interface_members); break;
    case SectionTask::ImportBindings: fill_owner_rows(a, r + 64, g.symbols.import_bindings); break;
    case SectionTask::Calls: {
      // Each slice is read into a list of its own, side by side; the lists
      // join in slice order.
      const tarv_core::ArchivedList l = a.list(r + 72);
      auto site = [&](size_t i) {
        return tarv_code_domain::archived_site(a, l.first + i * tarv_code_domain::kArchivedCallSiteSize);
      };
      std::vector<tarv_code_domain::SiteList> parts = chunks::map_slices(l.count, [&](size_t b, size_t e) {
        size_t text = 0;
        for (size_t i = b; i < e; ++i) {
          const auto s = site(i);
          text += s.first.size() + s.second.size();
        }
        tarv_code_domain::SiteList part;
        part.reserve(e - b, text);
        for (size_t i = b; i < e; ++i) part.push_back(site(i));
        return part;
      });
      g.unresolved_calls.clear();
      for (auto& part : parts) g.unresolved_calls.append(std::move(part));
      break;
    }
    case SectionTask::Refs:
      fill_archived(a, r + 80, tarv_code_domain::kArchivedUnresolvedRefSize, g.unresolved_refs, [&](size_t at) {
        return tarv_code_domain::UnresolvedRef{NodeId(a.u64(at)), NodeId(a.u64(at + 8)),
                                               tarv_code_domain::archived_qualifier(a, at + 16),
                                               tarv_core::EdgeCategoryId(a.u32(at + 36)), a.u32(at + 40)};
      });
      break;
    case SectionTask::Properties: {
      const tarv_core::ArchivedList ids = a.list(r + 88);
      g.accessors.reserve(ids.count);
      for (uint32_t i = 0; i < ids.count; ++i) g.accessors.insert(NodeId(a.u64(ids.first + size_t{i} * 8)));
      break;
    }
  }
}

}  // namespace

StoreResult<std::pair<RepoGraph, CodeLoadCounts>> decode_repo_graph_counted(const container::MmapContainer& file,
                                                                             const CodeSource* source) {
  StoreResult<container::ArchivedContainer> core = file.archived();
  if (!core) return core.error();
  auto strings = file_strings(file);
  // The nodes (with their code spans), the edges (with their evidence), the
  // kinds and the code section are independent: every one is a task on the
  // pool, the long lists sliced further inside their task. The code section
  // is validated inside its task, while the records are decoded, and each of
  // its tables is then a task of its own. Failures are reported in a fixed
  // order whichever task ran first: evidence, then code spans, then the code
  // section.
  RepoGraph g;
  g.repo = core->repo();
  // Each task says when it has read what it needs of the file; once all
  // four have, the file's pages go back but the strings table's, which the
  // code spans being read back still name: a load then does not hold the
  // whole mapped shard beside the files it reads and the graph it makes.
  std::atomic<int> reading{4};
  auto read_done = [&] {
    if (reading.fetch_sub(1, std::memory_order_acq_rel) == 1) file.release_pages_but(kStringsSection);
  };
  struct ReadDone {
    const decltype(read_done)& done;
    bool told = false;
    void operator()() {
      if (!told) done();
      told = true;
    }
    ~ReadDone() { (*this)(); }
  };
  std::optional<StoreError> edges_error, nodes_error;
  std::optional<StoreResult<std::optional<std::string_view>>> code;
  CodeLoadCounts counts;
  const std::vector<int> tasks = {-4, -3, -2, -1};
  tarv_core::pool::par_map_ordered(tasks, [&](int task) {
    switch (task) {
      case -4: {
        ReadDone done{read_done};
        load_clock::Phase phase("shard.section");
        // The section is taken as it stands and each list is checked by the
        // task that reads it, just before it reads it, so that no list waits
        // on the checks of the lists before it. Nothing is read from a list
        // that failed, and a section with any such list is refused as its
        // one-pass check refuses it.
        code.emplace(file.section(kCodeSection, [](std::string_view) { return std::optional<std::string>(); }));
        if (!*code || !code->value()) break;
        const std::string_view section = *code->value();
        bool passed = root_fits(section);
        if (passed) {
          const std::vector<char> parts = tarv_core::pool::par_map_ordered(
              std::vector<SectionTask>(std::begin(kSectionTasks), std::end(kSectionTasks)), [&](SectionTask part) -> char {
                if (!list_passes(section, static_cast<size_t>(part))) return 0;
                fill_section_part(section, part, g);
                return 1;
              });
          passed = std::all_of(parts.begin(), parts.end(), [](char p) { return p != 0; });
        }
        if (!passed)
          code.emplace(file.section(kCodeSection, [](std::string_view) { return std::optional<std::string>("refused"); }));
        break;
      }
      case -3: {
        ReadDone done{read_done};
        load_clock::Phase phase("shard.edges");
        if (!strings) break;
        StoreResult<std::vector<tarv_core::Edge>> edges = owned_edges_expanded(*core, strings.value());
        if (edges)
          g.edges = std::move(edges).value();
        else
          edges_error = edges.error();
        break;
      }
      case -2: {
        ReadDone done{read_done};
        load_clock::Phase phase("shard.nodes");
        if (!strings) {
          g.nodes = core->nodes();
          break;
        }
        StoreResult<NodesWithCode> nodes = owned_nodes_expanded(*core, strings.value(), source, [&] { done(); });
        if (nodes) {
          g.nodes = std::move(nodes->nodes);
          counts = nodes->counts;
        } else {
          nodes_error = nodes.error();
        }
        break;
      }
      default: {
        // Read in place: no owned copy of the list on the way.
        ReadDone done{read_done};
        load_clock::Phase phase("shard.kinds");
        const size_t count = core->kind_count();
        g.nav.node_kinds.reserve(count);
        for (size_t i = 0; i < count; ++i) {
          if (i + kFetchAhead < count) g.nav.node_kinds.prefetch(core->kind(i + kFetchAhead).first);
          const auto [id, kind] = core->kind(i);
          g.nav.node_kinds.insert_or_assign(id, kind);
        }
        break;
      }
    }
    return true;
  });
  if (!strings) return strings.error();
  if (edges_error) return *edges_error;
  if (nodes_error) return *nodes_error;
  if (!*code) return code->error();
  return std::pair<RepoGraph, CodeLoadCounts>(std::move(g), counts);
}

}  // namespace tarv_store::code_section
