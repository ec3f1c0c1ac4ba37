#include "code-domain/src/infra.h"

#include <array>

namespace tarv_code_domain::infra {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view canonical_kind(std::string_view resource_type) {
  struct Row {
    std::string_view type;
    std::string_view kind;
  };
  static constexpr std::array<Row, 20> kRows{{
      {"aws_ecs_service", "service"},
      {"aws_apprunner_service", "service"},
      {"google_cloud_run_service", "service"},
      {"azurerm_container_group", "service"},
      {"aws_lambda_function", "service"},
      {"google_cloudfunctions_function", "service"},
      {"azurerm_function_app", "service"},
      {"aws_ecr_repository", "image"},
      {"google_artifact_registry_repository", "image"},
      {"docker_image", "image"},
      {"kubernetes_deployment", "deployment"},
      {"kubernetes_service", "service"},
      {"kubernetes_cron_job", "cronjob"},
      {"kubernetes_cron_job_v1", "cronjob"},
      {"kubernetes_config_map", "configmap"},
      {"kubernetes_secret", "secret"},
      {"aws_secretsmanager_secret", "secret"},
      {"kubernetes_ingress", "ingress"},
      {"kubernetes_ingress_v1", "ingress"},
      {"aws_lb", "ingress"},
  }};
  for (const auto& r : kRows)
    if (ascii_iequal(r.type, resource_type)) return r.kind;
  return resource_type;
}

std::string qname(std::string_view kind, std::string_view name) {
  std::string out = "infra:";
  out += kind;
  out += ':';
  out += name;
  return out;
}

}  // namespace tarv_code_domain::infra
