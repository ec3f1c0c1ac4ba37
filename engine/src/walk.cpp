#include "engine/src/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "code-domain/src/cell_type.h"
#include "core/src/file_read.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/rel_path.h"
#include "core/src/unicode.h"
#include "engine/src/extract.h"
#include "engine/src/parallel.h"

namespace tarv_engine::walk {

namespace gating = tarv_code_domain::walk_gating;
namespace pr = tarv_code_domain::project_roots;
namespace fr = tarv_core::file_read;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iends_with(std::string_view s, std::string_view suf) {
  if (s.size() < suf.size()) return false;
  for (size_t i = 0; i < suf.size(); ++i)
    if (lower(s[s.size() - suf.size() + i]) != suf[i]) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view pre) {
  if (s.size() < pre.size()) return false;
  for (size_t i = 0; i < pre.size(); ++i)
    if (lower(s[i]) != pre[i]) return false;
  return true;
}

std::string_view name_of(std::string_view rel) {
  size_t cut = rel.rfind('/');
  return cut == std::string_view::npos ? rel : rel.substr(cut + 1);
}

std::string_view dir_of(std::string_view rel) {
  size_t cut = rel.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : rel.substr(0, cut);
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a);
  out.push_back('/');
  out.append(b);
  return out;
}

// One file the traversal decided to read.
struct Entry {
  std::string rel;
  FileClass cls;
  bool via_link;  // a link to a regular file inside the repository
};

struct Listed {
  std::string name;
  unsigned char type;  // DT_* after resolving DT_UNKNOWN
};

