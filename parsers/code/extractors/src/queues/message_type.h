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

// The generic messaging types of a whole file, scanned when a site first
// needs them and then shared by every topic of the file: one scan per
// topic would make a file of many topics quadratic.
class FileTypes {
 public:
  explicit FileTypes(std::string_view text) : text_(text) {}
  // The candidate nearest to `target`, the earlier one on a tie.
  const TypeCandidate* nearest(size_t target);

 private:
  std::string_view text_;
  std::optional<std::vector<TypeCandidate>> by_offset_;
};

std::optional<MessageType> message_type_at(std::string_view text, std::span<const size_t> offsets);
std::optional<MessageType> message_type_at(std::string_view text, std::span<const size_t> offsets, FileTypes& file);
std::vector<TypeCandidate> scan_generic(std::string_view text);
std::optional<std::string> simple_type(std::string_view text);
const TypeCandidate* nearest(std::span<const TypeCandidate> candidates, size_t target);

}  // namespace tarv_code_extractors::queues
