#pragma once
// What the snapshot tests share: the bytes a save wrote, read back whole
// to be compared.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarv_engine::build::build_snapshot_fixture {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace tarv_engine::build::build_snapshot_fixture
