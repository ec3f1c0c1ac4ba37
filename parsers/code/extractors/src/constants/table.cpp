#include <algorithm>

#include <absl/hash/hash.h>

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/secret_names.h"
#include "core/src/ascii.h"
#include "core/src/compact.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/constants/constants.h"

namespace tarv_code_extractors::constants {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every "::", "->", "?." and "!." written as ".".
std::string dotted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 1 < s.size()) {
      std::string_view two = s.substr(i, 2);
      if (two == "::" || two == "->" || two == "?." || two == "!.") {
        out.push_back('.');
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string_view last_segment(std::string_view key) {
  size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// The end of the "${" interpolation whose body starts at `body` (the
// offset of its closing brace), nested braces counted.
std::optional<size_t> interpolation_close(std::string_view t, size_t body) {
  size_t depth = 1;
  for (size_t i = body; i < t.size(); ++i) {
    if (t[i] == '{') {
      ++depth;
    } else if (t[i] == '}' && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (!is_alpha(name[0]) && name[0] != '_') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '_'; });
}

bool screaming(std::string_view name) {
  if (!valid_name(name) || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool is_secret_name(std::string_view name) { return tarv_code_domain::is_secret_name(name); }

std::optional<std::string> accept_value(std::string_view v) {
  if (v.find("${") != std::string_view::npos || v.find("#{") != std::string_view::npos) return std::nullopt;
  if (v.empty() || v.size() > 512) return std::nullopt;
  if (v.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] != '$') continue;
    char n = v[i + 1];
    if (is_alpha(n) || n == '(' || n == '_' || n == '{') return std::nullopt;
  }
  // Any user information of a URL is a credential, a bare token included.
  if (v.find("://") != std::string_view::npos) return tarv_code_domain::endpoint::mask_url_credentials(v);
  return std::string(v);
}

std::optional<std::string> normalise_expr(std::string_view expr) {
  std::string s = dotted(tarv_core::unicode::trim(expr));
  size_t lead = s.find_first_not_of("@$");
  s.erase(0, lead == std::string::npos ? s.size() : lead);
  if (s.size() > 1 && s.ends_with("()")) s.resize(s.size() - 2);
  if (s.size() > 4 && (s.starts_with("this.") || s.starts_with("self.")))
    s.erase(0, 5);
  else if (s.size() >= 7 && s.starts_with("static."))
    s.erase(0, 7);
  std::vector<std::string_view> segs;
  std::string_view rest = s;
  for (;;) {
    size_t dot = rest.find('.');
    segs.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  for (size_t i = 0; i + 1 < segs.size(); ++i)
    if (tarv_core::ascii::iequals(segs[i], "env") || tarv_core::ascii::iequals(segs[i], "environ"))
      return std::nullopt;
  for (std::string_view seg : segs)
    if (!valid_name(seg)) return std::nullopt;
  return s;
}

bool constant_shaped(std::string_view expr) {
  auto key = normalise_expr(expr);
  return key && (key->find('.') != std::string::npos || screaming(*key));
}

void ConstTable::bind(std::string_view name, std::string_view value) {
  std::string n(name);
  auto it = values_.find(n);
  if (it == values_.end()) {
    values_.emplace(std::move(n), std::string(value));
    return;
  }
  if (it->second == value) return;
  auto& list = conflicting_[n];
  const uint64_t h = absl::Hash<std::pair<std::string_view, std::string_view>>{}({name, value});
  if (conflict_hashes_.insert(h).second || std::find(list.begin(), list.end(), value) == list.end())
    list.emplace_back(value);
}

void ConstTable::insert(std::string_view name, std::string_view value) {
  if (is_secret_name(name)) return;
  if (auto v = accept_value(value)) bind(name, *v);
}

bool ConstTable::pin(std::string_view name, std::string_view value) {
  if (is_secret_name(name)) return false;
  auto v = accept_value(value);
  if (!v) return false;
  std::string n(name);
  values_.insert_or_assign(n, std::move(*v));
  conflicting_.erase(n);
  pinned_.insert(std::move(n));
  return true;
}

void ConstTable::merge_from(const ConstTable& other) {
  files_ += other.files_;
  for (const auto& [name, value] : other.values_) bind(name, value);
  for (const auto& [name, list] : other.conflicting_)
    for (const auto& value : list) bind(name, value);
}

std::optional<std::string> ConstTable::get(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ConstTable::candidates(std::string_view expr) const {
  std::vector<std::string> out;
  auto key = normalise_expr(expr);
  if (!key) return out;
  auto it = values_.find(*key);
  if (it == values_.end()) return out;
  out.push_back(it->second);
  if (auto c = conflicting_.find(*key); c != conflicting_.end()) out.insert(out.end(), c->second.begin(), c->second.end());
  return out;
}

std::optional<std::string> ConstTable::resolve_expr(std::string_view expr) const {
  auto key = normalise_expr(expr);
  if (!key) return std::nullopt;
  if (auto v = get(*key)) return v;
  return get(last_segment(*key));
}

std::optional<std::string> ConstTable::resolve_expr_strict(std::string_view expr) const {
  auto key = normalise_expr(expr);
  if (!key || conflicting_.contains(*key)) return std::nullopt;
  return get(*key);
}

std::optional<std::string> ConstTable::resolve_identity(std::string_view expr) const {
  auto key = normalise_expr(expr);
  if (!key) return std::nullopt;
  const bool dotted = key->find('.') != std::string::npos;
  if (!dotted && !screaming(*key)) return std::nullopt;
  if (conflicting_.contains(*key)) return std::nullopt;
  if (auto v = get(*key)) return v;
  if (!dotted) return std::nullopt;
  std::string last(last_segment(*key));
  if (!screaming(last) || conflicting_.contains(last)) return std::nullopt;
  return get(last);
}

std::vector<std::string> ConstTable::pinned_keys_in(std::string_view text) const {
  std::vector<std::string> out;
  if (pinned_.empty()) return out;
  size_t from = 0;
  while (true) {
    size_t open = text.find("${", from);
    if (open == std::string_view::npos) break;
    auto close = interpolation_close(text, open + 2);
    if (!close) break;
    std::string_view body = text.substr(open + 2, *close - open - 2);
    std::optional<std::string> name;
    if (open == 0) {
      if (auto key = normalise_expr(body)) {
        if (values_.contains(*key))
          name = *key;
        else if (std::string last(last_segment(*key)); values_.contains(last))
          name = std::move(last);
      }
    } else if (constant_shaped(body)) {
      auto key = normalise_expr(body);
      if (!conflicting_.contains(*key) && values_.contains(*key)) name = *key;
    }
    if (name && pinned_.contains(*name) && std::find(out.begin(), out.end(), *name) == out.end())
      out.push_back(std::move(*name));
    from = *close + 1;
  }
  return out;
}

ConstTable ConstTable::from_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
  ConstTable t;
  for (const auto& [name, value] : entries) t.bind(name, value);
  t.files_ = t.values_.empty() ? 0 : 1;
  return t;
}

std::vector<std::pair<std::string, std::string>> ConstTable::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : values_) out.emplace_back(name, value);
  for (const auto& [name, list] : conflicting_)
    for (const auto& value : list) out.emplace_back(name, value);
  return out;
}

std::string consts_bytes(const ConstTable& t) {
  const auto entries = t.entries();
  if (entries.empty()) return {};
  size_t size = 8;
  for (const auto& [name, value] : entries) size += 16 + name.size() + value.size();
  std::string out(size, '\0');
  tarv_core::CompactWriter w(out.data());
  w.u64(entries.size());
  for (const auto& [name, value] : entries) {
    w.text(name);
    w.text(value);
  }
  return out;
}

std::optional<ConstTable> read_consts(std::string_view bytes) {
  if (bytes.empty()) return ConstTable();
  tarv_core::CompactReader r(bytes);
  uint64_t n = 0;
  if (!r.u64(n) || n > r.remaining() / 16) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries(n);
  for (auto& [name, value] : entries)
    if (!r.text(name) || !r.text(value)) return std::nullopt;
  if (r.remaining() != 0) return std::nullopt;
  return ConstTable::from_entries(entries);
}

uint64_t ConstTable::conflicts() const {
  uint64_t n = 0;
  for (const auto& [name, list] : conflicting_)
    if (!pinned_.contains(name)) n += list.size();
  return n;
}

std::optional<std::string> fold_interpolations(std::string_view tmpl, const ConstTable& table) {
  std::string out;
  bool resolved_any = false;
  size_t at = 0;
  while (at < tmpl.size()) {
    size_t open = tmpl.find("${", at);
    if (open == std::string_view::npos) break;
    auto close = interpolation_close(tmpl, open + 2);
    if (!close) break;
    const bool leading = out.empty() && open == at;
    out.append(tmpl.substr(at, open - at));
    std::string_view body = tmpl.substr(open + 2, *close - open - 2);
    std::optional<std::string> value;
    if (leading)
      value = table.resolve_expr(body);
    else if (constant_shaped(body))
      value = table.resolve_expr_strict(body);
    if (value) {
      out += *value;
      resolved_any = true;
    } else {
      out += "${\u2026}";
    }
    at = *close + 1;
  }
  if (!resolved_any) return std::nullopt;
  out.append(tmpl.substr(std::min(at, tmpl.size())));
  return out;
}

}  // namespace tarv_code_extractors::constants
