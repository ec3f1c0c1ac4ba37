#include "snapshots/src/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "code-domain/src/repo/project_roots.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"

namespace tarv_snapshots {

namespace unicode = tarv_core::unicode;

std::string repo_label(const std::filesystem::path& repo) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(repo, ec);
  if (ec) dir = repo;
  if (std::optional<std::string> name = tarv_code_domain::project_roots::project_name(dir)) return *name;
  return unicode::to_valid_utf8(dir.native());
}

std::optional<std::string> ensure_tarv_gitignore(const std::filesystem::path& repo) {
  const std::filesystem::path dir = repo / ".tarv";
  tarv_core::under_root::Opened o = tarv_core::under_root::open_dir(repo, ".tarv", true);
  if (o.fault) return "create " + dir.string() + ": " + o.fault->text();
  const std::string path = (dir / ".gitignore").string();
  const int fd = ::openat(o.dir.fd(), ".gitignore", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return "create " + path + ": " + std::strerror(errno);
  }
  std::string_view rest = kTarvGitignore;
  std::optional<std::string> err;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = "write " + path + ": " + std::strerror(errno);
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

std::string sync_marker(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    const size_t len = d.len ? d.len : 1;
    if (d.ok && unicode::is_white_space(d.cp)) out.push_back('_');
    else out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace tarv_snapshots
