#include "core/src/compact.h"

#include <fmt/format.h>

namespace tarv_core {

bool CompactReader::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool CompactReader::end_of_input(size_t n) {
  return fail(fmt::format("unexpected end of input: {} byte(s) needed at byte {}, {} left", n, pos_, remaining()));
}

bool CompactReader::bytes_view(std::string_view& out) {
  uint64_t n;
  if (!u64(n)) return false;
  if (n > remaining()) return end_of_input(n > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n));
  out = buf_.substr(pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return true;
}

bool CompactReader::text_view(std::string_view& out) {
  const size_t at = pos_ + 8;
  if (!bytes_view(out)) return false;
  if (!codec::utf8_ok(out)) return fail(fmt::format("invalid UTF-8 in the text at byte {}", at));
  return true;
}

bool CompactReader::bytes(std::string& out) {
  std::string_view view;
  if (!bytes_view(view)) return false;
  out.assign(view);
  return true;
}

bool CompactReader::text(std::string& out) {
  std::string_view view;
  if (!text_view(view)) return false;
  out.assign(view);
  return true;
}

bool CompactReader::variant(uint32_t& v, uint32_t n) {
  if (!u32(v)) return false;
  if (v >= n) return fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", v, n));
  return true;
}

bool CompactReader::option_tag(bool& present) {
  uint8_t b;
  if (!u8(b)) return false;
  if (b > 1) return fail(fmt::format("invalid value: integer `{}`, expected an option tag 0 or 1", b));
  present = b == 1;
  return true;
}

size_t compact_size(std::span<const Cell> cells) {
  size_t n = 8;
  for (const Cell& c : cells) n += 16 + c.payload.size();
  return n;
}

void compact_write(CompactWriter& w, const CellPayload& p) {
  w.u32(static_cast<uint32_t>(p.kind));
  thread_local std::string scratch;  // a spelt payload's bytes, kept nowhere
  w.text(p.view_in(scratch));
}

void compact_write(CompactWriter& w, const Cell& c) {
  w.u32(c.cell_type.value);
  compact_write(w, c.payload);
}

void compact_write(CompactWriter& w, const Node& n) {
  w.u64(n.id.value);
  w.u64(n.repo.value);
  compact_write(w, n.confidence);
  compact_write(w, n.cells);
}

void compact_write(CompactWriter& w, const Edge& e) {
  w.u64(e.from.value);
  w.u64(e.to.value);
  w.u32(e.category.value);
  compact_write(w, e.confidence);
  compact_write(w, e.cells);
}

bool compact_read(CompactReader& r, NodeId& id) { return r.u64(id.value); }
bool compact_read(CompactReader& r, RepoId& id) { return r.u64(id.value); }

bool compact_read(CompactReader& r, Confidence& c) {
  uint32_t o;
  if (!r.variant(o, kConfidenceCount)) return false;
  c = static_cast<Confidence>(o);
  return true;
}

bool compact_read(CompactReader& r, CellPayload& p) {
  uint32_t o;
  if (!r.variant(o, kPayloadKindCount)) return false;
  p.kind = static_cast<PayloadKind>(o);
  std::string bytes;
  if (!(p.kind == PayloadKind::Bytes ? r.bytes(bytes) : r.text(bytes))) return false;
  p.assign(bytes);
  return true;
}

bool compact_read(CompactReader& r, Cell& c) { return r.u32(c.cell_type.value) && compact_read(r, c.payload); }

bool compact_read(CompactReader& r, Node& n) {
  return compact_read(r, n.id) && compact_read(r, n.repo) && compact_read(r, n.confidence) &&
         compact_read(r, n.cells, 16);
}

bool compact_read(CompactReader& r, Edge& e) {
  return compact_read(r, e.from) && compact_read(r, e.to) && r.u32(e.category.value) && compact_read(r, e.confidence) &&
         compact_read(r, e.cells, 16);
}

bool compact_read_ids(CompactReader& r, std::vector<NodeId>& ids) {
  uint64_t n;
  if (!r.u64(n)) return false;
  if (n > r.remaining() / 8) return r.fail(fmt::format("unexpected end of input: {} id(s) claimed at byte {}, {} byte(s) left", n, r.pos() - 8, r.remaining()));
  ids.resize(static_cast<size_t>(n));
  for (NodeId& id : ids) r.u64(id.value);
  return true;
}

}  // namespace tarv_core
