#pragma once
// In-process event buses found by scanning a source file's text: where code
// publishes an event ("event_emit:<name>", EVENT_EMITTER) and where it
// subscribes to one ("event_handle:<name>", EVENT_HANDLER). Covers emitter
// objects (Node events and its cousins, EventTarget, pyee), publish and
// subscribe buses, Subject.next, NestJS microservice patterns, EventBridge
// putEvents, and typed events named by their class. The event bus resolver
// pairs emitters with handlers by name later.
//
// The verbs are short, common method names, so each hit passes a receiver
// gate first, and each verb yields at most one node per file and call.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::eventbus {

struct EventNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  tarv_code_domain::CodeNav nav;
};

enum class VerbGate : uint8_t { Open, Bus, EmitterReceiver };

struct EventVerb {
  std::string_view needle;
  bool detail_type = false;
  bool broker_sensitive = false;
  VerbGate gate = VerbGate::Open;
};

using TypedSites = std::vector<std::pair<std::string, size_t>>;

struct EventMode {
  std::string_view role;      // "emitter" / "handler"
  std::string_view role_tag;  // "event_emitter" / "event_handler"
  std::string_view id_prefix;
  TypedSites (*typed)(std::string_view text);
  std::span<const EventVerb> verbs;
  tarv_core::NodeKindId kind;
};
const EventMode& emitter_mode();
const EventMode& handler_mode();

using ConstResolver = std::function<std::optional<std::string>(std::string_view)>;
struct FoldCounters {
  uint64_t folded = 0;
  uint64_t unresolved = 0;
};

EventNodes extract_event_emitter_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                       tarv_core::RepoId repo);
EventNodes extract_event_handler_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                       tarv_core::RepoId repo);
EventNodes emit_event_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                            tarv_core::RepoId repo, const EventMode& mode, const ConstResolver* resolver,
                            FoldCounters& counters);

// EVENT_HANDLER named "event_handle:..." or EVENT_EMITTER named "event_emit:...".
bool is_event_site(tarv_core::NodeKindId kind, std::string_view qname);

// TARV_EVENT_DEBUG, read once.
bool event_debug();

// ---- Typed events (class names) ---------------------------------------------

TypedSites typed_emitters(std::string_view text);
// The needles the two finders search for (for the per-file pre-filter).
std::span<const std::string_view> typed_emitter_needles();
std::span<const std::string_view> typed_handler_needles();
TypedSites typed_handlers(std::string_view text);
std::optional<std::string> extract_type_token(std::string_view text, std::optional<char> stop);
std::optional<std::string> extract_listener_param_type(std::string_view text);

// ---- Names -----------------------------------------------------------------

bool is_event_name(std::string_view text);
struct LiteralRead {
  enum class Kind : uint8_t { Literal, Bad, None };
  Kind kind = Kind::None;
  std::string text;
};
LiteralRead literal_after(std::string_view text, size_t pos);
// The constant reference right after a needle (USER_CREATED, Events.X,
// Topics::X), as written; nothing when refused.
std::optional<std::string_view> constant_reference(std::string_view text, size_t pos);
// The "DetailType" value of an EventBridge putEvents call.
LiteralRead detail_type_after(std::string_view text, size_t pos);

// ---- Constant-folded re-extraction ----------------------------------------

struct EventFold {
  EventNodes emitters;
  EventNodes handlers;
  std::string path;
  uint64_t folded = 0;
  uint64_t unresolved = 0;
};
EventFold extract_event_nodes_with_consts(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                          tarv_core::RepoId repo, const ConstResolver* resolver);
void replace_event_nodes(tarv_code_domain::FileParse& record, tarv_core::NodeId module, std::string_view language,
                         EventFold fold);

}  // namespace tarv_code_extractors::eventbus
