#include "core/src/node_id.h"

#include <cstring>

#define XXH_STATIC_LINKING_ONLY  // XXH64_state_t on the stack
#include <xxhash.h>

#include <fmt/format.h>

namespace tarv_core {

namespace {

inline void put_le(unsigned char* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

RepoId RepoId::from_canonical(std::string_view canonical) {
  return RepoId(XXH64(canonical.data(), canonical.size(), 0));
}

NodeId NodeId::from_parts(std::string_view domain, RepoId repo, NodeKindId kind, std::string_view qname) {
  // The fixed middle: FF, repo LE, FF, kind LE, FF.
  unsigned char mid[15];
  mid[0] = 0xFF;
  put_le(mid + 1, repo.value, 8);
  mid[9] = 0xFF;
  put_le(mid + 10, kind, 4);
  mid[14] = 0xFF;

  // Short ids (the common case) are hashed in one call from a stack buffer;
  // longer ones stream through a state on the stack. Both give the hash of the
  // joined bytes.
  constexpr size_t kInline = 256;
  const size_t total = domain.size() + sizeof mid + qname.size();
  if (total <= kInline) {
    unsigned char buf[kInline];
    unsigned char* p = buf;
    if (!domain.empty()) std::memcpy(p, domain.data(), domain.size());
    p += domain.size();
    std::memcpy(p, mid, sizeof mid);
    p += sizeof mid;
    if (!qname.empty()) std::memcpy(p, qname.data(), qname.size());
    return NodeId(XXH64(buf, total, 0));
  }
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  XXH64_update(&state, domain.data(), domain.size());
  XXH64_update(&state, mid, sizeof mid);
  XXH64_update(&state, qname.data(), qname.size());
  return NodeId(XXH64_digest(&state));
}

std::string debug_text(NodeId id) { return fmt::format("NodeId({})", id.value); }

}  // namespace tarv_core
