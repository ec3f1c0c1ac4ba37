#include "core/src/cell.h"

#include <algorithm>
#include <charconv>

namespace tarv_core {

namespace {

// Decimal digits of `v`.
uint32_t spelt_digits(uint32_t v) {
  uint32_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

void append_spelt_number(std::string& out, uint32_t v) {
  char buf[10];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The bytes of a payload that is not spelt, or of a spelt one spelt into a
// buffer of this thread's: comparisons of two payloads use one each.
std::string_view spelt_or_view(const CellPayload& p, std::string& scratch) { return p.view_in(scratch); }

thread_local std::string t_spelt_left;
thread_local std::string t_spelt_right;

}  // namespace

CellPayload CellPayload::spelt_owned(PayloadKind k, const std::string* tmpl, std::initializer_list<Hole> holes) {
  if (!tmpl) return {k, std::string_view()};
  std::string out;
  size_t from = 0;
  for (const Hole& h : holes) {
    const size_t at = std::clamp<size_t>(h.at, from, tmpl->size());
    out.append(*tmpl, from, at - from);
    append_spelt_number(out, h.value);
    from = at;
  }
  out.append(*tmpl, from, std::string::npos);
  return {k, std::move(out)};
}

size_t CellPayload::size() const noexcept {
  switch (store_) {
    case Store::Small: return small_.size;
    case Store::Heap: return heap_.size;
    case Store::Slice: return slice_.length;
    case Store::Spelt: break;
  }
  size_t n = spelt_.tmpl->size();
  for (uint32_t i = 0; i < holes_; ++i) n += spelt_digits(spelt_.value[i]);
  return n;
}

CellPayload::Spelling CellPayload::spelling() const noexcept {
  Spelling out;
  if (store_ != Store::Spelt) return out;
  out.tmpl = *spelt_.tmpl;
  out.holes = holes_;
  for (uint32_t i = 0; i < holes_; ++i) out.hole[i] = Hole{at(i), spelt_.value[i]};
  return out;
}

void CellPayload::append_spelling(std::string& out) const {
  const std::string& t = *spelt_.tmpl;
  out.reserve(out.size() + t.size() + 20);
  size_t from = 0;
  for (uint32_t i = 0; i < holes_; ++i) {
    out.append(t, from, at(i) - from);
    append_spelt_number(out, spelt_.value[i]);
    from = at(i);
  }
  out.append(t, from, std::string::npos);
}

std::string_view CellPayload::spelt_view() const noexcept {
  if (const std::string* kept = spelt_.kept.load(std::memory_order_acquire)) return *kept;
  auto* mine = new std::string();
  append_spelling(*mine);
  std::string* expected = nullptr;
  if (spelt_.kept.compare_exchange_strong(expected, mine, std::memory_order_acq_rel, std::memory_order_acquire))
    return *mine;
  delete mine;
  return *expected;
}

bool CellPayload::equal_bytes(const CellPayload& a, const CellPayload& b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.store_ == Store::Spelt && b.store_ == Store::Spelt && a.spelt_.tmpl == b.spelt_.tmpl && a.holes_ == b.holes_ &&
      a.at0_ == b.at0_ && a.at1_ == b.at1_)
    return a.spelt_.value[0] == b.spelt_.value[0] && (a.holes_ < 2 || a.spelt_.value[1] == b.spelt_.value[1]);
  return spelt_or_view(a, t_spelt_left) == spelt_or_view(b, t_spelt_right);
}

std::strong_ordering CellPayload::compare_bytes(const CellPayload& a, const CellPayload& b) noexcept {
  return spelt_or_view(a, t_spelt_left).compare(spelt_or_view(b, t_spelt_right)) <=> 0;
}

}  // namespace tarv_core
