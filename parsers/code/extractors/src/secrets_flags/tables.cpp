// The call forms of the secret managers and flag SDKs.
#include <array>

#include "parsers/code/extractors/src/secrets_flags/secrets_flags.h"

namespace tarv_code_extractors::secrets_flags {

namespace {

using Tag = ArgRule::Tag;

constexpr std::string_view kVaultHints[] = {"hvac", "vault"};
constexpr std::string_view kAwsHints[] = {"secretsmanager", "secrets-manager"};
constexpr std::string_view kGcpHints[] = {"secretmanager"};
constexpr std::string_view kAzureHints[] = {"keyvault"};

constexpr std::string_view kPath[] = {"path"};
constexpr std::string_view kSecretId[] = {"SecretId"};
constexpr std::string_view kName[] = {"name"};
constexpr std::string_view kNameUpper[] = {"Name"};
constexpr std::string_view kMountPoint[] = {"mount_point"};
constexpr std::string_view kMountPointCamel[] = {"mountPoint"};

constexpr ArgRule pos(size_t i) { return {Tag::Positional, i, {}, {}}; }
constexpr ArgRule named(std::span<const std::string_view> n) { return {Tag::Named, 0, n, {}}; }
constexpr ArgRule named_or_first(std::span<const std::string_view> n) { return {Tag::NamedOrFirst, 0, n, {}}; }
constexpr ArgRule chained(size_t i, std::string_view then) { return {Tag::Chained, i, {}, then}; }

const std::array<CallForm, 23> kSecrets{{
    {".read(", "vault", kVaultHints, pos(0), {}, &vault_path},
    {".Logical().Read(", "vault", kVaultHints, pos(0), {}, &vault_path},
    {".Logical().ReadWithContext(", "vault", kVaultHints, pos(1), {}, &vault_path},
    {".read_secret_version(", "vault", kVaultHints, named_or_first(kPath), kMountPoint, &plain},
    {".read_secret(", "vault", kVaultHints, named_or_first(kPath), kMountPoint, &plain},
    {".ReadSecretAsync(", "vault", kVaultHints, named_or_first(kPath), kMountPointCamel, &plain},
    {".KVv2(", "vault", kVaultHints, chained(1, ".Get("), {}, &plain},
    {".KVv1(", "vault", kVaultHints, chained(1, ".Get("), {}, &plain},
    {".kv(", "vault", kVaultHints, chained(0, ".read("), {}, &plain},
    {".get_secret_value(", "aws_sm", kAwsHints, named(kSecretId), {}, &aws_ref},
    {".getSecretValue(", "aws_sm", kAwsHints, named(kSecretId), {}, &aws_ref},
    {"GetSecretValueCommand(", "aws_sm", kAwsHints, named(kSecretId), {}, &aws_ref},
    {"GetSecretValueInput", "aws_sm", kAwsHints, named(kSecretId), {}, &aws_ref},
    {"GetSecretValueRequest", "aws_sm", kAwsHints, named(kSecretId), {}, &aws_ref},
    {".secretId(", "aws_sm", kAwsHints, pos(0), {}, &aws_ref},
    {".withSecretId(", "aws_sm", kAwsHints, pos(0), {}, &aws_ref},
    {".access_secret_version(", "gcp_sm", kGcpHints, named_or_first(kName), {}, &gcp_ref},
    {".accessSecretVersion(", "gcp_sm", kGcpHints, named_or_first(kName), {}, &gcp_ref},
    {"AccessSecretVersionRequest", "gcp_sm", kGcpHints, named(kNameUpper), {}, &gcp_ref},
    {".get_secret(", "azure_kv", kAzureHints, named_or_first(kName), {}, &plain},
    {".getSecret(", "azure_kv", kAzureHints, pos(0), {}, &plain},
    {".GetSecret(", "azure_kv", kAzureHints, named_or_first(kName), {}, &plain},
    {".GetSecretAsync(", "azure_kv", kAzureHints, named_or_first(kName), {}, &plain},
}};

constexpr std::string_view kLdHints[] = {"launchdarkly", "ldclient"};
constexpr std::string_view kOfHints[] = {"openfeature"};
constexpr std::string_view kUnleashHints[] = {"unleash"};
constexpr std::string_view kFlagsmithHints[] = {"flagsmith"};
constexpr std::string_view kSplitHints[] = {"splitio", "io.split"};

constexpr ArgRule kSecondOrFirst{Tag::SecondOrFirst, 0, {}, {}};

struct FlagGroup {
  std::string_view provider;
  std::span<const std::string_view> hints;
  ArgRule rule;
  std::initializer_list<std::string_view> needles;
};

std::vector<CallForm> build_flags() {
  static const FlagGroup kGroups[] = {
      {"launchdarkly", kLdHints, pos(0),
       {".variation(", "Variation(", ".variation_detail(", ".variationDetail(", "VariationDetail("}},
      {"openfeature", kOfHints, pos(0),
       {".getBooleanValue(", ".getStringValue(", ".getNumberValue(", ".getIntegerValue(", ".getDoubleValue(",
        ".getObjectValue(", ".getBooleanDetails(", ".get_boolean_value(", ".get_string_value(",
        ".get_integer_value(", ".get_float_value(", ".get_object_value(", ".GetBooleanValue(",
        ".GetBooleanValueAsync(", ".GetStringValueAsync(", ".GetIntegerValueAsync(", ".GetDoubleValueAsync("}},
      {"openfeature", kOfHints, pos(1),
       {".BooleanValue(", ".StringValue(", ".IntValue(", ".FloatValue(", ".ObjectValue("}},
      {"unleash", kUnleashHints, pos(0),
       {".isEnabled(", ".is_enabled(", ".IsEnabled(", ".is_enabled?(", ".getVariant(", ".get_variant(",
        ".GetVariant("}},
      {"flagsmith", kFlagsmithHints, pos(0),
       {".hasFeature(", ".has_feature(", ".is_feature_enabled(", ".isFeatureEnabled(", ".IsFeatureEnabled(",
        ".getValue(", ".get_feature_value(", ".getFeatureValue(", ".GetFeatureValue("}},
      {"split", kSplitHints, kSecondOrFirst,
       {".getTreatment(", ".get_treatment(", ".getTreatmentWithConfig(", ".get_treatment_with_config(",
        ".Treatment("}},
  };
  std::vector<CallForm> out;
  for (const FlagGroup& g : kGroups)
    for (std::string_view n : g.needles) out.push_back({n, g.provider, g.hints, g.rule, {}, &plain});
  return out;
}

std::vector<std::string_view> needles_of(std::span<const CallForm> table) {
  std::vector<std::string_view> out;
  for (const CallForm& f : table) out.push_back(f.needle);
  return out;
}

}  // namespace

std::span<const CallForm> secret_table() { return kSecrets; }

std::span<const CallForm> flag_table() {
  static const std::vector<CallForm> kFlags = build_flags();
  return kFlags;
}

std::vector<std::string_view> secret_needles() { return needles_of(secret_table()); }
std::vector<std::string_view> flag_needles() { return needles_of(flag_table()); }

}  // namespace tarv_code_extractors::secrets_flags
