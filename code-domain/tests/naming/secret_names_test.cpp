#include "code-domain/src/naming/secret_names.h"

#include <gtest/gtest.h>

namespace naming_secret_names_test {

namespace {

TEST(SecretNames, FragmentsAnywhereAnyCase) {
  struct Case {
    std::string_view name;
    bool secret;
  } cases[] = {
      {"STRIPE_SECRET_KEY", true}, {"APIToken", true},      {"apiKey", true},      {"api_key", true},
      {"dbPassword", true},        {"PASSWD", true},        {"privateKey", true}, {"PRIVATE_KEY", true},
      {"awsAccessKey", true},     {"AWS_ACCESS_KEY", true}, {"sessionKey", true}, {"session_key", true},
      {"credentials", true},       {"PASSWORD_SALT", true}, {"signingKey", true},  {"tokenizer", true},
      {"API_BASE", false},         {"Version", false},      {"", false},           {"s\u00e9cret", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tarv_code_domain::is_secret_name(c.name), c.secret) << c.name;
}

TEST(SecretNames, QueryNamesAddSignatures) {
  for (std::string_view n : {"sig", "SIG", "X-Amz-Signature", "x-goog-signature", "signature", "api_key", "key", "Key"})
    EXPECT_TRUE(tarv_code_domain::is_secret_query_name(n)) << n;
  for (std::string_view n : {"sign", "signatures", "design", "sigma", "page", "keys", "monkey"})
    EXPECT_FALSE(tarv_code_domain::is_secret_query_name(n)) << n;
  EXPECT_FALSE(tarv_code_domain::is_secret_name("sig"));
  EXPECT_FALSE(tarv_code_domain::is_secret_name("key"));
}

}  // namespace

}  // namespace naming_secret_names_test
