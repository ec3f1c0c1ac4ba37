// JSON contracts. A generic JSON value drives the structural pass; lines come
// from searching each key's text from a cursor, and body fields from a second
// reading into the value tree, made only when operations were found.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/contracts/ops.h"

namespace tarv_code_extractors::contracts {

namespace json = tarv_core::json;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<std::string_view> verb_of(std::string_view key) {
  for (std::string_view v : kRouteVerbs)
    if (tarv_core::ascii::iequals(v, key)) return v;
  return std::nullopt;
}

const std::string* string_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? m->as_string() : nullptr;
}

const json::Value* object_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_object() ? m : nullptr;
}

// Each quote of `text` at which a JSON string can start, with the quote that
// would close it (the first one reached reading escapes as pairs), in text
// order; one pass from the end.
std::vector<std::pair<size_t, size_t>> string_stretches(std::string_view text) {
  constexpr size_t kNone = std::string_view::npos;
  size_t next1 = kNone, next2 = kNone;  // the closing quote reached from s + 1, from s + 2
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t s = text.size(); s-- > 0;) {
    const size_t here = text[s] == '"' ? s : text[s] == '\\' ? next2 : next1;
    if (text[s] == '"' && next1 != kNone) out.emplace_back(s, next1);
    next2 = next1;
    next1 = here;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Where keys stand in one text, from one pass over it: `find` answers as
// `json_key_at(text, from, text.size(), key)` does, the first occurrence of
// the key's JSON string from `from` on, tried without overlap, that is
// followed by ":".
//
// A key's JSON string starts with a quote and ends at the first quote that no
// backslash escapes, reading its escapes as pairs; so at each quote of the
// text exactly one such string can start, the stretch up to that quote. The
// stretches are grouped by a hash of their bytes, and a key's occurrences
// are the members of its group whose bytes are the key's.
class KeyIndex {
 public:
  explicit KeyIndex(std::string_view text) : text_(text) {
    const size_t n = text.size();
    const std::vector<std::pair<size_t, size_t>> stretches = string_stretches(text);
    // Prefix hashes, kept only where a stretch starts or ends.
    std::vector<size_t> marks;
    marks.reserve(2 * stretches.size());
    for (const auto& [open, close] : stretches) {
      marks.push_back(open);
      marks.push_back(close + 1);
    }
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    std::vector<uint64_t> prefix(marks.size());
    uint64_t h = 0;
    for (size_t i = 0, m = 0; i <= n && m < marks.size(); ++i) {
      if (marks[m] == i) prefix[m++] = h;
      if (i < n) h = mix(h, static_cast<unsigned char>(text[i]));
    }
    auto prefix_at = [&](size_t pos) { return prefix[std::lower_bound(marks.begin(), marks.end(), pos) - marks.begin()]; };
    for (const auto& [open, close] : stretches) {
      const size_t len = close + 1 - open;
      const uint64_t hash = sub(prefix_at(close + 1), mulmod(prefix_at(open), power(len)));
      groups_[std::pair{hash, len}].push_back(open);
    }
  }

  std::optional<size_t> find(size_t from, std::string_view needle) const {
    from = std::min(from, text_.size());
    if (needle.empty() || !tarv_core::unicode::is_char_boundary(text_, from)) return std::nullopt;
    const Chain& c = chain(needle);
    const size_t i = std::lower_bound(c.at.begin(), c.at.end(), from) - c.at.begin();
    if (i == c.at.size() || c.first_kept[i] == std::string_view::npos) return std::nullopt;
    return c.at[c.first_kept[i]];
  }

 private:
  // A key's occurrences in text order, and for each the occurrence the
  // search that meets it first ends on (npos: none).
  struct Chain {
    std::vector<size_t> at, first_kept;
  };

  static constexpr uint64_t kMod = (uint64_t(1) << 61) - 1, kBase = 1000003;
  static uint64_t mulmod(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    uint64_t r = static_cast<uint64_t>(p & kMod) + static_cast<uint64_t>(p >> 61);
    return r >= kMod ? r - kMod : r;
  }
  static uint64_t sub(uint64_t a, uint64_t b) { return a >= b ? a - b : a + kMod - b; }
  static uint64_t mix(uint64_t h, unsigned char c) {
    uint64_t r = mulmod(h, kBase) + c + 1;
    return r >= kMod ? r - kMod : r;
  }
  static uint64_t power(size_t e) {
    uint64_t r = 1, b = kBase;
    for (; e; e >>= 1, b = mulmod(b, b))
      if (e & 1) r = mulmod(r, b);
    return r;
  }

  bool colon_after(size_t close) const {
    auto [it, fresh] = colon_.try_emplace(close, false);
    if (fresh) {
      const std::string_view after = tarv_core::unicode::trim_start(text_.substr(close + 1));
      it->second = !after.empty() && after[0] == ':';
    }
    return it->second;
  }

  const Chain& chain(std::string_view needle) const {
    auto [it, fresh] = chains_.try_emplace(std::string(needle));
    Chain& c = it->second;
    if (!fresh) return c;
    uint64_t h = 0;
    for (char ch : needle) h = mix(h, static_cast<unsigned char>(ch));
    if (auto g = groups_.find(std::pair{h, needle.size()}); g != groups_.end())
      for (size_t open : g->second)
        if (text_.compare(open, needle.size(), needle) == 0) c.at.push_back(open);
    // A search that meets an occurrence not followed by ":" goes on from its
    // end, so it ends where the search meeting the next occurrence from
    // there ends.
    c.first_kept.assign(c.at.size(), std::string_view::npos);
    for (size_t i = c.at.size(); i-- > 0;) {
      if (colon_after(c.at[i] + needle.size() - 1)) {
        c.first_kept[i] = i;
        continue;
      }
      const size_t j = std::lower_bound(c.at.begin() + i, c.at.end(), c.at[i] + needle.size()) - c.at.begin();
      if (j < c.at.size()) c.first_kept[i] = c.first_kept[j];
    }
    return c;
  }

  std::string_view text_;
  absl::flat_hash_map<std::pair<uint64_t, size_t>, std::vector<size_t>> groups_;
  mutable absl::flat_hash_map<std::string, Chain> chains_;
  mutable absl::flat_hash_map<size_t, bool> colon_;
};

// One kept entry of an object, placed in the text.
struct Located {
  std::optional<size_t> pos;
  size_t end = 0;
  std::string_view key;
  std::string_view payload;  // a fixed name the filter mapped the entry to
  const json::Value* value = nullptr;
};

struct Reader {
  std::string_view text;
  LineIndex lines;
  std::string feature_suffix;
  KeyIndex keys;

  // The entries `keep` accepts, in the order their keys appear in the text
  // from `cursor` on.
  template <typename Keep>
  std::vector<Located> located(const json::Value& object, size_t cursor, Keep&& keep) const {
    std::vector<Located> out;
    for (const json::Member* m : json::members_by_key(object)) {
      std::optional<std::string_view> payload = keep(m->key, m->value);
      if (!payload) continue;
      out.push_back(Located{keys.find(cursor, json_str(m->key)), 0, m->key, *payload, &m->value});
    }
    std::stable_sort(out.begin(), out.end(), [](const Located& a, const Located& b) {
      if (a.pos && b.pos) return *a.pos < *b.pos;
      if (a.pos || b.pos) return a.pos.has_value();
      return a.key < b.key;
    });
    for (size_t i = 0; i < out.size(); ++i)
      out[i].end = i + 1 < out.size() && out[i + 1].pos ? *out[i + 1].pos : text.size();
    return out;
  }

  size_t key_cursor(std::string_view key) const { return keys.find(0, json_str(key)).value_or(0); }

  // The line of a child's key when it lies within its parent's stretch, else
  // the parent's.
  uint32_t child_line(const Located& parent, const Located& child) const {
    if (child.pos && *child.pos < parent.end) return lines.line_of(*child.pos);
    return parent.pos ? lines.line_of(*parent.pos) : 0;
  }
};

std::optional<std::string_view> keep_object(std::string_view, const json::Value& v) {
  return v.is_object() ? std::optional<std::string_view>("") : std::nullopt;
}

void openapi(ContractNodes& acc, const Reader& rd, const json::Value& root, std::string_view file,
             tarv_core::NodeId module, tarv_core::RepoId repo) {
  std::vector<Op> ops;
  const json::Value* paths = object_at(root, "paths");
  if ((root.find("openapi") || root.find("swagger")) && paths) {
    std::string base;
    const json::Value* servers = root.find("servers");
    if (servers && servers->is_array() && !servers->items.empty() && string_at(servers->items[0], "url"))
      base = fold_server_base(*string_at(servers->items[0], "url"));
    else if (const std::string* bp = string_at(root, "basePath"))
      base = fold_server_base(*bp);
    auto items = rd.located(*paths, rd.key_cursor("paths"), [](std::string_view key, const json::Value& v) {
      return !key.empty() && key[0] == '/' && v.is_object() ? std::optional<std::string_view>("") : std::nullopt;
    });
    for (const Located& item : items) {
      auto methods = rd.located(*item.value, item.pos.value_or(rd.text.size()),
                                [](std::string_view key, const json::Value&) { return verb_of(key); });
      for (const Located& m : methods) {
        if (ops.size() >= kMaxOps) break;
        Op op;
        op.method = tarv_core::ascii::upper(m.payload);
        op.path = join_path(base, item.key);
        op.raw_path = std::string(item.key);
        if (const std::string* id = string_at(*m.value, "operationId"); id && !id->empty()) op.operation_id = *id;
        op.line = rd.child_line(item, m);
        ops.push_back(std::move(op));
      }
      if (ops.size() >= kMaxOps) break;
    }
  }
  std::optional<YNode> tree;
  if (!ops.empty()) tree = json_document(rd.text);
  emit_openapi(acc, ops, tree ? &*tree : nullptr, file, module, repo);
}

void asyncapi(ContractNodes& acc, const Reader& rd, const json::Value& root, std::string_view file,
              tarv_core::NodeId module, tarv_core::RepoId repo) {
  std::vector<ChannelOp> ops;
  const std::string* version = string_at(root, "asyncapi");
  const json::Value* channels = object_at(root, "channels");
  if (version && std::string_view(*version).substr(0, version->find('.')) == "3") {
    if (const json::Value* operations = object_at(root, "operations")) {
      for (const Located& o : rd.located(*operations, rd.key_cursor("operations"), keep_object)) {
        const std::string* action = string_at(*o.value, "action");
        if (!action || (*action != "send" && *action != "receive")) continue;
        const json::Value* channel = o.value->find("channel");
        const std::string* ref = channel ? string_at(*channel, "$ref") : nullptr;
        std::optional<std::string> key = ref ? v3_channel_ref(*ref) : std::nullopt;
        if (!key) continue;
        std::string name = *key;
        const json::Value* ch = channels ? channels->find(*key) : nullptr;
        if (const json::Value* address = ch ? ch->find("address") : nullptr) {
          if (address->is_null() || (address->as_string() && address->as_string()->empty())) continue;
          if (address->as_string()) name = *address->as_string();
        }
        ops.push_back(ChannelOp{std::move(name), std::string(o.key), *action == "send" ? "publish" : "subscribe",
                                o.pos ? rd.lines.line_of(*o.pos) : 0});
      }
    }
  } else if (version && channels) {
    auto items = rd.located(*channels, rd.key_cursor("channels"), [](std::string_view key, const json::Value& v) {
      return !key.empty() && v.is_object() ? std::optional<std::string_view>("") : std::nullopt;
    });
    for (const Located& ch : items) {
      auto entries = rd.located(*ch.value, ch.pos.value_or(rd.text.size()), [](std::string_view key, const json::Value& v) {
        return (key == "publish" || key == "subscribe") && v.is_object() ? std::optional<std::string_view>(key)
                                                                          : std::nullopt;
      });
      for (const Located& e : entries) {
        ChannelOp op{std::string(ch.key), std::nullopt, std::string(e.payload), rd.child_line(ch, e)};
        if (const std::string* id = string_at(*e.value, "operationId"); id && !id->empty()) op.operation_id = *id;
        ops.push_back(std::move(op));
      }
    }
  }
  dedup_channel_ops(ops);
  std::optional<YNode> tree;
  if (!ops.empty()) tree = json_document(rd.text);
  emit_asyncapi(acc, ops, tree ? &*tree : nullptr, file, module, repo);
}

// Where in a text each string literal opening with "/" may start, by its
// text: a quote followed by "/" (inside a literal or not) up to the next
// quote that is not an escape's second byte, counted from the "/". A quoted
// path occurs at an offset only where that offset's literal spells it, so a
// search of the whole text per path not found becomes one lookup.
class PathLiterals {
 public:
  explicit PathLiterals(std::string_view text) {
    for (const auto& [open, close] : string_stretches(text))
      if (text[open + 1] == '/') at_[text.substr(open, close - open + 1)].push_back(open);
  }

  // Whether `needle` is a literal this index can answer for: a quote, "/",
  // and a body whose first unescaped quote is its last byte.
  static bool answers(std::string_view needle) {
    if (needle.size() < 3 || needle[0] != '"' || needle[1] != '/') return false;
    size_t i = 1;
    while (i < needle.size() && needle[i] != '"') i += needle[i] == '\\' ? 2 : 1;
    return i == needle.size() - 1;
  }

  // The first offset at or after `from` where `needle` occurs.
  size_t find(std::string_view needle, size_t from) const {
    const auto it = at_.find(needle);
    if (it == at_.end()) return std::string_view::npos;
    const auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
    return at == it->second.end() ? std::string_view::npos : *at;
  }

 private:
  std::unordered_map<std::string_view, std::vector<size_t>> at_;
};

struct PactOp {
  std::string method;
  std::string path;
  std::string raw_path;
  std::optional<std::string> description;
  size_t index = 0;
  uint32_t line = 0;
};

std::string party(const json::Value& root, std::string_view member) {
  const json::Value* p = root.find(member);
  const std::string* name = p ? string_at(*p, "name") : nullptr;
  if (!name) return {};
  return ",\"" + std::string(member) + "\":" + json_str(*name);
}

// The fields of one Pact body entry ("body" of a request or response map).
std::vector<Field> pact_fields(FieldCx& cx, const YNode* holder) {
  if (!holder || !holder->is_map()) return {};
  const YNode* body = holder->get("body");
  const YNode* node = body ? pact_body(*body) : nullptr;
  return node ? cx.example(node) : std::vector<Field>{};
}

void pact(ContractNodes& acc, const Reader& rd, const json::Value& root, std::string_view file,
          tarv_core::NodeId module, tarv_core::RepoId repo) {
  const json::Value* interactions = root.find("interactions");
  if (!interactions || !interactions->is_array() || interactions->items.empty()) return;
  size_t cursor = rd.key_cursor("interactions");
  std::vector<PactOp> ops;
  std::optional<PathLiterals> literals;
  for (size_t index = 0; index < interactions->items.size(); ++index) {
    const json::Value& el = interactions->items[index];
    const json::Value* request = el.find("request");
    const std::string* method = request ? string_at(*request, "method") : nullptr;
    const std::string* raw = request ? string_at(*request, "path") : nullptr;
    if (!method || !raw) continue;
    const std::string_view path = std::string_view(*raw).substr(0, raw->find('?'));
    if (path.empty() || path[0] != '/' || !verb_of(*method)) continue;
    std::optional<size_t> offset;
    // Searched from the cursor until one path is not found; from then on the
    // text's path literals answer, so paths not found cost no more searches.
    const std::string needle = json_str(*raw);
    const bool indexed = literals && PathLiterals::answers(needle);
    const size_t at = indexed ? literals->find(needle, cursor) : rd.text.find(needle, cursor);
    if (at == std::string_view::npos && !literals) literals.emplace(rd.text);
    if (at != std::string_view::npos) {
      offset = at;
      cursor = at + needle.size();
    }
    if (ops.size() >= kMaxOps) break;
    const std::string upper = tarv_core::ascii::upper(*method);
    if (std::any_of(ops.begin(), ops.end(), [&](const PactOp& o) { return o.method == upper && o.path == path; }))
      continue;
    // The path as written keeps its query, but never a credential in it.
    PactOp op{upper, std::string(path), tarv_code_domain::endpoint::mask_url_credentials(*raw), std::nullopt, index,
              offset ? rd.lines.line_of(*offset) : 0};
    if (const std::string* d = string_at(el, "description")) op.description = *d;
    ops.push_back(std::move(op));
  }
  if (ops.empty()) return;
  const std::optional<YNode> tree = json_document(rd.text);
  FieldCx cx(tree ? &*tree : nullptr);
  const std::string parties = party(root, "consumer") + party(root, "provider");
  for (const PactOp& op : ops) {
    std::string origin = "{\"provenance\":\"contract\",\"source\":\"pact\"" + rd.feature_suffix +
                         ",\"method\":" + json_str(op.method) + ",\"path\":" + json_str(op.path) +
                         ",\"raw_path\":" + json_str(op.raw_path);
    if (op.description) origin += ",\"description\":" + json_str(*op.description);
    origin += parties + "}";
    push_op(acc, contract_qname(file, op.method + ":" + op.path), op.method + " " + op.path, op.description, file,
            op.line, std::move(origin), module, repo);
    if (!tree) continue;
    cx.reset();
    std::vector<Section> sections;
    const YNode* list = tree->get("interactions");
    const YNode* el = list && list->is_list() && op.index < list->items.size() ? &list->items[op.index] : nullptr;
    if (el && el->is_map()) {
      if (auto f = pact_fields(cx, el->get("request")); !f.empty()) sections.emplace_back("request", std::move(f));
      const YNode* response = el->get("response");
      if (auto f = pact_fields(cx, response); !f.empty()) {
        const YNode* status = response->get("status");
        std::string name = status && status->is_scalar() && !status->text.empty() ? "response:" + status->text
                                                                                  : std::string("response");
        sections.emplace_back(std::move(name), std::move(f));
      }
    }
    attach_fields(acc, "pact", sections, cx.truncated);
  }
}

}  // namespace

