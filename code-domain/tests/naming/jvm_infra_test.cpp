// Shared JVM, infrastructure and injection-counter naming.
#include <gtest/gtest.h>

#include "code-domain/src/di_stats.h"
#include "code-domain/src/naming/infra.h"
#include "code-domain/src/naming/jvm.h"

namespace naming_jvm_infra_test {

namespace cd = tarv_code_domain;

namespace {

TEST(JvmNaming, TablesAreExactAndCaseSensitive) {
  using V = std::optional<std::string_view>;
  EXPECT_EQ(cd::jvm::repository_flavor("MongoRepository"), V("nosql"));
  EXPECT_EQ(cd::jvm::repository_flavor("CoroutineSortingRepository"), V("sql"));
  EXPECT_EQ(cd::jvm::repository_flavor("jpaRepository"), std::nullopt);
  EXPECT_EQ(cd::jvm::repository_flavor("ElasticsearchRepository"), std::nullopt);

  EXPECT_TRUE(cd::jvm::is_kotlin_value_type("Int"));
  EXPECT_FALSE(cd::jvm::is_non_injectable_type("Int"));
  EXPECT_FALSE(cd::jvm::is_kotlin_value_type("Integer"));
  EXPECT_TRUE(cd::jvm::is_non_injectable_type("Integer"));
  EXPECT_TRUE(cd::jvm::is_kotlin_value_type("Boolean"));
  EXPECT_TRUE(cd::jvm::is_non_injectable_type("Boolean"));
  EXPECT_FALSE(cd::jvm::is_non_injectable_type("string"));

  EXPECT_EQ(cd::jvm::data_entity_qname("sql", "orders"), "data_entity:sql:orders");
}

TEST(InfraNaming, CanonicalKindsIgnoreAsciiCase) {
  EXPECT_EQ(cd::infra::canonical_kind("AWS_LAMBDA_FUNCTION"), "service");
  EXPECT_EQ(cd::infra::canonical_kind("kubernetes_cron_job_v1"), "cronjob");
  EXPECT_EQ(cd::infra::canonical_kind("Aws_Lb"), "ingress");
  EXPECT_EQ(cd::infra::canonical_kind("aws_s3_bucket"), "aws_s3_bucket");
  EXPECT_EQ(cd::infra::qname("service", "api"), "infra:service:api");
}

TEST(DiStats, CountsTakeAndMarker) {
  using cd::di_stats::DiShape;
  cd::di_stats::reset();
  cd::di_stats::add(DiShape::TsCtor);
  cd::di_stats::add(DiShape::KotlinField);
  cd::di_stats::add(DiShape::KotlinField);
  EXPECT_EQ(cd::di_stats::shape_name(DiShape::GoProvider), "go-provider");
  auto counts = cd::di_stats::take();
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(counts[15], 2u);
  EXPECT_EQ(cd::di_stats::marker_line(counts, "repo-a"),
            "[di] injects refs: 3 (shapes: ts-ctor=1 kotlin-field=2) repo=repo-a");
  for (const auto& c : cd::di_stats::COUNTS) EXPECT_EQ(c.load(), 0u);
}

}  // namespace

}  // namespace naming_jvm_infra_test
