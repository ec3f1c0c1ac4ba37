#include "parsers/code/typescript/src/url_classify.h"

#include <vector>

#include "core/src/unicode.h"
#include "parsers/code/typescript/src/class_values.h"
#include "parsers/code/typescript/src/local_const.h"
#include "parsers/code/typescript/src/shared_helpers.h"

namespace tarv_parser_typescript {

namespace {
constexpr std::string_view kPlaceholder = "${\xE2\x80\xA6}";  // "${…}"
}  // namespace

bool PathArg::static_text_has_slash(std::string_view t) {
  size_t pos = 0;
  while (pos < t.size()) {
    size_t ph = t.find(kPlaceholder, pos);
    std::string_view part = t.substr(pos, ph == std::string_view::npos ? std::string_view::npos : ph - pos);
    if (part.find('/') != std::string_view::npos) return true;
    if (ph == std::string_view::npos) break;
    pos = ph + kPlaceholder.size();
  }
  return false;
}

PathArg classify_template(Node node, std::string_view source) {
  PathArg out;
  std::string tmpl;
  bool marked = false;
  // Past its bound the template text is cut: every client call nested in a
  // substitution would otherwise carry a copy of all the calls inside it.
  auto keep = [&](std::string_view t) {
    if (tmpl.size() <= kMaxTemplateBytes) tmpl.append(t.substr(0, kMaxTemplateBytes + 1 - tmpl.size()));
  };
  for (Node c : named_children(node)) {
    std::string_view k = c.kind();
    if (k == "string_fragment") {
      std::string_view t = text_of(c, source);
      out.text += t;
      keep(t);
    } else if (k == "template_substitution") {
      out.text += kPlaceholder;
      keep(text_of(c, source));
      marked = true;
    }
  }
  if (tmpl.size() > kMaxTemplateBytes) tmpl.resize(tarv_core::unicode::truncate_bytes(tmpl, kMaxTemplateBytes).size());
  if (marked) out.template_text = std::move(tmpl);
  out.confidence = marked ? Confidence::Medium : Confidence::Strong;
  out.via = PathVia::Direct;
  return out;
}

std::optional<PathArg> builder_literal(Node call, std::string_view source, ClassMembers* members) {
  Node args = call.field("arguments");
  if (args.is_null() || args.kind() != "arguments") return std::nullopt;
  Node literal;
  size_t count = 0;
  for (Node c : named_children(args)) {
    if (c.kind() == "comment") continue;
    literal = c;
    ++count;
  }
  if (count != 1 || (literal.kind() != "string" && literal.kind() != "template_string")) return std::nullopt;
  Node f = call.field("function");
  if (f.is_null()) return std::nullopt;
  std::string_view wrapper;
  if (f.kind() == "identifier") {
    wrapper = text_of(f, source);
  } else if (f.kind() == "member_expression" && !f.field("property").is_null()) {
    wrapper = text_of(f.field("property"), source);
  } else {
    return std::nullopt;
  }
  PathArg out;
  if (literal.kind() == "template_string") {
    PathArg t = classify_template(literal, source);
    if (!PathArg::static_text_has_slash(t.text)) return PathArg::unresolved();
    out.text = std::move(t.text);
    out.template_text = std::move(t.template_text);
  } else {
    out.text = strip_string_quotes(text_of(literal, source));
  }
  out.wrapper = std::string(wrapper);
  out.confidence = Confidence::Weak;
  out.via = PathVia::Wrapper;
  if (f.kind() == "member_expression") {
    Node inner = f.field("object");
    if (!inner.is_null() && inner.kind() == "member_expression") {
      Node obj = inner.field("object"), prop = inner.field("property");
      if (!obj.is_null() && obj.kind() == "this" && !prop.is_null() &&
          (prop.kind() == "property_identifier" || prop.kind() == "private_property_identifier") &&
          this_class(inner, members))
        out.wrapper_field = std::string(text_of(prop, source));
    }
  }
  return out;
}

std::optional<std::string_view> find_first_string_literal(Node node, std::string_view source,
                                                          absl::flat_hash_map<const void*, Node>* memo) {
  if (memo == nullptr) {
    std::vector<Node> stack{node};
    while (!stack.empty()) {
      Node n = stack.back();
      stack.pop_back();
      if (n.kind() == "string") return text_of(n, source);
      for (Node c : named_children(n)) stack.push_back(c);
    }
    return std::nullopt;
  }
  // The same search, children from last to first, but as a walk that knows
  // when a subtree is done, so the answer of every subtree it finishes is kept:
  // a nesting of calls, each searched in turn, reads each subtree once.
  struct Frame {
    Node node;
    tarv_ts::Kids kids;
    size_t left = 0;  // children still to search, taken from the back
  };
  auto settled = [&](Node n, Node& answer) {
    if (n.kind() == "string") {
      answer = n;
      return true;
    }
    auto it = memo->find(n.raw().id);
    if (it == memo->end()) return false;
    answer = it->second;
    return true;
  };
  Node found;
  std::vector<Frame> frames;
  if (!settled(node, found)) {
    frames.push_back({node, named_children(node), 0});
    frames.back().left = frames.back().kids.size();
  }
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (!found.is_null() || top.left == 0) {
      // `top` is done: its answer is the literal found in it, or none.
      memo->insert_or_assign(top.node.raw().id, found);
      frames.pop_back();
      continue;
    }
    Node child = top.kids[--top.left];
    if (settled(child, found)) continue;
    tarv_ts::Kids kids = named_children(child);
    const size_t n = kids.size();
    frames.push_back({child, std::move(kids), n});
  }
  if (found.is_null()) return std::nullopt;
  return text_of(found, source);
}