std::optional<size_t> json_key_at(std::string_view text, size_t from, size_t to, std::string_view key) {
  to = std::min(to, text.size());
  from = std::min(from, to);
  if (!tarv_core::unicode::is_char_boundary(text, from) || !tarv_core::unicode::is_char_boundary(text, to))
    return std::nullopt;
  std::optional<size_t> at = key_pos(text.substr(from, to - from), json_str(key));
  if (!at) return std::nullopt;
  return from + *at;
}

const YNode* pact_body(const YNode& body) {
  if (!body.is_map() || !body.get("content")) return &body;
  for (const YEntry& e : body.entries)
    if (e.key != "content" && e.key != "contentType" && e.key != "contentTypeHint" && e.key != "encoded") return &body;
  if (const YNode* encoded = body.get("encoded"))
    if (!encoded->is_scalar() || (!encoded->text.empty() && encoded->text != "false")) return nullptr;
  return body.get("content");
}

ContractNodes extract_json_contract(std::string_view text, std::string_view file, tarv_core::NodeId module,
                                    tarv_core::RepoId repo) {
  ContractNodes acc;
  const ContractKind kind = sniff_json_contract(text);
  if (kind == ContractKind::none) return acc;
  std::string_view body = text;
  while (body.starts_with(kBom)) body.remove_prefix(kBom.size());
  json::ParseOptions options;
  options.max_depth = 127;
  json::Result<json::Value> root = json::parse(body, options);
  if (!root || !root->is_object()) return acc;
  Reader rd{text, LineIndex(text), {}, KeyIndex(text)};
  if (auto f = speckit_feature(file)) {
    acc.feature = std::string(*f);
    rd.feature_suffix = ",\"feature\":" + json_str(*f);
  }
  acc.kind = kind;
  switch (kind) {
    case ContractKind::openapi: openapi(acc, rd, *root, file, module, repo); break;
    case ContractKind::asyncapi: asyncapi(acc, rd, *root, file, module, repo); break;
    case ContractKind::pact: pact(acc, rd, *root, file, module, repo); break;
    default: break;
  }
  fold_repeated_ops(acc);
  return acc;
}

