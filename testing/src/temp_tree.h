#pragma once
// A scratch directory tree for tests, removed with everything in it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarv_testing {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarv-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    root_ = made ? std::filesystem::path(made) : std::filesystem::path(tmpl);
  }
  ~TempTree() {
    std::error_code ec;
    // Restore permissions a test took away so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string str() const { return root_.string(); }
  std::filesystem::path path(std::string_view rel) const { return root_ / std::string(rel); }

  // Writes `text` at `rel`, creating the parent directories.
  void write(std::string_view rel, std::string_view text) const {
    auto p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void mkdir(std::string_view rel) const { std::filesystem::create_directories(path(rel)); }
  void symlink(std::string_view target, std::string_view rel) const {
    auto p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(std::filesystem::path(std::string(target)), p);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tarv_testing
