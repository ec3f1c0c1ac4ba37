#pragma once
// The messaging extractors in a build: queue consumers and producers,
// WebSocket handlers and clients, event emitters and handlers on every
// parsed source file, the binding of queue consumers to their handlers once
// the file's sites are anchored, and the refolders that extract queue and
// event sites again once the repository's constants are known.
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "engine/src/pipeline/grafts/const_fold.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/prefilter/prefilter.h"
#include "parsers/code/extractors/src/queues/handlers.h"

namespace tarv_engine::build::messaging {

// Appends the file's queue, WebSocket and event nodes (in that order) to the
// record, their sites to `anchors`; returns the queue consumer callbacks.
std::vector<tarv_code_extractors::queues::ConsumerCallback> apply_extractors(
    tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path, tarv_core::NodeId module,
    tarv_core::RepoId repo, const tarv_code_extractors::prefilter::FileNeedles& needles,
    std::vector<tarv_code_extractors::anchor::Anchor>& anchors);

// Binds the callbacks after anchoring and prints the file's callback line.
void bind_callbacks(tarv_code_domain::FileParse& parse, std::string_view path, tarv_core::NodeId module,
                    const std::vector<tarv_code_extractors::queues::ConsumerCallback>& callbacks);

// The queue and event refolders of the post-cache grafts.
grafts::Refolders refolders();

}  // namespace tarv_engine::build::messaging