std::optional<YNode> json_document(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  json::ParseOptions options;
  options.max_depth = 127;
  json::Result<json::Value> parsed = json::parse(text, options);
  if (!parsed) return std::nullopt;
  // Values nest at most 127 deep, so this recursion is bounded.
  struct Convert {
    static YNode of(const json::Value& v) {
      switch (v.kind) {
        case json::Kind::Null: return YNode::scalar({}, "null");
        case json::Kind::Bool: return YNode::scalar(v.boolean ? "true" : "false", "boolean");
        case json::Kind::UInt: return YNode::scalar(std::to_string(v.uint), "integer");
        case json::Kind::Int: return YNode::scalar(std::to_string(v.sint), "integer");
        case json::Kind::Float: {
          std::string t;
          json::append_f64_plain(t, v.number);
          return YNode::scalar(std::move(t), "number");
        }
        case json::Kind::String: return YNode::scalar(v.text, "string");
        case json::Kind::Array: {
          YNode n = YNode::list();
          n.items.reserve(v.items.size());
          for (const json::Value& i : v.items) n.items.push_back(of(i));
          return n;
        }
        case json::Kind::Object: {
          YNode n = YNode::map();
          n.entries.reserve(v.members.size());
          for (const json::Member& m : v.members) n.entries.push_back(YEntry{m.key, of(m.value)});
          return n;
        }
      }
      return YNode::null();
    }
  };
  return Convert::of(*parsed);
}

}  // namespace tarv_code_extractors::contracts
