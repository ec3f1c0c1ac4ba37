// The editable TOML document on arbitrary text: every text the reader
// accepts renders back byte for byte, and edits on it either are refused or
// leave a document that reads back with the array changed by one element.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/toml_edit.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace toml = tarv_core::toml;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = toml::EditDoc::parse(text);
  if (!parsed.ok()) return 0;
  check(parsed->text() == text);
  // The first plain array of the root, if any: remove its first element,
  // then append one.
  toml::EditDoc d = std::move(*parsed);
  for (const toml::Entry& e : d.root().entries) {
    const toml::Node& n = d.node(e.value);
    if (n.kind != toml::Kind::Array || n.array_of_tables) continue;
    const std::string key = e.key;
    const size_t before = n.items.size();
    if (before > 0 && !d.remove_element(e.value, 0))
      check(d.node(d.doc().find(d.root(), key)->value).items.size() == before - 1);
    const toml::NodeIndex arr = d.doc().find(d.root(), key)->value;
    const size_t now = d.node(arr).items.size();
    if (!d.append_element(arr, "\n  # note\n  ", "1", ",\n"))
      check(d.node(d.doc().find(d.root(), key)->value).items.size() == now + 1);
    break;
  }
  return 0;
}
