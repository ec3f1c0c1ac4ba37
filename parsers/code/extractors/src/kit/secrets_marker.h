#pragma once
// The "[secrets]" summary line, shared by the secret and flag scanners and
// by the configuration readers whose files also reference secrets and flags.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "parsers/code/extractors/src/kit/config_nodes.h"

namespace tarv_code_extractors::secrets_flags {

// "[secrets] refs=<n> providers=<n> flags=<n> flag_defs=<n> src=<label>", or
// nothing when the results hold no secret and no flag.
std::optional<std::string> marker(std::initializer_list<const config::ConfigNodes*> results, std::string_view label);

}  // namespace tarv_code_extractors::secrets_flags
