#pragma once
// Whether one hit of a short event verb ("publish(", ".on(", ".emit(") is an
// in-process event site. The publish/subscribe gate accepts a bus-like
// receiver or a file that names a bus library, and rejects method
// declarations; the emitter gate accepts only bus-like receivers, emitter
// instances, `this` in an emitter subclass, and NestJS microservice clients.
// File-level facts are computed at most once per scan, on first need.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::eventbus {

enum class Tri : uint8_t { Unset, No, Yes };

struct VerbCtx {
  std::optional<std::string> lowered;
  std::optional<std::vector<std::pair<std::string, bool>>> instances;
  Tri bus_library = Tri::Unset;
  Tri broker_seen = Tri::Unset;
  Tri emitter_import = Tri::Unset;
  Tri emitter_subclass = Tri::Unset;
  Tri nest_microservices = Tri::Unset;

  const std::string& lower(std::string_view text);
  bool has_bus_library(std::string_view text);
  bool has_broker(std::string_view text);
  bool emitter_lib(std::string_view text);
  bool subclass(std::string_view text);
  bool microservices(std::string_view text);
  const std::vector<std::pair<std::string, bool>>& emitter_instances(std::string_view text);
};

enum class Reject : uint8_t { Decl, NoBus, TypeSite };

struct GateResult {
  std::optional<std::string_view> accept;  // the reason word
  Reject reject = Reject::NoBus;
};

GateResult bus_gate(VerbCtx& ctx, std::string_view text, size_t hit, std::string_view needle);
GateResult receiver_gate(VerbCtx& ctx, std::string_view text, size_t hit, std::string_view needle);

bool is_bus_receiver(std::string_view receiver, bool call);
bool import_position(std::string_view text, size_t quote);
bool is_declaration(std::string_view text, size_t ident_start, size_t needle_end);

}  // namespace tarv_code_extractors::eventbus
