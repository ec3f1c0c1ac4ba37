#pragma once
// JVM naming shared by the Java and Kotlin parsers: data-entity qnames of
// Spring Data repositories and the type lists that dependency injection
// never wires. Exact, case-sensitive lookups.
#include <optional>
#include <string>
#include <string_view>

namespace tarv_code_domain::jvm {

// "data_entity:<flavor>:<name>".
std::string data_entity_qname(std::string_view flavor, std::string_view name);

// "sql" or "nosql" for a Spring Data repository base interface.
std::optional<std::string_view> repository_flavor(std::string_view base);

// Kotlin value and collection types: never receivers worth recording.
bool is_kotlin_value_type(std::string_view name);
// Boxed, text and number types: never injectable dependencies.
bool is_non_injectable_type(std::string_view name);

}  // namespace tarv_code_domain::jvm
