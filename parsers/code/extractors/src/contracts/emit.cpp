// Contract operation nodes, their provenance and their body-field cells.
#include <algorithm>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/schema_fields.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/json_writer.h"
#include "parsers/code/extractors/src/contracts/ops.h"

namespace tarv_code_extractors::contracts {

namespace ct = tarv_code_domain::cell_type;
namespace json = tarv_core::json;

namespace {

// The opening members every contract provenance shares.
std::string provenance_head(std::string_view source, const std::optional<std::string>& feature) {
  std::string out = "{\"provenance\":\"contract\",\"source\":";
  json::append_string(out, source);
  if (feature) {
    out += ",\"feature\":";
    json::append_string(out, *feature);
  }
  return out;
}

// The last "/"-separated segment of a node's scalar "$ref", if it has one.
std::optional<std::string> ref_name(const YNode& node) {
  const YNode* ref = node.get("$ref");
  if (!ref || !ref->is_scalar()) return std::nullopt;
  const size_t slash = ref->text.rfind('/');
  return slash == std::string::npos ? ref->text : ref->text.substr(slash + 1);
}

using Resolution = std::variant<const YNode*, Unresolved>;

struct Message {
  std::string name;
  Resolution res;
};

std::vector<Message> v3_messages(FieldCx& cx, const YNode& root, const ChannelOp& op) {
  std::vector<Message> out;
  if (!op.operation_id) return out;
  const YNode* ops = root.get("operations");
  if (!ops || !ops->is_nonempty_map()) return out;
  const YNode* entry = ops->get(*op.operation_id);
  if (!entry) return out;
  std::vector<std::string> chain;
  auto r = cx.deref(entry, chain);
  const YNode* const* operation = std::get_if<const YNode*>(&r);
  if (!operation || !*operation) return out;
  if (const YNode* messages = (*operation)->get("messages"); messages && messages->is_list()) {
    for (const YNode& item : messages->items) {
      std::vector<std::string> c;
      out.push_back(Message{ref_name(item).value_or("message"), cx.deref(&item, c)});
    }
    return out;
  }
  std::vector<std::string> c;
  auto ch = cx.deref((*operation)->get("channel"), c);
  const YNode* const* channel = std::get_if<const YNode*>(&ch);
  if (!channel || !*channel) return out;
  const YNode* messages = (*channel)->get("messages");
  if (!messages || !messages->is_nonempty_map()) return out;
  for (const YEntry& e : messages->entries) {
    std::vector<std::string> mc;
    out.push_back(Message{e.key, cx.deref(&e.value, mc)});
  }
  return out;
}

// The resolved non-empty map of `node`, or nothing.
const YNode* resolved_map(FieldCx& cx, const YNode* node) {
  std::vector<std::string> chain;
  auto r = cx.deref(node, chain);
  const YNode* const* n = std::get_if<const YNode*>(&r);
  return n && *n && (*n)->is_nonempty_map() ? *n : nullptr;
}

std::vector<Message> v2_messages(FieldCx& cx, const YNode& root, const ChannelOp& op) {
  std::vector<Message> out;
  const YNode* channels = root.get("channels");
  if (!channels || !channels->is_nonempty_map()) return out;
  const YNode* channel = channels->get(op.channel);
  if (!channel || !(channel = resolved_map(cx, channel))) return out;
  const YNode* operation = channel->get(op.action);
  if (!operation || !(operation = resolved_map(cx, operation))) return out;
  std::vector<std::string> chain;
  Resolution message = cx.deref(operation->get("message"), chain);
  const YNode* const* m = std::get_if<const YNode*>(&message);
  const YNode* one_of = m && *m ? (*m)->get("oneOf") : nullptr;
  if (!one_of || !one_of->is_list()) {
    out.push_back(Message{"", std::move(message)});
    return out;
  }
  for (size_t i = 0; i < one_of->items.size(); ++i) {
    const YNode& alt = one_of->items[i];
    std::vector<std::string> c;
    Resolution res = cx.deref(&alt, c);
    std::optional<std::string> name = ref_name(alt);
    if (!name) {
      const YNode* const* resolved = std::get_if<const YNode*>(&res);
      const YNode* n = resolved && *resolved ? (*resolved)->get("name") : nullptr;
      if (n && n->is_scalar()) name = n->text;
    }
    out.push_back(Message{name.value_or(std::to_string(i)), std::move(res)});
  }
  return out;
}

bool asyncapi_v3(const YNode& root) {
  const YNode* v = root.get("asyncapi");
  if (!v || !v->is_scalar()) return false;
  return std::string_view(v->text).substr(0, v->text.find('.')) == "3";
}

// The Swagger 2 request body: the schema of the first "in": "body" parameter
// of the operation, then of the path item.
Body swagger_body(FieldCx& cx, const YNode& operation, const YNode& item) {
  for (const YNode* holder : {&operation, &item}) {
    const YNode* params = holder->get("parameters");
    if (!params || !params->is_list()) continue;
    for (const YNode& p : params->items) {
      std::vector<std::string> chain;
      auto r = cx.deref(&p, chain);
      const YNode* const* param = std::get_if<const YNode*>(&r);
      if (!param || !*param) continue;
      const YNode* in = (*param)->get("in");
      if (!in || !in->is_scalar() || in->text != "body") continue;
      if (const YNode* schema = (*param)->get("schema")) return schema;
      return std::monostate{};
    }
  }
  return std::monostate{};
}

std::vector<Section> openapi_sections(FieldCx& cx, const YNode& root, const Op& op) {
  std::vector<Section> sections;
  const YNode* paths = root.get("paths");
  if (!paths || !paths->is_map()) return sections;
  const YNode* item = paths->get(op.raw_path);
  if (!item || !(item = resolved_map(cx, item))) return sections;
  const YNode* operation = nullptr;
  for (const YEntry& e : item->entries)
    if (tarv_core::ascii::iequals(e.key, op.method)) {
      operation = &e.value;
      break;
    }
  if (!operation) return sections;
  Body request;
  if (const YNode* rb = operation->get("requestBody")) request = cx.body_schema(rb);
  else if (root.get("swagger")) request = swagger_body(cx, *operation, *item);
  cx.section(sections, "request", request);
  if (const YNode* responses = operation->get("responses"); responses && responses->is_map())
    for (const YEntry& e : responses->entries) cx.section(sections, "response:" + e.key, cx.body_schema(&e.value));
  return sections;
}

}  // namespace

void fold_repeated_ops(ContractNodes& acc) {
  absl::flat_hash_map<tarv_core::NodeId, size_t> first;
  first.reserve(acc.nodes.size());
  std::vector<tarv_core::Node> kept;
  kept.reserve(acc.nodes.size());
  auto same = [](const tarv_core::Cell& a, const tarv_core::Cell& b) {
    return a.cell_type == b.cell_type && a.payload == b.payload;
  };
  for (tarv_core::Node& node : acc.nodes) {
    auto [at, fresh] = first.try_emplace(node.id, kept.size());
    if (fresh) {
      kept.push_back(std::move(node));
      continue;
    }
    auto& cells = kept[at->second].cells;
    for (tarv_core::Cell& c : node.cells)
      if (std::none_of(cells.begin(), cells.end(), [&](const tarv_core::Cell& k) { return same(k, c); }))
        cells.push_back(std::move(c));
  }
  acc.nodes = std::move(kept);
}

void attach_fields(ContractNodes& acc, std::string_view format, const std::vector<Section>& sections, bool truncated) {
  // A cut that left no field at all still marks the operation: without a
  // cell a comparison would read its body as declared empty.
  if ((sections.empty() && !truncated) || acc.nodes.empty()) return;
  tarv_code_domain::cells::SchemaFields cell;
  cell.format = std::string(format);
  cell.truncated = truncated;
  uint64_t total = 0;
  for (const auto& [name, fields] : sections) {
    auto& out = cell.sections.emplace_back(name, std::vector<tarv_code_domain::cells::SchemaField>{}).second;
    for (const Field& f : fields) out.push_back({f.name, f.type, f.required});
    total += fields.size();
  }
  acc.nodes.back().cells.push_back(tarv_code_domain::cells::to_cell(cell));
  ++acc.ops_with_fields;
  acc.fields += total;
}

void emit_openapi(ContractNodes& acc, const std::vector<Op>& ops, const YNode* root, std::string_view file,
                  tarv_core::NodeId parent, tarv_core::RepoId repo) {
  FieldCx cx(root);
  for (const Op& op : ops) {
    std::string prov = provenance_head("openapi", acc.feature);
    add_member(prov, "method", op.method);
    add_member(prov, "path", op.path);
    add_member(prov, "raw_path", op.raw_path);
    prov += operation_id_field(op.operation_id);
    prov += "}";
    push_op(acc, contract_qname(file, op.method + ":" + op.path), op.method + " " + op.path, op.operation_id, file,
            op.line, std::move(prov), parent, repo);
    if (!root) continue;
    cx.reset();
    std::vector<Section> sections = openapi_sections(cx, *root, op);
    attach_fields(acc, "openapi", sections, cx.truncated);
  }
  acc.refs_resolved += cx.refs_resolved;
  acc.refs_external += cx.refs_external;
}

void emit_asyncapi(ContractNodes& acc, const std::vector<ChannelOp>& ops, const YNode* root, std::string_view file,
                   tarv_core::NodeId parent, tarv_core::RepoId repo) {
  FieldCx cx(root);
  for (const ChannelOp& op : ops) {
    std::string prov = provenance_head("asyncapi", acc.feature);
    add_member(prov, "action", op.action);
    add_member(prov, "channel", op.channel);
    prov += operation_id_field(op.operation_id);
    prov += "}";
    push_op(acc, contract_qname(file, op.action + ":" + op.channel), op.action + " " + op.channel, op.operation_id,
            file, op.line, std::move(prov), parent, repo);
    if (!root) continue;
    cx.reset();
    std::vector<Message> messages = asyncapi_v3(*root) ? v3_messages(cx, *root, op) : v2_messages(cx, *root, op);
    std::vector<Section> sections;
    for (const Message& m : messages) {
      std::string name = messages.size() == 1 ? std::string("payload") : "payload:" + m.name;
      Body body;
      if (const auto* unresolved = std::get_if<Unresolved>(&m.res)) {
        body = *unresolved;
      } else if (const YNode* msg = std::get<const YNode*>(m.res)) {
        if (const YNode* payload = msg->get("payload")) body = payload;
      }
      cx.section(sections, std::move(name), body);
    }
    attach_fields(acc, "asyncapi", sections, cx.truncated);
  }
  acc.refs_resolved += cx.refs_resolved;
  acc.refs_external += cx.refs_external;
}

}  // namespace tarv_code_extractors::contracts
