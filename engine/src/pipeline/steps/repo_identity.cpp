#include "engine/src/pipeline/steps/repo_identity.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/src/file_read.h"
#include "core/src/git_cmd.h"
#include "core/src/url_mask.h"

namespace tarv_engine::repo_identity {

namespace fs = std::filesystem;
using tarv_core::file_read::read_regular;
using tarv_core::file_read::ReadStatus;

namespace {

constexpr size_t kGitFileCap = 1 << 20;

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One line of a small file such as `.git` or `commondir`.
std::optional<std::string> first_line(const fs::path& p) {
  auto r = read_regular(p, kGitFileCap);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  std::string_view t = r.text;
  t = trim(t.substr(0, t.find('\n')));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A config value: quotes removed, a trailing comment dropped.
std::string config_value(std::string_view v) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    if (c == '\\' && i + 1 < v.size()) {
      out.push_back(v[++i]);
      continue;
    }
    out.push_back(c);
  }
  return std::string(trim(out));
}

void strip_trailing(std::string& path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.size() > 4 && path.ends_with(".git")) {
      path.resize(path.size() - 4);
      continue;
    }
    break;
  }
}

}  // namespace

std::optional<fs::path> git_dir(const fs::path& root) {
  std::error_code ec;
  fs::path dot = root / ".git";
  auto st = fs::symlink_status(dot, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(st)) return dot;
  if (!fs::is_regular_file(st)) return std::nullopt;
  auto line = first_line(dot);
  if (!line || !line->starts_with("gitdir:")) return std::nullopt;
  fs::path target(std::string(trim(std::string_view(*line).substr(7))));
  if (target.empty()) return std::nullopt;
  if (target.is_relative()) target = root / target;
  if (!fs::is_directory(target, ec)) return std::nullopt;
  return target;
}

fs::path common_dir(const fs::path& gd) {
  std::error_code ec;
  auto line = first_line(gd / "commondir");
  if (!line) return gd;
  fs::path c(*line);
  if (c.is_relative()) c = gd / c;
  if (!fs::is_directory(c, ec)) return gd;
  return c;
}

std::optional<std::string> remote_url(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> remotes;  // (name, url), first url per remote
  std::string current;  // remote name of the section being read, empty outside remotes
  bool in_remote = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      in_remote = false;
      size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view head = trim(line.substr(1, close - 1));
      size_t q = head.find('"');
      if (q == std::string_view::npos || lower_ascii(trim(head.substr(0, q))) != "remote") continue;
      size_t q2 = head.rfind('"');
      if (q2 <= q) continue;
      current = std::string(head.substr(q + 1, q2 - q - 1));
      in_remote = !current.empty();
      continue;
    }
    if (!in_remote) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || lower_ascii(trim(line.substr(0, eq))) != "url") continue;
    std::string url = config_value(line.substr(eq + 1));
    if (url.empty()) continue;
    bool known = std::any_of(remotes.begin(), remotes.end(), [&](const auto& r) { return r.first == current; });
    if (!known) remotes.emplace_back(current, std::move(url));
  }
  if (remotes.empty()) return std::nullopt;
  for (const auto& r : remotes)
    if (r.first == "origin") return r.second;
  return std::min_element(remotes.begin(), remotes.end())->second;
}

