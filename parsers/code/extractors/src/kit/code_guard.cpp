#include "parsers/code/extractors/src/kit/code_guard.h"

#include <fmt/format.h>

#include "core/src/ascii.h"
#include "core/src/diag.h"

namespace tarv_code_extractors::code_guard {

namespace {

bool is_prefix_letter(char c) {
  switch (c) {
    case 'b': case 'B': case 'r': case 'R': case 'u': case 'U': case 'f': case 'F': return true;
    default: return false;
  }
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool CodeGuard::is_code(uint64_t offset) const {
  const cli::CodeMap::Range* r = map_.range_at(offset);
  if (!r) return true;
  if (language_ != "python") return false;
  const uint64_t s = r->first;
  if (s >= text_.size() || (text_[s] != '\'' && text_[s] != '"') || s == 0) return false;
  if (!is_prefix_letter(text_[s - 1])) return false;
  uint64_t prefix_start = s - 1;
  if (s - 1 > 0 && is_prefix_letter(text_[s - 2])) prefix_start = s - 2;
  bool has_f = false;
  for (uint64_t i = prefix_start; i < s; ++i) has_f |= text_[i] == 'f' || text_[i] == 'F';
  if (!has_f) return false;
  if (prefix_start == 0) return true;
  return !is_name_byte(text_[prefix_start - 1]);
}

bool CodeGuard::opens_literal(uint64_t offset) const {
  const cli::CodeMap::Range* r = map_.range_at(offset);
  return r && r->first == offset;
}

void LazyGuard::build() {
  std::string_view name = path_;
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  state_ = State::NoGuard;
  if (dot == std::string_view::npos) return;
  std::string_view ext = name.substr(dot + 1);
  if (tarv_core::ascii::iequals(ext, "rs")) {
    guard_.emplace(cli::CodeMap::new_(text_), text_, "rust");
    state_ = State::Built;
  } else if (tarv_core::ascii::iequals(ext, "py") || tarv_core::ascii::iequals(ext, "pyi") ||
             tarv_core::ascii::iequals(ext, "pyw")) {
    guard_.emplace(cli::CodeMap::script(text_, 0), text_, "python");
    state_ = State::Built;
  }
}

bool LazyGuard::check(uint64_t offset, Predicate predicate) {
  if (state_ == State::NotBuilt) build();
  if (state_ == State::NoGuard) return true;
  bool ok = predicate == Predicate::IsCode ? guard_->is_code(offset) : guard_->opens_literal(offset);
  if (!ok) ++dropped_;
  return ok;
}

std::string_view LazyGuard::language() const { return guard_ ? guard_->language() : std::string_view(); }

std::optional<std::string> LazyGuard::report_line(std::string_view extractor) const {
  if (dropped_ == 0) return std::nullopt;
  return fmt::format("[code-guard] {} lang={} dropped={} path={}", extractor, language(), dropped_, path_);
}

void LazyGuard::report(std::string_view extractor) const {
  if (auto line = report_line(extractor)) tarv_core::diag::line(*line);
}

}  // namespace tarv_code_extractors::code_guard
