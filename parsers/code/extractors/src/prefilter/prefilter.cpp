#include "parsers/code/extractors/src/prefilter/prefilter.h"

#include <array>
#include <span>

#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/data_sources/data_sources.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/config/config.h"
#include "parsers/code/extractors/src/grpc/scan.h"
#include "parsers/code/extractors/src/secrets_flags/secrets_flags.h"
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
    add(Family::GraphqlResolver, graphql::kResolverNeedles);
    add(Family::GraphqlOperation, graphql::kOperationNeedles);
    add(Family::GraphqlClientHost, graphql::kClientHostNeedles);
    add(Family::DataSource, data_sources::library_needles());
    add(Family::DataCollection, data_entities::kCollectionNeedles);
    add(Family::DataDeclared, data_entities::kDeclarationNeedles);
    add(Family::ConfigRead, config::read_needles());
    add(Family::Secret, secrets_flags::secret_needles());
    add(Family::Flag, secrets_flags::flag_needles());
    add(Family::CliDecl, cli::decl_needles());
    add(Family::CliInvocation, cli::invocation_needles());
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
