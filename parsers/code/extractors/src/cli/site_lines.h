#pragma once
// The lines of declaration sites. A scan may name thousands of sites in one
// generated file, so their lines come from one table of the text's line
// feeds, built when the first site asks.
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::cli {

using SiteLines = anchor::SiteLines;

}  // namespace tarv_code_extractors::cli