std::string normalise_remote_url(std::string_view raw) {
  std::string_view url = trim(raw);
  std::string host;
  std::string path;
  size_t scheme = url.find("://");
  size_t first_slash = url.find('/');
  size_t colon = url.find(':');
  if (scheme != std::string_view::npos && lower_ascii(url.substr(0, scheme)) != "file") {
    std::string_view rest = url.substr(scheme + 3);
    // Credentials never enter the identity text, a password holding a '/'
    // included.
    if (std::optional<size_t> at = tarv_core::url_userinfo_end(rest)) rest.remove_prefix(*at + 1);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
      size_t end = authority.find(']');
      authority = authority.substr(0, end == std::string_view::npos ? authority.size() : end + 1);
    } else if (size_t port = authority.find(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    host = lower_ascii(authority);
  } else if (scheme == std::string_view::npos && colon != std::string_view::npos && colon > 1 &&
             (first_slash == std::string_view::npos || colon < first_slash)) {
    // scp-like [user@]host:path
    std::string_view authority = url.substr(0, colon);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    host = lower_ascii(authority);
    path = std::string(url.substr(colon + 1));
  } else {
    std::string local(scheme != std::string_view::npos ? url.substr(scheme + 3) : url);
    strip_trailing(local);
    return local;
  }
  strip_trailing(path);
  size_t lead = path.find_first_not_of('/');
  path = lead == std::string::npos ? "" : path.substr(lead);
  if (path.empty()) return host;
  return host + "/" + path;
}

namespace {

struct Identity {
  std::string text;
  fs::path dir;            // the root, canonical, without a trailing separator
  bool by_name = false;    // the text is only the directory's name
};

Identity identify(const fs::path& root) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) canon = root;
  // A `.git` that borrows another repository's git directory (one git itself
  // is refused on) says nothing about this tree: it is identified by name.
  if (auto gd = git_dir(canon); gd && !tarv_core::git_cmd::check_repo_files(canon)) {
    fs::path common = common_dir(*gd);
    auto cfg = read_regular(common / "config", kGitFileCap);
    if (cfg.status == ReadStatus::Ok) {
      if (auto url = remote_url(cfg.text)) {
        std::string norm = normalise_remote_url(*url);
        if (!norm.empty()) return {norm, canon, false};
      }
    }
    fs::path c = fs::weakly_canonical(common, ec);
    return {(ec ? common : c).lexically_normal().string(), canon, false};
  }
  fs::path p = canon;
  if (!p.has_filename()) p = p.parent_path();
  std::string name = p.filename().string();
  if (name.empty()) return {canon.string(), p, false};
  return {name, p, true};
}

// The last `n` names of a path joined by "/"; none when it has fewer.
std::optional<std::string> last_names(const fs::path& dir, size_t n) {
  std::vector<std::string> names;
  for (const auto& part : dir)
    if (part.has_filename() && part != part.root_name() && part != part.root_directory()) names.push_back(part.string());
  if (names.size() < n) return std::nullopt;
  std::string out;
  for (size_t i = names.size() - n; i < names.size(); ++i) {
    if (!out.empty()) out += '/';
    out += names[i];
  }
  return out;
}

// For directories that must be told apart, the fewest last path names
// (two at least) that do it, or their whole paths when the names run out.
std::map<fs::path, std::string> tails_apart(const std::set<fs::path>& dirs) {
  std::map<fs::path, std::string> texts;
  for (size_t n = 2;; ++n) {
    std::set<std::string> seen;
    bool apart = true;
    texts.clear();
    for (const auto& d : dirs) {
      auto tail = last_names(d, n);
      if (!tail) {
        for (const auto& e : dirs) texts[e] = e.string();
        return texts;
      }
      apart = seen.insert(*tail).second && apart;
      texts[d] = std::move(*tail);
    }
    if (apart) return texts;
  }
}

}  // namespace

std::string canonical_identity(const fs::path& root) { return identify(root).text; }

std::vector<std::string> canonical_identities(std::span<const fs::path> roots) {
  std::vector<Identity> ids;
  ids.reserve(roots.size());
  for (const auto& r : roots) ids.push_back(identify(r));
  // One identity for different directories (a name they share, or one
  // remote or git directory behind two checkouts): the same directory twice
  // is one repository, different ones must stay apart, or every node of one
  // would take the id of its namesake in the other.
  std::map<std::string, std::vector<size_t>> by_text;
  for (size_t i = 0; i < ids.size(); ++i) by_text[ids[i].text].push_back(i);
  for (const auto& [text, members] : by_text) {
    std::set<fs::path> dirs;
    for (size_t i : members) dirs.insert(ids[i].dir);
    if (dirs.size() < 2) continue;
    const std::map<fs::path, std::string> tails = tails_apart(dirs);
    for (size_t i : members) ids[i].text = ids[i].by_name ? tails.at(ids[i].dir) : text + "#" + tails.at(ids[i].dir);
  }
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (auto& id : ids) out.push_back(std::move(id.text));
  return out;
}

}  // namespace tarv_engine::repo_identity
