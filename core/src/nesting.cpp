#include "core/src/nesting.h"

#include "core/src/diag.h"

namespace tarv_core::nesting {

void Bound::report(std::string_view path) {
  reported_ = true;
  diag::linef("[nesting] {}: declarations nested deeper than {} levels are not recorded", path, kMaxDepth);
}

}  // namespace tarv_core::nesting
