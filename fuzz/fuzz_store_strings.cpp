// The "strings" section, then interned EVIDENCE and CODE span payloads read
// against a fixed table. The first input byte picks the reader.
#include <cstdint>
#include <string_view>

#include "code-domain/src/cell_type.h"
#include "store/src/code_spans.h"
#include "store/src/container.h"
#include "store/src/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_store;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const container::AlignedBuffer buf(rest);
      if (code_section::validate_string_table(buf.view())) return 0;
      code_section::ArchivedStringTable t(buf.view());
      size_t total = 0;
      for (size_t i = 0; i < t.size(); ++i) total += t.at(i).size();
      (void)total;
      return 0;
    }
    case 1: {
      static const std::string table = code_section::archive_string_table({{"parser:go", "rule", "a.go"}});
      std::vector<tarv_core::Edge> edges = {{tarv_core::NodeId(1), tarv_core::NodeId(2), tarv_core::EdgeCategoryId(4),
                                             tarv_core::Confidence::Strong,
                                             {{tarv_code_domain::cell_type::EVIDENCE,
                                               tarv_core::CellPayload::bytes("\x01" + std::string(rest))}}}};
      (void)code_section::expand_evidence(edges, code_section::ArchivedStringTable(table));
      return 0;
    }
    default: {
      static const std::string table = code_section::archive_string_table({{"a.go", "../x", "/etc/passwd"}});
      std::vector<tarv_core::Node> nodes = {{tarv_core::NodeId(1), tarv_core::RepoId(1), tarv_core::Confidence::Strong,
                                             {{tarv_code_domain::cell_type::CODE,
                                               tarv_core::CellPayload::bytes("\x02" + std::string(rest))}}}};
      (void)code_section::expand_code_spans(nodes, code_section::ArchivedStringTable(table), nullptr,
                                            tarv_core::RepoId(1));
      return 0;
    }
  }
}
