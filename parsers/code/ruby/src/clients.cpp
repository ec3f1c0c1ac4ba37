// Outgoing HTTP calls through Faraday, HTTParty, Net::HTTP, RestClient or an
// instance variable.
#include <array>

#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {
namespace {

namespace ep = tarv_code_domain::endpoint;

struct VerbRow {
  std::string_view method, verb;
};
constexpr std::array<VerbRow, 9> kVerbs{{{"get", "GET"},
                                         {"put", "PUT"},
                                         {"post", "POST"},
                                         {"head", "HEAD"},
                                         {"patch", "PATCH"},
                                         {"delete", "DELETE"},
                                         {"options", "OPTIONS"},
                                         {"post_form", "POST"},
                                         {"get_response", "GET"}}};

bool client_receiver(Node r, std::string_view src) {
  if (r.is_null()) return false;
  std::string_view k = r.kind();
  if (k == "instance_variable") return true;
  if (k != "constant" && k != "identifier" && k != "scope_resolution") return false;
  std::string_view t = text_of(r, src);
  return t == "Faraday" || t == "HTTParty" || t == "Net::HTTP" || t == "RestClient";
}

}  // namespace

Node first_string_descendant(Node n, int depth) {
  if (n.is_null()) return Node();
  // Adjacent literals (`"https://h" "/users"`) are one string to Ruby: the
  // URL is all of them, not its first piece.
  if (n.kind() == "string" || n.kind() == "chained_string") return n;
  if (depth <= 0) return Node();
  for (Node c : named_children(n))
    if (Node s = first_string_descendant(c, depth - 1); !s.is_null()) return s;
  return Node();
}

std::pair<std::string, bool> ruby_string_path(Node str, std::string_view src) {
  std::string out;
  bool interpolated = false;
  if (str.kind() == "chained_string") {
    for (Node piece : named_children(str)) {
      if (piece.kind() != "string") continue;
      auto [text, inner] = ruby_string_path(piece, src);
      out += text;
      interpolated = interpolated || inner;
    }
    return {std::move(out), interpolated};
  }
  for (Node c : named_children(str)) {
    std::string_view k = c.kind();
    if (k == "string_content" || k == "escape_sequence") {
      out += text_of(c, src);
    } else if (k == "interpolation") {
      out += kPlaceholder;
      interpolated = true;
    }
  }
  return {std::move(out), interpolated};
}

void walk_clients(const BodyNodes& body, NodeId from, FileCtx& f) {
  const Fields& fl = fields();
  for (Node n : body.calls) {
    if (!client_receiver(n.field(fl.receiver), f.src)) continue;
    std::string_view method = text_of(n.field(fl.method), f.src);
    std::string_view verb;
    for (const VerbRow& v : kVerbs)
      if (v.method == method) verb = v.verb;
    if (verb.empty()) continue;
    Node args = n.field(fl.arguments);
    if (args.is_null() || args.named_child_count() == 0) continue;
    Node str = first_string_descendant(args.named_child(0), 4);
    if (str.is_null()) continue;
    auto [url, interpolated] = ruby_string_path(str, f.src);
    std::string masked = ep::mask_url_credentials(url);
    auto path = ep::url_to_path(masked);
    // "#{ENV['API_URL']}/users": the path after a base the call does not know.
    if (!path && interpolated) path = ep::path_after_unknown_base(masked);
    if (!path) continue;
    ep::ClientEndpoint e;
    e.method = std::string(verb);
    e.path = std::move(*path);
    e.file = std::string(f.path);
    e.line = uint64_t{n.start_row()} + 1;
    e.col = uint64_t{n.start().column} + 1;
    e.confidence = interpolated ? tarv_core::Confidence::Medium : tarv_core::Confidence::Strong;
    ep::push_client_endpoint_with(f.repo, e, ep::url_host_opts(url), from, f.st.nodes, f.st.edges, f.st.nav,
                                  f.st.endpoint_ids, "ruby");
    ++f.st.endpoint_count;
  }
}

}  // namespace tarv_parser_ruby
