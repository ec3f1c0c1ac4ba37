#pragma once
// The file of the answers' first indexes kept beside a build snapshot.
#include <filesystem>
#include <string>

namespace tarv_engine::answers {

// Where the file lies, the text that ties it to the snapshot's fingerprint
// (in place of a layout's manifest), and whether the graph was served from
// that snapshot (else just written to it).
struct KeptFile {
  std::filesystem::path dir;
  std::string name;
  std::string key;
  bool served = false;
};

}  // namespace tarv_engine::answers
