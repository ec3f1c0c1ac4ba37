// The answers index read back beside a layout: the input replaces one
// section's raw bytes, and the file around it is written to pass the checks
// for a damaged or foreign file (see answers_input.h), so that every input
// reaches the section's decoder. The layout is loaded with the file, and
// every answer the sections feed is asked: the live set, name searches over
// every tier, and every node located. A section that does not fit is passed
// over and its index built anew; none may crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <variant>

#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "engine/src/persist/load.h"
#include "fuzz/answers_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace in = tarv_fuzz::answers_input;
  static const in::Frame frame = in::make_frame();
  if (!frame.ok) std::abort();
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(frame.repo, ec);
    }
  } cleanup;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(frame.layout / in::stored::kStoredFile, std::ios::binary | std::ios::trunc);
    out << in::file_of(frame, static_cast<uint8_t>(input[0]), input.substr(1));
  }
  auto r = tarv_engine::persist::load_or_rebuild(frame.layout, frame.repo, false);
  auto* loaded = std::get_if<tarv_engine::persist::Loaded>(&r);
  if (!loaded) std::abort();
  const auto& g = loaded->result.graph;
  const auto live = tarv_engine::answers::entrypoint_reachable_shared(g);
  for (const char* q : {"Charge", "main.settle", "Pay", "chrg", "re"}) {
    tarv_engine::find::FindOptions options;
    (void)tarv_engine::find::find_json(g, *live, q, options);
  }
  const tarv_engine::answers::Locator locator(g);
  for (const auto& repo : g.repos)
    for (const auto& node : repo.nodes) (void)locator.locate(node.id);
  return 0;
}
