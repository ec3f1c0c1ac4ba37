#pragma once
// The engine's release and build stamp ("<release>+p<16 hex>"). The hex half
// hashes every graph-shaping source, so artefacts written by an engine with
// other parsers are recognised as foreign.
#include <string_view>

namespace tarv_core {

std::string_view release();
std::string_view build_stamp();

}  // namespace tarv_core
