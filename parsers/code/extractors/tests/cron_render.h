#pragma once
// Scheduled jobs rendered one per line, so a scan's answer compares as text:
// "schedule|handler|framework" and, with a handler reference,
// "|Bare(name)@line" or "|Attr(base.name)@line".
#include <string>
#include <vector>

#include "parsers/code/extractors/src/cron/cron.h"

namespace tarv_code_extractors::cron::testing {

inline std::string render(const CronJob& j) {
  std::string out = j.schedule + "|" + j.handler + "|" + j.framework;
  if (!j.handler_ref) return out;
  const auto& q = j.handler_ref->qualifier.v;
  if (const auto* b = std::get_if<tarv_code_domain::CallQualifier::Bare>(&q))
    out += "|Bare(" + b->name + ")";
  else if (const auto* a = std::get_if<tarv_code_domain::CallQualifier::Attribute>(&q))
    out += "|Attr(" + a->base + "." + a->name + ")";
  else
    out += "|other";
  return out + "@" + std::to_string(j.handler_ref->line);
}

inline std::vector<std::string> render(const std::vector<CronJob>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(render(j));
  return out;
}

}  // namespace tarv_code_extractors::cron::testing
