#include "engine/src/pipeline/steps/parallel.h"

namespace tarv_engine::parallel {

namespace {
thread_local bool tl_quiet = false;
}

bool quiet_active() { return tl_quiet; }

detail::QuietScope::QuietScope() : saved(tl_quiet) { tl_quiet = true; }
detail::QuietScope::~QuietScope() { tl_quiet = saved; }

}  // namespace tarv_engine::parallel
