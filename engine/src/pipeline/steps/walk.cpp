#include "engine/src/pipeline/steps/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <deque>
#include <map>
#include <mutex>
#include <memory>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "parsers/code/extractors/src/migrations/migrations.h"
#include "core/src/rel_path.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/extractors/config_files.h"
#include "engine/src/pipeline/languages/languages.h"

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

std::string join_rel(std::string_view a, std::string_view b) {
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
  const languages::Language* language;  // a Source file's
  bool via_link;  // a link to a regular file inside the repository
  // A link's target as the traversal found it: the read takes only that file.
  uint64_t device = 0, inode = 0;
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

// Whether the link at `full` ends inside the canonical root, below no
// directory the walk skips by name: a repository's `.git` holds its
// configuration, credentials included, and is never read. A link whose end
// cannot be resolved (a path too long to resolve, a loop) is not followed.
bool link_ends_inside(const std::string& full, std::string_view canon_root) {
  char buf[PATH_MAX];
  if (!::realpath(full.c_str(), buf)) return false;
  std::string_view real(buf);
  if (!inside(real, canon_root)) return false;
  std::string_view rest = real.substr(std::min(real.size(), canon_root.size()));
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    if (gating::is_skipped_by_name(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::string canonical_text(std::string_view p) {
  std::string s(p);
  char buf[PATH_MAX];
  if (::realpath(s.c_str(), buf)) return std::string(buf);
  return s;
}

struct ReadOut {
  fr::ReadStatus status = fr::ReadStatus::Missing;
  uint64_t size = 0;  // when over the cap
  int error = 0;      // when unreadable
  bool utf8 = true;
  bool replaced = false;  // a source text whose invalid UTF-8 was replaced
  bool json_over_cap = false;
  std::optional<std::string> text;
  TextSum sum;  // of `text`, taken while the text is fresh in this worker's cache
};

// The class of a file whose language (null for none) is already known.
FileClass classify_as(std::string_view rel, const languages::Language* language) {
  std::string_view name = name_of(rel);
  if (name.empty() || gating::file_is_gated(name)) return FileClass::Skip;
  if (iends_with(name, ".md") || iends_with(name, ".markdown") || iends_with(name, ".mdx")) return FileClass::Markdown;
  if (language) return FileClass::Source;
  if (config_files::kind_of(rel) != config_files::Kind::None) return FileClass::Routed;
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

}  // namespace

FileClass classify(std::string_view rel) { return classify_as(rel, languages::of_path(rel)); }

namespace {

// Whether `text` is UTF-8. The strict validator passes ASCII runs a block
// at a time and decodes only the characters beyond them, so a whole file is
// handed to it at once.
bool is_utf8(std::string_view text) { return tarv_core::unicode::is_valid_utf8(text); }

std::pair<std::optional<std::string>, bool> admitted(fr::ReadResult r, std::string_view rel_path, JsonAdmit admit) {
  if (r.status == fr::ReadStatus::TooLarge) return {std::nullopt, true};
  if (r.status != fr::ReadStatus::Ok || !is_utf8(r.text)) return {std::nullopt, false};
  if (!admit || !admit(rel_path, r.text)) return {std::nullopt, false};
  return {std::move(r.text), false};
}

}  // namespace

std::pair<std::optional<std::string>, bool> read_one(std::string_view full_path, std::string_view rel_path,
                                                     JsonAdmit admit, bool follow_links) {
  std::string p(full_path);
  return admitted(fr::read_regular_at(AT_FDCWD, p.c_str(), kJsonCap, follow_links), rel_path, admit);
}

namespace {

// A directory's sorted listing, shared by its children for their gates.
using Listing = std::vector<Listed>;

bool listing_has(const Listing& listed, std::string_view name) {
  auto it = std::lower_bound(listed.begin(), listed.end(), name,
                             [](const Listed& l, std::string_view n) { return l.name < n; });
  return it != listed.end() && it->name == name;
}

bool listing_has_suffix(const Listing& listed, std::string_view suffix) {
  for (const Listed& l : listed)
    if (l.name.size() > suffix.size() && l.name.ends_with(suffix)) return true;
  return false;
}

// One directory of the traversal, gated and listed on a worker.
struct DirNode {
  std::string rel;
  std::string name;
  std::shared_ptr<const gating::IgnoreStack> parent_stack;  // before this directory's own ignore file
  std::shared_ptr<const Listing> parent_listing;            // null for the root
  // Filled by `gate_and_list`:
  gating::Gate gate = gating::Gate::None;  // why the walk does not enter it
  bool listed = false;
  std::shared_ptr<const gating::IgnoreStack> stack;
  std::shared_ptr<const Listing> listing;
  std::vector<Entry> files;            // candidates, in name order
  std::vector<std::string> children;   // subdirectories to gate next, in name order
  std::vector<ReadOut> reads;          // the files' reads, one per candidate
  std::vector<DirNode*> child_nodes;   // their nodes, once made
  WalkStats stats;                     // this directory's share of the counters
  std::vector<std::string> skipped;    // with TARV_WALK_DEBUG: one line per file passed over
};

// Whether `TARV_WALK_DEBUG=1` asks for a line naming each file the walk
// passes over (the counters only say how many).
bool walk_debug() {
  const char* v = std::getenv("TARV_WALK_DEBUG");
  return v && std::string_view(v) == "1";
}

std::string skipped_line(std::string_view rel, std::string_view reason) {
  return "[walk] skipped file=" + tarv_core::unicode::to_valid_utf8(rel) + " reason=" + std::string(reason);
}

std::string_view special_word(unsigned char type) {
  switch (type) {
    case DT_FIFO: return "fifo";
    case DT_SOCK: return "socket";
    case DT_CHR:
    case DT_BLK: return "device";
    default: return "special";
  }
}

// One listed file, opened in its directory's descriptor: the directory was
// reached without following a link, and a link the listing accepted is read
// only while it still ends at the file it checked.
fr::ReadResult read_entry(int dir_fd, const Entry& e, size_t cap) {
  const std::string name(name_of(e.rel));
  fr::ReadResult r = fr::read_regular_at(dir_fd, name.c_str(), cap, e.via_link);
  if (e.via_link && r.status != fr::ReadStatus::Missing && (r.device != e.device || r.inode != e.inode)) {
    r = fr::ReadResult{};
    r.status = fr::ReadStatus::NotRegular;
  }
  return r;
}

ReadOut read_listed(int dir_fd, const Entry& e, const WalkOptions& options) {
  ReadOut r;
  if (e.cls == FileClass::Json) {
    auto [text, over] = admitted(read_entry(dir_fd, e, kJsonCap), e.rel, options.admit_json);
    r.status = fr::ReadStatus::Ok;
    r.json_over_cap = over;
    r.text = std::move(text);
    if (r.text) r.sum = text_sum(*r.text);
    return r;
  }
  auto fr_out = read_entry(dir_fd, e, options.max_file_bytes);
  r.status = fr_out.status;
  r.size = fr_out.size;
  r.error = fr_out.error;
  if (r.status != fr::ReadStatus::Ok) return r;
  r.utf8 = is_utf8(fr_out.text);
  // A source file is parsed whatever its encoding: a Latin-1 comment must
  // not hide the whole file. Each invalid sequence reads as U+FFFD, so
  // every name, cell and answer made from it stays UTF-8, and lines stay
  // where they were (a line feed is never part of a bad sequence).
  if (!r.utf8 && e.cls == FileClass::Source) {
    fr_out.text = tarv_core::unicode::to_valid_utf8(fr_out.text);
    r.utf8 = r.replaced = true;
  }
  if (r.utf8) {
    r.text = std::move(fr_out.text);
    r.sum = text_sum(*r.text);
  }
  return r;
}

// Gates the directory by the one gate order, then lists what it holds and
// reads the files it keeps, while the directory is open. The
// directory is opened only when the rules that need no look inside it let
// it through; nothing below the root is reached through a link.
void gate_and_list(DirNode& d, int root_fd, const std::string& root, const std::string& canon_root,
                   const WalkOptions& options, bool debug) {
  std::string dir_full = d.rel.empty() ? root : root + "/" + d.rel;
  int fd = -1;
  std::optional<Listing> own;
  auto list_own = [&]() -> const Listing& {
    if (own) return *own;
    // The root may itself be reached through a link; nothing below it is,
    // even a directory swapped for a link after its parent was listed.
    fd = tarv_core::under_root::open_dir_at(root_fd, d.rel).dir.release();
    int list_fd = fd < 0 ? -1 : ::dup(fd);
    own = list_fd < 0 ? Listing() : list_dir(list_fd);
    return *own;
  };
  auto close_fd = [&] {
    if (fd >= 0) ::close(fd);
  };
  if (!d.rel.empty()) {
    const Listing& parent = *d.parent_listing;
    d.gate = gating::gate_of(
        dir_full, d.name, *d.parent_stack, [&](std::string_view n) { return listing_has(parent, n); },
        [&](std::string_view s) { return listing_has_suffix(parent, s); },
        [&](std::string_view n) { return listing_has(list_own(), n); });
    if (d.gate != gating::Gate::None) {
      close_fd();
      return;
    }
  }
  const Listing& listed = list_own();
  if (fd < 0) return;
  d.listed = true;
  // Only a directory with an ignore file of its own adds a layer; the others
  // share their parent's stack.
  std::shared_ptr<const gating::IgnoreStack> stack = d.parent_stack;
  if (listing_has(listed, ".gitignore")) {
    auto own_stack = std::make_shared<gating::IgnoreStack>(*d.parent_stack);
    if (own_stack->push_dir(dir_full, fd)) stack = std::move(own_stack);
  }
  WalkStats& st = d.stats;
  for (const Listed& e : listed) {
    if (!tarv_core::unicode::is_valid_utf8(e.name)) {
      ++st.bad_name;
      if (debug) d.skipped.push_back(skipped_line(join_rel(d.rel, e.name), "bad_name"));
      continue;
    }
    std::string rel = join_rel(d.rel, e.name);
    if (e.type == DT_DIR) {
      if (gating::is_skipped_by_name(e.name)) {
        ++st.gated_dirs;
        continue;
      }
      d.children.push_back(e.name);
      continue;
    }
    // The full path only for what needs it: links and the ignore rules.
    std::string full;
    auto full_path = [&]() -> const std::string& {
      if (full.empty()) full = dir_full + "/" + e.name;
      return full;
    };
    bool via_link = false;
    uint64_t target_dev = 0, target_ino = 0;
    if (e.type == DT_LNK) {
      // Links are read only when they end at a regular file inside the
      // repository, outside its version-control directories; directories
      // behind links are never entered, so the walk cannot loop or leave
      // the tree.
      struct stat tst {};
      if (::fstatat(fd, e.name.c_str(), &tst, 0) != 0 || !S_ISREG(tst.st_mode) ||
          !link_ends_inside(full_path(), canon_root)) {
        ++st.links_skipped;
        if (debug) d.skipped.push_back(skipped_line(rel, "link"));
        continue;
      }
      via_link = true;
      target_dev = static_cast<uint64_t>(tst.st_dev);
      target_ino = static_cast<uint64_t>(tst.st_ino);
    } else if (e.type != DT_REG) {
      ++st.special_skipped;
      if (debug) d.skipped.push_back(skipped_line(rel, special_word(e.type)));
      continue;
    }
    const languages::Language* language = languages::of_path(rel);
    FileClass cls = classify_as(rel, language);
    if (cls == FileClass::Skip) continue;
    if (const std::string& path = full_path(); stack->is_ignored(path, false) || stack->is_excluded(path, false)) {
      ++st.ignored_files;
      continue;
    }
    d.files.push_back(
        {std::move(rel), cls, cls == FileClass::Source ? language : nullptr, via_link, target_dev, target_ino});
  }
  d.reads.reserve(d.files.size());
  for (const Entry& e : d.files) d.reads.push_back(read_listed(fd, e, options));
  close_fd();
  d.stack = std::move(stack);
  d.listing = std::make_shared<const Listing>(std::move(*own));
}

void add_stats(WalkStats& into, const WalkStats& s) {
  into.gated_dirs += s.gated_dirs;
  into.ignored_files += s.ignored_files;
  into.links_skipped += s.links_skipped;
  into.special_skipped += s.special_skipped;
  into.bad_name += s.bad_name;
}

// What the traversal decided: the files to read in walk order, the
// collapsed directories, and the counters of both.
struct Traversal {
  std::vector<Entry> entries;
  std::vector<ReadOut> reads;  // one per entry
  std::vector<RegionAnchor> anchors;
  WalkStats stats;
};

// Traversal: each directory is gated, listed and its files read on the pool
// as soon as its parent is listed, with no wait for the rest of its level;
// the tree they form is then read back depth first, which fixes the walk
// order whatever order the work ran in.
Traversal traverse(int root_fd, const std::string& root, const std::string& canon_root,
                   const WalkOptions& options) {
  const bool debug = walk_debug();
  // A deque: the nodes made while others are worked on stay in place.
  std::deque<DirNode> nodes;
  std::mutex nodes_mu;
  DirNode* const top = &nodes.emplace_back();
  top->parent_stack = std::make_shared<gating::IgnoreStack>(gating::IgnoreStack::with_skip(root, options.skip));
  tarv_core::pool::for_each_fed(tarv_core::pool::global(), std::vector<DirNode*>{top}, [&](DirNode* d, auto more) {
    gate_and_list(*d, root_fd, root, canon_root, options, debug);
    d->parent_stack.reset();
    d->parent_listing.reset();
    if (!d->children.empty()) {
      std::lock_guard lock(nodes_mu);
      d->child_nodes.reserve(d->children.size());
      for (const std::string& name : d->children) {
        DirNode& child = nodes.emplace_back();
        child.rel = join_rel(d->rel, name);
        child.name = name;
        child.parent_stack = d->stack;
        child.parent_listing = d->listing;
        d->child_nodes.push_back(&child);
      }
    }
    d->stack.reset();
    d->listing.reset();
    for (DirNode* child : d->child_nodes) more(child);
  });

  Traversal out;
  WalkStats& st = out.stats;
  std::vector<DirNode*> order{top};
  while (!order.empty()) {
    DirNode& d = *order.back();
    order.pop_back();
    if (!d.listed) continue;
    ++st.dirs;
    add_stats(st, d.stats);
    for (const std::string& line : d.skipped) tarv_core::diag::line(line);
    for (auto& f : d.files) out.entries.push_back(std::move(f));
    for (auto& r : d.reads) out.reads.push_back(std::move(r));
    std::vector<DirNode*> entered;
    for (DirNode* c : d.child_nodes) {
      const DirNode& child = *c;
      if (child.gate == gating::Gate::None) {
        entered.push_back(c);
        continue;
      }
      ++st.gated_dirs;
      if (gating::is_region_gate(child.gate)) out.anchors.push_back({child.rel, child.gate});
    }
    for (auto it = entered.rbegin(); it != entered.rend(); ++it) order.push_back(*it);
  }
  return out;
}

// Assembly, in walk order: the files and documents read, the project roots
// their manifests and the overlay declare, and the counters' lines.
void assemble(std::vector<Entry>& entries, std::vector<ReadOut>& reads, int root_fd, const std::string& root,
              const std::string& canon_root, const WalkOptions& options, WalkResult& out) {
  const bool debug = walk_debug();
  WalkStats& st = out.stats;
  auto full_of = [&](std::string_view rel) { return rel.empty() ? root : root + "/" + std::string(rel); };
  auto keep = [&](std::vector<WalkedFile>& into, Entry& e, std::string text, TextSum sum) {
    into.emplace_back(std::move(e.rel), std::move(text), e.cls, e.language, sum);
  };
  struct RootCandidate {
    uint32_t rank;
    size_t file_index;
  };
  out.files.reserve(entries.size());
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
        keep(out.files, e, std::move(*r.text), r.sum);
      }
      continue;
    }
    switch (r.status) {
      case fr::ReadStatus::Ok: break;
      case fr::ReadStatus::TooLarge:
        ++st.over_cap;
        if (debug)
          tarv_core::diag::line(
              skipped_line(e.rel, fmt::format("over_cap size={} cap_bytes={}", r.size, options.max_file_bytes)));
        if (tarv_code_extractors::migrations::is_migration_path(e.rel))
          tarv_core::diag::linef("[migrations] skipped file={} over_cap={}", e.rel,
                                 tarv_code_extractors::migrations::kMigrationCap);
        continue;
      case fr::ReadStatus::NotRegular:
        ++st.special_skipped;
        if (debug) tarv_core::diag::line(skipped_line(e.rel, "special"));
        continue;
      case fr::ReadStatus::Missing:
      case fr::ReadStatus::Unreadable:
        ++st.unreadable;
        if (debug)
          tarv_core::diag::line(skipped_line(
              e.rel, r.status == fr::ReadStatus::Missing ? "missing" : "unreadable: " + std::string(std::strerror(r.error))));
        continue;
    }
    if (!r.utf8) {
      ++st.not_utf8;
      if (debug) tarv_core::diag::line(skipped_line(e.rel, "not_utf8"));
      continue;
    }
    if (r.replaced) {
      ++st.utf8_replaced;
      if (debug)
        tarv_core::diag::line("[walk] replaced invalid UTF-8 file=" + tarv_core::unicode::to_valid_utf8(e.rel));
    }
    if (e.cls == FileClass::Markdown) {
      keep(out.docs, e, std::move(*r.text), r.sum);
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
    keep(out.files, e, std::move(*r.text), r.sum);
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
    r.label = pr::declared_name(name, f.text()).value_or(dir_label(dir));
    r.ecosystem = std::string(*pr::manifest_ecosystem(name));
    r.manifest = f.path;
    out.roots.push_back(std::move(r));
  }
  for (const DeclaredProject& d : options.projects) {
    std::string_view p = d.path;
    if (p == "." || !tarv_core::rel_path::is_confined(p)) continue;
    // A directory reached through a link anywhere on its path is not the
    // repository's: the walk never entered it, and its manifests are not read.
    if (!tarv_core::under_root::open_dir_at(root_fd, p).dir) continue;
    std::string full = full_of(p);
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
  if (st.over_cap + st.unreadable + st.not_utf8 + st.links_skipped + st.special_skipped + st.bad_name > 0)
    tarv_core::diag::linef(
        "[walk] skipped files: over_cap={} cap_bytes={} unreadable={} not_utf8={} links={} special={} bad_name={}",
        st.over_cap, options.max_file_bytes, st.unreadable, st.not_utf8, st.links_skipped, st.special_skipped,
        st.bad_name);
  if (st.utf8_replaced > 0) tarv_core::diag::linef("[walk] invalid UTF-8 replaced: files={}", st.utf8_replaced);
}

}  // namespace

TextSum text_sum(std::string_view text) {
  const XXH128_hash_t h = XXH3_128bits(text.data(), text.size());
  return {h.low64, h.high64};
}

WalkedFile::WalkedFile(std::string p, std::string t)
    : path(std::move(p)), shared(tarv_core::make_shared_text(std::move(t))), sum(text_sum(*shared)) {
  const languages::Language* lang = languages::of_path(path);
  cls = classify_as(path, lang);
  language = cls == FileClass::Source ? lang : nullptr;
}

std::vector<std::pair<std::string, std::string>> doc_texts(const WalkResult& walk) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(walk.docs.size());
  for (const auto& d : walk.docs) out.emplace_back(d.path, d.text());
  return out;
}

WalkResult walk_source_files(std::string_view root_in, const WalkOptions& options) {
  // An absolute root keeps every path the gating rules compare alike.
  std::error_code ec;
  std::string root = std::filesystem::absolute(std::filesystem::path(std::string(root_in)), ec).lexically_normal().string();
  if (ec) root = std::string(root_in);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string canon_root = canonical_text(root);

  // Everything below the root is reached from this descriptor.
  tarv_core::under_root::Dir root_dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Traversal t = traverse(root_dir.fd(), root, canon_root, options);
  WalkResult out;
  out.anchors = std::move(t.anchors);
  out.stats = t.stats;
  assemble(t.entries, t.reads, root_dir.fd(), root, canon_root, options, out);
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
