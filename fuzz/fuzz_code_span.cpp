// Code span payloads: the binary decoder against a small strings table, with
// the decoded span re-encoded; and the JSON form reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "code-domain/src/cells/code_span.h"
#include "core/src/rel_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_code_domain::code_span;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  static const std::string names[] = {"a.go", "src/b.ts", "../up", "/abs"};
  uint64_t seen_index = 0;
  SpanOrError r = CodeSpan::decode(in, 4, [&](uint64_t i) -> std::optional<std::string_view> {
    seen_index = i;
    if (i >= 4) return std::nullopt;
    return names[i];
  });
  if (auto* span = std::get_if<CodeSpan>(&r)) {
    if (!tarv_core::rel_path::is_confined(span->file) || span->end < span->start) std::abort();
    SpanOrError again = CodeSpan::decode(span->encode(seen_index), 4, [&](uint64_t i) -> std::optional<std::string_view> {
      if (i >= 4) return std::nullopt;
      return names[i];
    });
    if (!std::holds_alternative<CodeSpan>(again) || !(std::get<CodeSpan>(again) == *span)) std::abort();
    (void)span->slice(in);
  }
  if (auto s = CodeSpan::from_payload(tarv_core::CellPayload::json(std::string(in)))) {
    if (s->end < s->start) std::abort();
    auto back = CodeSpan::from_payload(s->to_payload());
    if (!back || !(*back == *s)) std::abort();
  }
  return 0;
}
