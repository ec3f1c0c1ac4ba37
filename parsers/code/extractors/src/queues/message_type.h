#pragma once
// The message type that travels over a queue topic, when the code around a
// site shows it: the last type argument of a generic messaging type
// (ConsumerRecord<String, OrderCreated>) or a Go composite literal of a
// message struct (&events.OrderCreated{...}); failing both near every site,
// a generic messaging type anywhere in the file.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_code_extractors::queues {

struct MessageType {
  std::string type;    // simple name
  std::string raw;     // as written
  std::string form;    // "generic" or "struct_literal"
  std::string window;  // "near" or "file"
  friend bool operator==(const MessageType&, const MessageType&) = default;
};

struct TypeCandidate {
  size_t offset = 0;
  std::string raw;
  std::string type;
};

std::optional<MessageType> message_type_at(std::string_view text, std::span<const size_t> offsets);
std::vector<TypeCandidate> scan_generic(std::string_view text);
std::optional<std::string> simple_type(std::string_view text);
const TypeCandidate* nearest(std::span<const TypeCandidate> candidates, size_t target);

}  // namespace tarv_code_extractors::queues
