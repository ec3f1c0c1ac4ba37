// The layout of a snapshot's blocks: which blocks a graph's tables and
// lists are cut into, and each block's share of the work of making it.
#include <algorithm>

#include "engine/src/pipeline/steps/build_snapshot_codec.h"

namespace tarv_engine::build::snapshot::detail {

size_t text_slices(const Shape& s) {
  return std::clamp<size_t>(static_cast<size_t>(s.nodes / kTextSliceEntries), 1, kMaxTextSlices);
}
size_t table_parts(const Shape& s) { return 2 * text_slices(s) + 4; }
TablePart table_part(const Shape& s, size_t part) {
  const size_t n = text_slices(s);
  if (part < 2 * n) return {part < n ? TablePart::Names : TablePart::Qnames, part % n, n};
  return {static_cast<TablePart::Kind>(TablePart::Kinds + (part - 2 * n)), 0, 1};
}

std::vector<Job> jobs_of(const std::vector<Shape>& shapes) {
  std::vector<Job> jobs;
  for (size_t g = 0; g < shapes.size(); ++g) {
    jobs.push_back({Job::Ids, g, 0});
    for (size_t t = 0; t < table_parts(shapes[g]); ++t) jobs.push_back({Job::Tables, g, t});
    for (size_t p = 0; p < shapes[g].pieces; ++p) jobs.push_back({Job::Piece, g, p});
  }
  jobs.push_back({Job::Cross, 0, 0});
  return jobs;
}
std::vector<uint64_t> job_costs(const std::vector<Job>& jobs, const std::vector<Shape>& shapes, uint64_t cross) {
  std::vector<uint64_t> costs;
  costs.reserve(jobs.size());
  for (const Job& job : jobs) {
    if (job.kind == Job::Cross) {
      costs.push_back(cross);
      continue;
    }
    const Shape& s = shapes[job.graph];
    if (job.kind == Job::Ids) {
      costs.push_back(s.nodes / 8);
      continue;
    }
    if (job.kind == Job::Tables) {
      const TablePart part = table_part(s, job.piece);
      costs.push_back(part.texts() ? s.nodes * 4 / part.slices : s.nodes * 2);
      continue;
    }
    costs.push_back(slice(s.nodes, job.piece, s.pieces).size() + slice(s.edges, job.piece, s.pieces).size() +
                    slice(s.calls, job.piece, s.pieces).size() + slice(s.refs, job.piece, s.pieces).size());
  }
  return costs;
}

}  // namespace tarv_engine::build::snapshot::detail
