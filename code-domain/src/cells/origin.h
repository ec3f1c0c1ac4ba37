#pragma once
// ORIGIN: where a node comes from when that is not plain source code: a
// project manifest ({"label","path","manifest",...}), documentation
// ({"provenance":"documentation",...}), a navigation route, a tag of the
// provenance pass ({"provenance":"test_fixture"}), a contract operation, an
// event transport ({"delivery":"transport"}). Every shape is a flat object of
// text members, so one struct holds them all, in the order written.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct Origin {
  std::vector<std::pair<std::string, std::string>> members;

  Origin() = default;
  Origin(std::initializer_list<std::pair<std::string_view, std::string_view>> list);
  // The value of the last member named `key`.
  const std::string* get(std::string_view key) const;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Compact object, members in order, standard JSON escapes.
std::string to_payload(const Origin& o);
tarv_core::Cell to_cell(const Origin& o);

// A text or JSON payload holding an object; members that are not strings are
// left out.
template <>
std::optional<Origin> read<Origin>(const tarv_core::Cell& cell);

// Whether an ORIGIN cell (text or JSON) has the top-level member `key` with
// exactly the text `value`; reads in place.
bool origin_says(const tarv_core::Cell& cell, std::string_view key, std::string_view value);
// Whether any ORIGIN cell says so.
bool any_origin_says(std::span<const tarv_core::Cell> cells, std::string_view key, std::string_view value);

// The client-route mark: an ORIGIN cell whose text or JSON payload holds
// "provenance":"nav_route" anywhere, written as is.
bool marks_nav_route(std::span<const tarv_core::Cell> cells);

}  // namespace tarv_code_domain::cells
