#pragma once
// Which function handles a queue consumer's messages. While the emitter
// scans a consumer call whose needle has a handler slot, it reads the
// handler as written (a function name, a method reference, or the function
// an inline lambda calls); once the file's symbols are anchored, the
// binding ties each handler to a method of the enclosing class at once, or
// leaves a reference that the repository build resolves by name.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::queues {

// Where a consumer call passes its handler.
struct HandlerSlot {
  enum class Kind : uint8_t { Positional, KeyOrIndex, RunCall };
  Kind kind = Kind::Positional;
  uint32_t index = 0;
  std::span<const std::string_view> keys;
};

// The slot of a consumer needle, by exact needle text.
std::optional<HandlerSlot> slot_for(std::string_view needle);

struct HandlerExpr {
  enum class Kind : uint8_t { Plain, Member, SelfMember };
  Kind kind = Kind::Plain;
  std::string receiver;  // Member only
  std::string name;
  friend bool operator==(const HandlerExpr&, const HandlerExpr&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const HandlerExpr& e) {
    return H::combine(std::move(h), static_cast<uint8_t>(e.kind), e.receiver, e.name);
  }
};

struct ConsumerCallback {
  HandlerExpr handler;
  tarv_core::NodeId consumer;
  uint32_t line = 0;
  bool inline_fn = false;  // found inside an inline lambda or function
};

struct FoundHandler {
  uint32_t line = 0;
  HandlerExpr handler;
  bool inline_fn = false;
};

// The handlers a consumer call at `offset` passes through `slot`.
std::vector<FoundHandler> handlers_at(std::string_view text, size_t offset, std::string_view needle,
                                      const HandlerSlot& slot);

// The per-file callback list with the needle row of each callback.
struct CallbackList {
  std::vector<ConsumerCallback> callbacks;
  std::vector<size_t> rows;
  absl::flat_hash_set<std::pair<tarv_core::NodeId, HandlerExpr>> seen;
};
void push_row_callbacks(CallbackList& list, tarv_core::NodeId consumer, std::vector<FoundHandler> found, size_t row);

struct CallbackStats {
  uint64_t consumers = 0;
  uint64_t direct = 0;
  uint64_t refs = 0;
  uint64_t inline_fn = 0;
  uint64_t unbound = 0;

  // "[queue-callbacks] ..." or nothing when no consumer had a callback.
  std::optional<std::string> marker(std::string_view path) const;
};

// HANDLED_BY edges to methods of the enclosing class, unresolved references
// for everything else.
CallbackStats bind_consumer_callbacks(tarv_code_domain::FileParse& record, tarv_core::NodeId module,
                                      std::span<const ConsumerCallback> callbacks);

// Internal steps, exposed for their tests.
std::optional<HandlerExpr> reference(std::string_view text);
std::optional<std::pair<HandlerExpr, bool>> handler_expr(std::string_view arg);
std::vector<std::string_view> call_args(std::string_view region);

}  // namespace tarv_code_extractors::queues
