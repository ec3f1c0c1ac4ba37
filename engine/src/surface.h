#pragma once
// What the Python layer may reach below the engine: the merged graph it
// holds, the walks it binds, the activation tables, the text projections,
// node roles and the layout directory helpers. Everything else the Python
// layer calls is an engine function returning its answer.
#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "engine/src/flows/duplicate_flows.h"
#include "engine/src/flows/feature_flows.h"
#include "engine/src/flows/pages.h"
#include "engine/src/flows/trace.h"
#include "graph/src/blast.h"
#include "graph/src/merged.h"
#include "graph/src/roles.h"
#include "projection-text/src/lib.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"

namespace tarv_engine::surface {

using tarv_graph::merged::MergedGraph;
namespace traversal = tarv_activation::traversal;
namespace blast = tarv_graph::blast;
namespace roles = tarv_graph::roles;
namespace activation = tarv_activation;
namespace projection = tarv_projection_text;
namespace layout = tarv_store::layout;
// The flow analyses.
namespace trace = tarv_engine::trace;
namespace feature_flows = tarv_engine::feature_flows;
namespace duplicate_flows = tarv_engine::duplicate_flows;
namespace pages = tarv_engine::pages;

}  // namespace tarv_engine::surface
