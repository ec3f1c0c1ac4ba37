#pragma once
// The standard cells every parser writes on an entity it records: CODE (the
// source text as written), POSITION (file and rows) and DOC (its leading doc
// comment, when it has one), in that order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_doc {

// CODE holds the source from the start of `first` to the end of `last` (the
// empty text when that range is not valid UTF-8), POSITION spans the same
// nodes, and DOC is added when `doc` holds one. `first` is usually `last`
// itself, or a decorator written before it.
//
// A declaration that binds a secret-looking name passes its value as
// `redacted_value`: the CODE text then reads "<redacted>" in place of the
// value's bytes, so the secret is not recorded with the entity.
//
// While a `SharedSourceScope` over the file stands on the calling thread and
// `source` is that file's whole text, CODE is made a slice of the file in
// place of a copy, where the build's sharing of code text would put it.
std::vector<tarv_core::Cell> entity_cells(tarv_ts::Node first, tarv_ts::Node last, std::string_view source,
                                          std::string_view path, std::optional<std::string> doc,
                                          tarv_ts::Node redacted_value = tarv_ts::Node());

// CODE of `code`, bytes of `source` (a view into it): a slice of the file
// the calling thread parses where `entity_cells` would make one, otherwise
// a copy. For parsers that spell their own cells: nested declarations then
// share the file's text rather than each copy their enclosing stretch.
tarv_core::CellPayload code_text(std::string_view source, std::string_view code);

// Names the shared text of the file the calling thread parses while it
// lives, so that the entities recorded from it slice their code out of that
// text rather than copy it, only for the build to find each copy in the file
// again and swap it for a slice. An inner scope holds while it lives.
class SharedSourceScope {
 public:
  explicit SharedSourceScope(const tarv_core::SharedText& file);
  ~SharedSourceScope();
  SharedSourceScope(const SharedSourceScope&) = delete;
  SharedSourceScope& operator=(const SharedSourceScope&) = delete;

 private:
  const tarv_core::SharedText* saved_;
};

}  // namespace tarv_doc
