#pragma once
// Every node kind and field the Clojure parser reads from its grammar.
#include <string_view>

namespace tarv_parser_clojure::vocab {

inline constexpr std::string_view kinds[] = {
    "list_lit", "vec_lit", "map_lit", "sym_lit", "kwd_lit", "str_lit", "num_lit",
    "quoting_lit", "anon_fn_lit", "meta_lit", "old_meta_lit", "read_cond_lit", "splicing_read_cond_lit",
};
inline constexpr std::string_view tokens[] = {"(", "["};
inline constexpr std::string_view fields[] = {"value", "name", "namespace", "meta", "old_meta"};

}  // namespace tarv_parser_clojure::vocab
