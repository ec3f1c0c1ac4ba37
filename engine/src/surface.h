#pragma once
// What the Python layer may reach below the engine: the merged graph it
// holds, the walks it binds, the activation tables, the text projections,
// node roles and the layout directory helpers. Everything else the Python
// layer calls is an engine function returning its answer.
#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "graph/src/blast.h"
#include "graph/src/merged.h"
#include "graph/src/roles.h"
#include "projection-text/src/lib.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"

namespace tarv_engine::surface {

using tarv_graph::merged::MergedGraph;
namespace traversal = tarv_graph::traversal;
namespace blast = tarv_graph::blast;
namespace roles = tarv_graph::roles;
namespace activation = tarv_activation;
namespace projection = tarv_projection_text;
namespace layout = tarv_store::layout;

}  // namespace tarv_engine::surface
