#include "code-domain/src/naming/infra.h"

#include <array>

#include "core/src/ascii.h"

namespace tarv_code_domain::infra {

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
    if (tarv_core::ascii::iequals(r.type, resource_type)) return r.kind;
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