PathArg indirect(PathArg inner, PathVia via) {
  if (inner.text != "<unresolved>" &&
      (PathArg::static_text_has_slash(inner.text) || (via == PathVia::MethodReturn && inner.wrapper))) {
    inner.via = via;
    return inner;
  }
  PathArg out = PathArg::unresolved();
  out.via = via;
  return out;
}

PathArg classify_at(Node node, std::string_view source, bool allow_indirect, UrlLookups* lookups) {
  std::string_view k = node.kind();
  if (k == "string") {
    PathArg out;
    out.text = strip_string_quotes(text_of(node, source));
    out.confidence = Confidence::Strong;
    return out;
  }
  if (k == "template_string") return classify_template(node, source);
  if (k == "identifier" && allow_indirect) {
    if (auto value = local_const_value(node, source, lookups ? &lookups->scopes : nullptr))
      return indirect(classify_at(*value, source, false, lookups), PathVia::LocalConst);
    return PathArg::unresolved();
  }
  if (k == "call_expression") {
    if (auto b = builder_literal(node, source, lookups ? &lookups->members : nullptr)) return std::move(*b);
    if (allow_indirect) {
      if (auto name = this_zero_arg_call(node, source)) {
        if (auto value = same_class_method_return(node, *name, source, lookups ? &lookups->members : nullptr))
          return indirect(classify_at(*value, source, false, lookups), PathVia::MethodReturn);
      }
    }
    if (auto lit = find_first_string_literal(node, source, lookups ? &lookups->first_literal : nullptr)) {
      PathArg out;
      out.text = strip_string_quotes(*lit);
      out.confidence = Confidence::Weak;
      return out;
    }
    return PathArg::unresolved();
  }
  if (k == "member_expression" && allow_indirect) {
    Node obj = node.field("object"), prop = node.field("property");
    if (!obj.is_null() && obj.kind() == "this" && !prop.is_null()) {
      if (auto value = class_member_value(text_of(prop, source), node, source, lookups ? &lookups->members : nullptr))
        return indirect(classify_at(*value, source, false, lookups), PathVia::ClassMember);
    }
    return PathArg::unresolved();
  }
  return PathArg::unresolved();
}

}  // namespace tarv_parser_typescript