// The entries of an open directory, sorted by name. Types the listing does
// not give are taken with fstatat (links not followed).
std::vector<Listed> list_dir(int fd) {
  std::vector<Listed> out;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return out;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    unsigned char t = e->d_type;
    if (t == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    out.push_back({std::string(n), t});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

// Whether `real` (a resolved absolute path) lies inside the canonical root.
bool inside(std::string_view real, std::string_view root) {
  if (!real.starts_with(root)) return false;
  return real.size() == root.size() || root == "/" || real[root.size()] == '/';
}

std::string canonical_text(std::string_view p) {
  std::string s(p);
  char buf[PATH_MAX];
  if (::realpath(s.c_str(), buf)) return std::string(buf);
  return s;
}

struct ReadOut {
  fr::ReadStatus status = fr::ReadStatus::Missing;
  bool utf8 = true;
  bool json_over_cap = false;
  std::optional<std::string> text;
};

}  // namespace

FileClass classify(std::string_view rel) {
  std::string_view name = name_of(rel);
  if (name.empty() || gating::file_is_gated(name)) return FileClass::Skip;
  if (iends_with(name, ".md") || iends_with(name, ".markdown") || iends_with(name, ".mdx")) return FileClass::Markdown;
  if (extract::detect_language(rel)) return FileClass::Source;
  if (pr::manifest_ecosystem(name)) return FileClass::Routed;
  if (iends_with(name, ".json")) return FileClass::Json;
  if (iends_with(name, ".yaml") || iends_with(name, ".yml")) return FileClass::Routed;
  if (name == ".env" || name.starts_with(".env.")) return FileClass::Routed;
  if (name == "Dockerfile" || name.starts_with("Dockerfile.") || iends_with(name, ".dockerfile"))
    return FileClass::Routed;
  if (iends_with(name, ".sql") || iends_with(name, ".prisma")) return FileClass::Routed;
  if (name.ends_with(".component.html")) return FileClass::Routed;
  if (istarts_with(name, "requirements") && iends_with(name, ".txt")) return FileClass::Routed;
  return FileClass::Skip;
}

std::pair<std::optional<std::string>, bool> read_one(std::string_view full_path, std::string_view rel_path,
                                                     JsonAdmit admit, bool follow_links) {
  std::string p(full_path);
  auto r = fr::read_regular_at(AT_FDCWD, p.c_str(), kJsonCap, follow_links);
  if (r.status == fr::ReadStatus::TooLarge) return {std::nullopt, true};
  if (r.status != fr::ReadStatus::Ok || !tarv_core::unicode::is_valid_utf8(r.text)) return {std::nullopt, false};
  if (!admit || !admit(rel_path, r.text)) return {std::nullopt, false};
  return {std::move(r.text), false};
}

namespace {

// One directory of the traversal, listed and gated on a worker.
struct DirNode {
  std::string rel;
  std::shared_ptr<const gating::IgnoreStack> parent_stack;  // before this directory's own ignore file
  // Filled by `list_and_gate`:
  bool listed = false;
  gating::Gate marker = gating::Gate::None;  // gated by what it holds (nested repository, ...)
  std::shared_ptr<const gating::IgnoreStack> stack;
  std::vector<Entry> files;  // candidates, in name order
  struct Child {
    std::string name;
    gating::Gate gate;    // None: entered as `node`
    size_t node = 0;
  };
  std::vector<Child> children;  // subdirectories, in name order
  WalkStats stats;              // this directory's share of the counters
};

void list_and_gate(DirNode& d, const std::string& root, const std::string& canon_root) {
  std::string dir_full = d.rel.empty() ? root : root + "/" + d.rel;
  // The root may itself be reached through a link; nothing below it is.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (d.rel.empty() ? 0 : O_NOFOLLOW);
  int fd = ::open(dir_full.c_str(), flags);
  if (fd < 0) return;
  int list_fd = ::dup(fd);
  std::vector<Listed> listed = list_fd < 0 ? std::vector<Listed>() : list_dir(list_fd);
  auto has = [&](std::string_view name) {
    auto it = std::lower_bound(listed.begin(), listed.end(), name,
                               [](const Listed& l, std::string_view n) { return l.name < n; });
    return it != listed.end() && it->name == name;
  };
  auto has_suffix = [&](std::string_view suffix) {
    for (const Listed& l : listed)
      if (l.name.size() > suffix.size() && l.name.ends_with(suffix)) return true;
    return false;
  };
  if (!d.rel.empty()) {
    d.marker = gating::marker_gate(name_of(d.rel), has);
    if (d.marker != gating::Gate::None) {
      ::close(fd);
      return;
    }
  }
  d.listed = true;
  auto stack = std::make_shared<gating::IgnoreStack>(*d.parent_stack);
  stack->push_dir(dir_full);
  WalkStats& st = d.stats;
  for (const Listed& e : listed) {
    std::string rel = join(d.rel, e.name);
    std::string full = dir_full + "/" + e.name;
    if (e.type == DT_DIR) {
      gating::Gate g = gating::Gate::None;
      if (gating::is_skipped_by_name(e.name)) {
        ++st.gated_dirs;
        continue;
      }
      g = gating::name_gate(e.name, has, has_suffix);
      if (g == gating::Gate::None && stack->is_ignored(full, true)) g = gating::Gate::Ignored;
      if (g == gating::Gate::None && stack->is_excluded(full, true)) g = gating::Gate::Excluded;
      d.children.push_back({e.name, g, 0});
      continue;
    }
    bool via_link = false;
    if (e.type == DT_LNK) {
      // Links are read only when they end at a regular file inside the
      // repository; directories behind links are never entered, so the
      // walk cannot loop or leave the tree.
      struct stat tst {};
      if (::fstatat(fd, e.name.c_str(), &tst, 0) != 0 || !S_ISREG(tst.st_mode) ||
          !inside(canonical_text(full), canon_root)) {
        ++st.links_skipped;
        continue;
      }
      via_link = true;
    } else if (e.type != DT_REG) {
      ++st.special_skipped;
      continue;
    }
    FileClass cls = classify(rel);
    if (cls == FileClass::Skip) continue;
    if (stack->is_ignored(full, false) || stack->is_excluded(full, false)) {
      ++st.ignored_files;
      continue;
    }
    d.files.push_back({std::move(rel), cls, via_link});
  }
  ::close(fd);
  d.stack = std::move(stack);
}

void add_stats(WalkStats& into, const WalkStats& s) {
  into.gated_dirs += s.gated_dirs;
  into.ignored_files += s.ignored_files;
  into.links_skipped += s.links_skipped;
  into.special_skipped += s.special_skipped;
}

}  // namespace

WalkResult walk_source_files(std::string_view root_in, const WalkOptions& options) {
  WalkResult out;
  WalkStats& st = out.stats;
  // An absolute root keeps every path the gating rules compare alike.
  std::error_code ec;
  std::string root = std::filesystem::absolute(std::filesystem::path(std::string(root_in)), ec).lexically_normal().string();
  if (ec) root = std::string(root_in);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string canon_root = canonical_text(root);
  auto full_of = [&](std::string_view rel) { return rel.empty() ? root : root + "/" + std::string(rel); };

  // Traversal, one level of the tree at a time: the directories of a level
  // are listed and gated in parallel; the tree they form is then read back
  // depth first, which fixes the walk order whatever order the work ran in.
  std::vector<DirNode> nodes;
  nodes.push_back({});
  nodes[0].parent_stack = std::make_shared<gating::IgnoreStack>(gating::IgnoreStack::with_skip(root, options.skip));
  std::vector<size_t> level{0};
  while (!level.empty()) {
    std::vector<DirNode*> work;
    work.reserve(level.size());
    for (size_t i : level) work.push_back(&nodes[i]);
    parallel::par_map_ordered(work, [&](DirNode* d) {
      list_and_gate(*d, root, canon_root);
      return 0;
    });
    std::vector<size_t> next;
    for (size_t i : level) {
      // `nodes` grows below: index, never hold references across the push.
      for (size_t c = 0; c < nodes[i].children.size(); ++c) {
        if (nodes[i].children[c].gate != gating::Gate::None) continue;
        DirNode child;
        child.rel = join(nodes[i].rel, nodes[i].children[c].name);
        child.parent_stack = nodes[i].stack;
        nodes[i].children[c].node = nodes.size();
        next.push_back(nodes.size());
        nodes.push_back(std::move(child));
      }
      nodes[i].stack.reset();
    }
    level = std::move(next);
  }

  std::vector<Entry> entries;
  std::vector<size_t> order{0};
  while (!order.empty()) {
    DirNode& d = nodes[order.back()];
    order.pop_back();
    if (!d.listed) continue;
    ++st.dirs;
    add_stats(st, d.stats);
    for (auto& f : d.files) entries.push_back(std::move(f));
    std::vector<size_t> entered;
    for (const auto& c : d.children) {
      gating::Gate g = c.gate != gating::Gate::None ? c.gate : nodes[c.node].marker;
      if (g == gating::Gate::None) {
        entered.push_back(c.node);
        continue;
      }
      ++st.gated_dirs;
      if (gating::is_region_gate(g)) out.anchors.push_back({join(d.rel, c.name), g});
    }
    for (auto it = entered.rbegin(); it != entered.rend(); ++it) order.push_back(*it);
  }
  nodes.clear();

  // Reading: on the pool, in entry order.
  const size_t cap = options.max_file_bytes;
  std::vector<ReadOut> reads = parallel::par_map_ordered(entries, [&](const Entry& e) {
    ReadOut r;
    std::string full = full_of(e.rel);
    if (e.cls == FileClass::Json) {
      auto [text, over] = read_one(full, e.rel, options.admit_json, e.via_link);
      r.status = fr::ReadStatus::Ok;
      r.json_over_cap = over;
      r.text = std::move(text);
      return r;
    }
    auto fr_out = fr::read_regular_at(AT_FDCWD, full.c_str(), cap, e.via_link);
    r.status = fr_out.status;
    if (r.status != fr::ReadStatus::Ok) return r;
    r.utf8 = tarv_core::unicode::is_valid_utf8(fr_out.text);
    if (r.utf8) r.text = std::move(fr_out.text);
    return r;
  });

  // Assembly, in walk order.
  struct RootCandidate {
    uint32_t rank;
    size_t file_index;
  };
  std::vector<std::string> root_dirs;  // directories in the order their first manifest came
  std::map<std::string, RootCandidate, std::less<>> best;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    ReadOut& r = reads[i];
    if (e.cls == FileClass::Json) {
      ++st.json_sniffed;
      if (r.json_over_cap) ++st.json_over_cap;
      if (r.text) {
        ++st.json_admitted;
        out.files.push_back({std::move(e.rel), std::move(*r.text)});
      }
      continue;
    }
    switch (r.status) {
      case fr::ReadStatus::Ok: break;
      case fr::ReadStatus::TooLarge: ++st.over_cap; continue;
      case fr::ReadStatus::NotRegular: ++st.special_skipped; continue;
      case fr::ReadStatus::Missing:
      case fr::ReadStatus::Unreadable: ++st.unreadable; continue;
    }
    if (!r.utf8) {
      ++st.not_utf8;
      continue;
    }
    if (e.cls == FileClass::Markdown) {
      out.docs.push_back({std::move(e.rel), std::move(*r.text)});
      continue;
    }
    std::string_view name = name_of(e.rel);
    if (pr::manifest_ecosystem(name) && pr::marks_root(name, *r.text)) {
      std::string dir(dir_of(e.rel));
      uint32_t rank = pr::manifest_rank(name);
      auto it = best.find(dir);
      if (it == best.end()) {
        root_dirs.push_back(dir);
        best.emplace(dir, RootCandidate{rank, out.files.size()});
      } else if (rank < it->second.rank) {
        it->second = RootCandidate{rank, out.files.size()};
      }
    }
    out.files.push_back({std::move(e.rel), std::move(*r.text)});
  }

  // Project roots: one per directory, from its preferred manifest.
  const std::string repo_name = [&] {
    std::string_view c = canon_root;
    std::string_view n = name_of(c);
    return std::string(n.empty() ? "repo" : n);
  }();
  auto dir_label = [&](std::string_view dir) { return dir.empty() ? repo_name : std::string(name_of(dir)); };
  for (const std::string& dir : root_dirs) {
    const WalkedFile& f = out.files[best[dir].file_index];
    std::string_view name = name_of(f.path);
    ProjectRoot r;
    r.dir = dir;
    r.label = pr::declared_name(name, f.text).value_or(dir_label(dir));
    r.ecosystem = std::string(*pr::manifest_ecosystem(name));
    r.manifest = f.path;
    out.roots.push_back(std::move(r));
  }
  for (const DeclaredProject& d : options.projects) {
    std::string_view p = d.path;
    if (p == "." || !tarv_core::rel_path::is_confined(p)) continue;
    struct stat dst {};
    std::string full = full_of(p);
    if (::lstat(full.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) continue;
    auto it = std::find_if(out.roots.begin(), out.roots.end(), [&](const ProjectRoot& r) { return r.dir == p; });
    if (it != out.roots.end()) {
      if (d.label) it->label = *d.label;
      continue;
    }
    ProjectRoot r;
    r.dir = std::string(p);
    r.label = d.label ? *d.label : pr::project_name(full).value_or(dir_label(p));
    r.ecosystem = "overlay";
    r.manifest = ".tarv/overlay.toml";
    out.roots.push_back(std::move(r));
  }

  if (st.json_sniffed > 0)
    tarv_core::diag::linef("[contract] json sniffed={} admitted={}", st.json_sniffed, st.json_admitted);
  if (st.json_over_cap > 0)
    tarv_core::diag::linef("[contract] json over_cap={} cap_bytes={}", st.json_over_cap, kJsonCap);
  if (st.over_cap + st.unreadable + st.not_utf8 + st.links_skipped + st.special_skipped > 0)
    tarv_core::diag::linef("[walk] skipped files: over_cap={} cap_bytes={} unreadable={} not_utf8={} links={} special={}",
                           st.over_cap, cap, st.unreadable, st.not_utf8, st.links_skipped, st.special_skipped);
  return out;
}

namespace {

std::string origin_json(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  tarv_core::json::Writer w;
  w.begin_object();
  for (const auto& [k, v] : members) w.member(k, v);
  w.end_object();
  return w.take();
}

void add_node(tarv_code_domain::FileParse& fp, tarv_core::RepoId repo, tarv_core::NodeKindId kind,
              const std::string& name, const std::string& qname, std::string origin) {
  tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, kind, qname);
  tarv_core::Node n;
  n.id = id;
  n.repo = repo;
  n.cells.push_back({tarv_code_domain::cell_type::ORIGIN, tarv_core::CellPayload::json(std::move(origin))});
  fp.nodes.push_back(std::move(n));
  fp.nav.record(id, name, qname, kind, std::nullopt);
}

}  // namespace

tarv_code_domain::FileParse build_project_graph(const std::vector<ProjectRoot>& roots, tarv_core::RepoId repo) {
  tarv_code_domain::FileParse fp;
  for (const ProjectRoot& r : roots) {
    std::string qname = "project:" + (r.dir.empty() ? std::string(".") : r.dir);
    add_node(fp, repo, tarv_code_domain::node_kind::PROJECT, r.label, qname,
             origin_json({{"path", r.dir},
                          {"label", r.label},
                          {"ecosystem", r.ecosystem},
                          {"manifest", r.manifest},
                          {"provenance", "project_root"}}));
  }
  return fp;
}

tarv_code_domain::FileParse build_region_graph(const std::vector<RegionAnchor>& anchors, tarv_core::RepoId repo) {
  tarv_code_domain::FileParse fp;
  for (const RegionAnchor& a : anchors) {
    std::string qname = "region:" + a.dir;
    add_node(fp, repo, tarv_code_domain::node_kind::REGION, std::string(name_of(a.dir)), qname,
             origin_json({{"path", a.dir}, {"reason", gating::gate_word(a.gate)}, {"provenance", "region"}}));
  }
  return fp;
}

}  // namespace tarv_engine::walk
