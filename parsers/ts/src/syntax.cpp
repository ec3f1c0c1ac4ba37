#include "parsers/ts/src/syntax.h"

// The parse budget.
#include <chrono>

namespace tarv_ts {

namespace {

thread_local ParseBudget* tl_budget = nullptr;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* read_string(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  auto* text = static_cast<const std::string_view*>(payload);
  if (byte >= text->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(text->size() - byte);
  return text->data() + byte;
}

}  // namespace

ParseBudget::ParseBudget(uint64_t ms) {
  if (ms == 0) return;
  deadline_ns_ = now_ns() + static_cast<int64_t>(ms) * 1000000;
  saved_ = tl_budget;
  tl_budget = this;
}

ParseBudget::~ParseBudget() {
  if (deadline_ns_ != 0) tl_budget = saved_;
}

bool ParseBudget::active() { return tl_budget != nullptr; }

bool ParseBudget::expired(TSParseState*) {
  ParseBudget* b = tl_budget;
  if (!b || now_ns() < b->deadline_ns_) return false;
  b->cancelled_ = true;
  return true;
}

TSTree* Parser::parse_budgeted(std::string_view source) {
  TSInput input{&source, &read_string, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{nullptr, &ParseBudget::expired};
  TSTree* t = ts_parser_parse_with_options(p_, nullptr, input, options);
  // A cancelled parse would otherwise be resumed by this parser's next call.
  if (!t) ts_parser_reset(p_);
  return t;
}

}  // namespace tarv_ts
