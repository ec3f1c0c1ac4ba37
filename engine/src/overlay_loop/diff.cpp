// The unified diff of the overlay file: a line-based longest common
// subsequence over the changed middle, bounded in work and in output.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/split.h"
#include "engine/src/overlay_loop/accept.h"

namespace tarv_engine::overlay_loop::accept {

namespace {

constexpr uint64_t kMaxTable = 4'000'000;
constexpr size_t kContext = 3;
constexpr size_t kMaxLines = 400;

using tarv_core::text::split_lines;

std::vector<Op> operations(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  const size_t n = a.size() - pre - suf, m = b.size() - pre - suf;
  std::vector<Op> ops;
  for (size_t i = 0; i < pre; ++i) ops.push_back({OpKind::Keep, a[i]});
  if (uint64_t(n) * uint64_t(m) <= kMaxTable) {
    // L[i][j]: common subsequence length of old[i..] and new[j..].
    const size_t w = m + 1;
    std::vector<uint32_t> L((n + 1) * w, 0);
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        L[i * w + j] = a[pre + i] == b[pre + j] ? L[(i + 1) * w + j + 1] + 1
                                                 : std::max(L[(i + 1) * w + j], L[i * w + j + 1]);
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[pre + i] == b[pre + j]) {
        ops.push_back({OpKind::Keep, a[pre + i]});
        ++i, ++j;
      } else if (i < n && (j >= m || L[(i + 1) * w + j] >= L[i * w + j + 1])) {
        ops.push_back({OpKind::Del, a[pre + i++]});
      } else {
        ops.push_back({OpKind::Add, b[pre + j++]});
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) ops.push_back({OpKind::Del, a[pre + i]});
    for (size_t j = 0; j < m; ++j) ops.push_back({OpKind::Add, b[pre + j]});
  }
  for (size_t k = 0; k < suf; ++k) ops.push_back({OpKind::Keep, a[a.size() - suf + k]});
  return ops;
}

}  // namespace

std::string unified_diff(std::string_view old_text, bool existed, std::string_view new_text) {
  const std::vector<Op> ops = operations(split_lines(old_text), split_lines(new_text));
  std::vector<size_t> changes;
  for (size_t k = 0; k < ops.size(); ++k)
    if (ops[k].kind != OpKind::Keep) changes.push_back(k);
  if (changes.empty()) return {};
  // Lines of each side consumed before each operation.
  std::vector<size_t> o(ops.size() + 1, 0), nw(ops.size() + 1, 0);
  for (size_t k = 0; k < ops.size(); ++k) {
    o[k + 1] = o[k] + (ops[k].kind != OpKind::Add);
    nw[k + 1] = nw[k] + (ops[k].kind != OpKind::Del);
  }
  const std::string_view file = tarv_code_domain::tarv_config::kOverlayFile;
  std::vector<std::string> out;
  out.push_back(existed ? fmt::format("--- a/{}", file) : std::string("--- /dev/null"));
  out.push_back(fmt::format("+++ b/{}", file));
  size_t g = 0;
  while (g < changes.size()) {
    size_t e = g;
    while (e + 1 < changes.size() && changes[e + 1] - changes[e] <= 7) ++e;
    const size_t from = changes[g] >= kContext ? changes[g] - kContext : 0;
    const size_t to = std::min(changes[e] + kContext + 1, ops.size());
    size_t old_count = 0, new_count = 0;
    for (size_t k = from; k < to; ++k) {
      old_count += ops[k].kind != OpKind::Add;
      new_count += ops[k].kind != OpKind::Del;
    }
    out.push_back(fmt::format("@@ -{},{} +{},{} @@", o[from] + (old_count > 0), old_count, nw[from] + (new_count > 0),
                              new_count));
    for (size_t k = from; k < to; ++k) {
      const char* sign = ops[k].kind == OpKind::Keep ? " " : ops[k].kind == OpKind::Del ? "-" : "+";
      out.push_back(fmt::format("{}{}", sign, ops[k].line));
    }
    g = e + 1;
  }
  if (out.size() > kMaxLines) {
    const size_t more = out.size() - (kMaxLines - 1);
    out.resize(kMaxLines - 1);
    out.push_back(fmt::format("... diff cut at {} lines ({} more)", kMaxLines, more));
  }
  return fmt::format("{}\n", fmt::join(out, "\n"));
}

}  // namespace tarv_engine::overlay_loop::accept
