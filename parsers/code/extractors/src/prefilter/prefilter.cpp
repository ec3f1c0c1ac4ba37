#include "parsers/code/extractors/src/prefilter/prefilter.h"

#include <array>
#include <span>

#include "parsers/code/extractors/src/cron/cron.h"
#include "parsers/code/extractors/src/grpc/scan.h"
#include "parsers/code/extractors/src/trpc/trpc.h"

namespace tarv_code_extractors::prefilter {

namespace {

using tarv_core::needles::NeedleGroup;
using tarv_core::needles::NeedleSet;

struct Table {
  NeedleSet set;
  std::array<NeedleGroup, static_cast<size_t>(Family::kCount)> groups{};

  Table() {
    auto add = [&](Family f, std::span<const std::string_view> needles) {
      groups[static_cast<size_t>(f)] = set.add_group(needles);
    };
    add(Family::GrpcContext, grpc::kGrpcContextNeedles);
    add(Family::GrpcServerHint, grpc::kGrpcServerHintNeedles);
    add(Family::Connect, grpc::kConnectNeedles);
    add(Family::Twirp, grpc::kTwirpNeedles);
    add(Family::GrpcClientSuffix, grpc::kClientSuffixNeedles);
    add(Family::TrpcRouter, trpc::kRouterMarkers);
    add(Family::TrpcCall, trpc::kCallMarkers);
    add(Family::TrpcLink, trpc::kLinkCalls);
    add(Family::Cron, cron::kCronNeedles);
    set.compile();
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

bool FileNeedles::has(Family f) const {
  return NeedleSet::any(hits_, table().groups[static_cast<size_t>(f)]);
}

FileNeedles scan(std::string_view text) { return FileNeedles(table().set.scan(text)); }

}  // namespace tarv_code_extractors::prefilter
