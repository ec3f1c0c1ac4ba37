#pragma once
// The parse entries the all-languages fuzzer reaches: every row of the
// language table the engine parses or extracts, each with the file path the
// fuzzer gives it. The input's first byte picks the row (modulo the count)
// and, past the row count, one of the row's extensions, so .tsx and .jsx,
// .c and .cpp, .py and .pyi all get their own files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/pipeline/languages/languages.h"

namespace tarv_fuzz {

struct ParseRow {
  const tarv_code_domain::languages::Language* row;
  tarv_engine::route::ParseFn parse;
  std::vector<std::string> paths;  // one per extension of the row
};

inline const std::vector<ParseRow>& parse_rows() {
  static const std::vector<ParseRow> rows = [] {
    namespace langs = tarv_engine::languages;
    std::vector<ParseRow> out;
    for (const auto& l : langs::table()) {
      auto fn = langs::parser_of(l);
      if (!fn) fn = langs::extractor_of(l);
      if (!fn) continue;
      ParseRow r{&l, fn, {}};
      std::string_view exts = l.extensions;
      while (!exts.empty()) {
        const size_t sp = exts.find(' ');
        const std::string_view ext = exts.substr(0, sp);
        // A marker row claims only paths holding its marker.
        r.paths.push_back(l.marker.empty() ? "src/fuzz." + std::string(ext) : "src/fuzz" + std::string(l.marker));
        if (!l.marker.empty() || sp == std::string_view::npos) break;
        exts.remove_prefix(sp + 1);
      }
      out.push_back(std::move(r));
    }
    return out;
  }();
  return rows;
}

// The row and path a selector byte picks.
inline std::pair<const ParseRow*, const std::string*> pick(uint8_t selector) {
  const auto& rows = parse_rows();
  const ParseRow& r = rows[selector % rows.size()];
  return {&r, &r.paths[(selector / rows.size()) % r.paths.size()]};
}

// The selector byte of a language word's first extension, for seeds.
inline uint8_t selector_of(std::string_view word) {
  const auto& rows = parse_rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].row->word == word) return static_cast<uint8_t>(i);
  return 0;
}

}  // namespace tarv_fuzz
