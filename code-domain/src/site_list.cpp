#include "code-domain/src/site_list.h"

#include <algorithm>
#include <utility>

namespace tarv_code_domain {

namespace {

size_t text_bytes_of(std::span<const CallSite> sites) {
  size_t n = 0;
  for (const CallSite& s : sites) n += SiteList::text_size(s.qualifier);
  return n;
}

}  // namespace

std::pair<std::string_view, std::string_view> SiteList::texts_of(const CallQualifier& q) {
  switch (q.index()) {
    case 3: {
      const auto& a = std::get<CallQualifier::Attribute>(q.v);
      return {a.base, a.name};
    }
    case 4: {
      const auto& c = std::get<CallQualifier::ComplexReceiver>(q.v);
      return {c.receiver, c.name};
    }
    default: return {q.name(), {}};
  }
}

CallSite SiteList::View::site() const {
  CallSite s;
  s.from = from;
  s.line = line;
  std::string one(first);
  switch (kind) {
    case 0: s.qualifier = CallQualifier::Bare{std::move(one)}; break;
    case 1: s.qualifier = CallQualifier::SelfMethod{std::move(one)}; break;
    case 2: s.qualifier = CallQualifier::SuperMethod{std::move(one)}; break;
    case 3: s.qualifier = CallQualifier::Attribute{std::move(one), std::string(second)}; break;
    default: s.qualifier = CallQualifier::ComplexReceiver{std::move(one), std::string(second)}; break;
  }
  return s;
}

void SiteList::Block::reserve(size_t sites, size_t text_bytes) {
  from.reserve(sites);
  lines.reserve(sites);
  kinds.reserve(sites);
  texts.reserve(sites);
  bytes.reserve(text_bytes);
}

bool SiteList::Block::fits(size_t text_bytes) const { return text_bytes <= UINT32_MAX - bytes.size(); }

void SiteList::Block::push(NodeId caller, uint32_t line, uint8_t kind, std::string_view first,
                           std::string_view second) {
  from.push_back(caller);
  lines.push_back(line);
  kinds.push_back(kind);
  texts.push_back({static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(first.size()),
                   static_cast<uint32_t>(second.size())});
  bytes.insert(bytes.end(), first.begin(), first.end());
  bytes.insert(bytes.end(), second.begin(), second.end());
}

void SiteList::Block::push(const CallSite& s) {
  const auto [first, second] = texts_of(s.qualifier);
  push(s.from, s.line, static_cast<uint8_t>(s.qualifier.index()), first, second);
}

SiteList::View SiteList::Block::view(size_t i) const {
  const Texts& t = texts[i];
  const std::string_view all(bytes.data(), bytes.size());
  return {from[i], lines[i], kinds[i], all.substr(t.at, t.first_len), all.substr(t.at + t.first_len, t.second_len)};
}

SiteList::SiteList(std::span<const CallSite> sites) { append(sites); }

SiteList::View SiteList::operator[](size_t i) const {
  const size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
  return blocks_[b].view(i - starts_[b]);
}

SiteList::const_iterator SiteList::iterator_at(size_t i) const {
  if (i >= size_) return end();
  const size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
  return {this, b, i - starts_[b]};
}

size_t SiteList::text_size(const CallQualifier& q) {
  const auto [first, second] = texts_of(q);
  return first.size() + second.size();
}

SiteList::Block& SiteList::room_for(size_t text_bytes) {
  if (blocks_.empty() || !blocks_.back().fits(text_bytes)) {
    starts_.push_back(size_);
    blocks_.emplace_back();
  }
  return blocks_.back();
}

void SiteList::reserve(size_t sites, size_t text_bytes) {
  if (sites == 0) return;
  Block& b = room_for(text_bytes);
  b.reserve(b.size() + sites, b.bytes.size() + std::min<size_t>(text_bytes, UINT32_MAX - b.bytes.size()));
}

void SiteList::push_back(const CallSite& s) {
  room_for(text_size(s.qualifier)).push(s);
  ++size_;
}

void SiteList::push_back(const View& v) {
  Block& last = room_for(v.first.size() + v.second.size());
  // Texts of the block written to may move as it grows: they are copied
  // out first. The other blocks' texts never move.
  const auto begin = reinterpret_cast<uintptr_t>(last.bytes.data());
  const uintptr_t end = begin + last.bytes.capacity();
  const auto inside = [&](std::string_view t) {
    const auto at = reinterpret_cast<uintptr_t>(t.data());
    return !t.empty() && at >= begin && at < end;
  };
  if (inside(v.first) || inside(v.second)) {
    const std::string copy = std::string(v.first) + std::string(v.second);
    const std::string_view all(copy);
    last.push(v.from, v.line, v.kind, all.substr(0, v.first.size()), all.substr(v.first.size()));
  } else {
    last.push(v.from, v.line, v.kind, v.first, v.second);
  }
  ++size_;
}

void SiteList::append(std::span<const CallSite> sites) {
  if (sites.empty()) return;
  const size_t text_bytes = text_bytes_of(sites);
  if (text_bytes > UINT32_MAX) {
    for (const CallSite& s : sites) push_back(s);
    return;
  }
  Block block;
  block.reserve(sites.size(), text_bytes);
  for (const CallSite& s : sites) block.push(s);
  starts_.push_back(size_);
  size_ += block.size();
  blocks_.push_back(std::move(block));
}

void SiteList::append(SiteList&& other) {
  if (this == &other) return;
  if (empty()) {
    *this = std::move(other);
    return;
  }
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  for (Block& b : other.blocks_) {
    if (b.size() == 0) continue;
    starts_.push_back(size_);
    size_ += b.size();
    blocks_.push_back(std::move(b));
  }
  other.clear();
}

void SiteList::truncate(size_t n) {
  if (n >= size_) return;
  while (!blocks_.empty() && starts_.back() >= n) {
    blocks_.pop_back();
    starts_.pop_back();
  }
  if (!blocks_.empty()) {
    Block& b = blocks_.back();
    const size_t keep = n - starts_.back();
    if (keep < b.size()) {
      b.bytes.resize(b.texts[keep].at);
      b.from.resize(keep);
      b.lines.resize(keep);
      b.kinds.resize(keep);
      b.texts.resize(keep);
    }
  }
  size_ = n;
}

void SiteList::clear() {
  std::vector<Block>().swap(blocks_);
  std::vector<size_t>().swap(starts_);
  std::vector<SiteList>().swap(parts_);
  size_ = 0;
}

std::vector<CallSite> SiteList::to_vector() const {
  std::vector<CallSite> out;
  out.reserve(size_);
  for (const View v : *this) out.push_back(v.site());
  return out;
}

std::vector<CallSite> SiteList::take() {
  std::vector<CallSite> out = to_vector();
  clear();
  return out;
}

void SiteList::open_parts(size_t n) {
  clear();
  parts_.resize(n);
}

void SiteList::put_part(size_t k, SiteList&& part) { parts_[k] = std::move(part); }

void SiteList::close_parts() {
  std::vector<SiteList> parts = std::move(parts_);
  clear();
  for (SiteList& part : parts) append(std::move(part));
}

void SiteList::shrink_texts() {
  for (Block& b : blocks_) b.bytes.shrink_to_fit();
}

void SiteList::count() {
  starts_.clear();
  starts_.reserve(blocks_.size());
  size_ = 0;
  for (const Block& b : blocks_) {
    starts_.push_back(size_);
    size_ += b.size();
  }
}

bool operator==(const SiteList& a, const SiteList& b) {
  if (a.size_ != b.size_) return false;
  auto x = a.begin();
  for (const SiteList::View y : b) {
    const SiteList::View v = *x;
    if (v.from != y.from || v.line != y.line || v.kind != y.kind || v.first != y.first || v.second != y.second)
      return false;
    ++x;
  }
  return true;
}

}  // namespace tarv_code_domain
