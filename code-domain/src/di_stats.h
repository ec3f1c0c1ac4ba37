#pragma once
// Process-wide counters of dependency-injection references, one per shape.
// Parsers on any worker thread add to them; the build reports and clears
// them once per repository. They are the only state parses share, so each
// update is a single atomic add.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarv_code_domain::di_stats {

enum class DiShape : uint8_t {
  TsCtor,
  TsInjectFn,
  TsNestCtor,
  JavaCtor,
  JavaField,
  JavaLombok,
  JavaJsr330,
  CsharpCtor,
  CsharpPrimaryCtor,
  CsharpFromservices,
  PyFastapiDepends,
  PhpCtor,
  GoProvider,
  ScalaCtor,
  KotlinCtor,
  KotlinField,
};

inline constexpr size_t kShapes = 16;

inline constexpr std::array<std::string_view, kShapes> kShapeNames{
    "ts-ctor",     "ts-inject-fn",        "ts-nest-ctor",       "java-ctor",          "java-field",       "java-lombok",
    "java-jsr330", "csharp-ctor",         "csharp-primary-ctor", "csharp-fromservices", "py-fastapi-depends", "php-ctor",
    "go-provider", "scala-ctor",          "kotlin-ctor",        "kotlin-field"};

inline std::array<std::atomic<uint64_t>, kShapes> COUNTS{};

inline std::string_view shape_name(DiShape s) { return kShapeNames[static_cast<size_t>(s)]; }

// One injection reference of shape `s`.
inline void add(DiShape s) { COUNTS[static_cast<size_t>(s)].fetch_add(1); }

// Clears every counter.
void reset();

// Reads and clears every counter.
std::array<uint64_t, kShapes> take();

// The report line for the counters `counts`:
// "[di] injects refs: <total> (shapes: <name>=<n> ...) repo=<label>", with
// only the non-zero shapes listed.
std::string marker_line(const std::array<uint64_t, kShapes>& counts, std::string_view repo);

// Takes the counters and prints their line on stderr when any is non-zero.
void flush_marker(std::string_view repo);

}  // namespace tarv_code_domain::di_stats
