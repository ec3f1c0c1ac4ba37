#pragma once
// The shared spelling of HTTP routes and client endpoints. A server route
// found by one parser and a client call found by another only meet when both
// name the path the same way, so every producer and resolver goes through
// these functions; none of them keeps state or fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_domain::endpoint {

// ---- Qnames ---------------------------------------------------------------

// A path stays as written when it is empty, "<unresolved>", starts with '/'
// or is a template expression ("${...}"); anything else gets `abs_path`.
bool is_canonical_http_path(std::string_view path);
std::string canonical_http_path(std::string_view path);

// "GET /users".
std::string route_qname(std::string_view verb, std::string_view path);
// "endpoint:GET:/users". A query is kept: qnames never cut one.
std::string endpoint_qname(std::string_view verb, std::string_view path);

// The ENDPOINT node id of a verb and path.
tarv_core::NodeId endpoint_id(tarv_core::RepoId repo, std::string_view verb, std::string_view path);

// "<qname> @<owner>"; the qname itself when the owner is empty.
std::string with_owner(std::string_view qname, std::string_view owner);

struct OwnerSplit {
  std::string_view route;
  std::optional<std::string_view> owner;
};
// Splits at the last " @". No owner when there is none, or when what follows
// is empty or holds white space; the route is then the whole qname.
OwnerSplit split_owner(std::string_view qname);

// A route under a router mount. A literal prefix is joined into the path;
// a parameter or field mount stays a marker for the router binding to
// resolve: "GET <mount:param:pkg.New#0>/users", "GET <mount:field:T.f>/x".
std::string mount_route_qname(std::string_view verb, const Mount& mount, std::string_view path);

struct MountedRoute {
  std::string_view verb;
  Mount mount;  // Param or Field, with an empty suffix (it stays in the path)
  std::string_view path;
};
// Reads back a marker qname that `mount_route_qname` made.
std::optional<MountedRoute> parse_mount_route_qname(std::string_view qname);

// ---- Paths and URLs -------------------------------------------------------

// Trimmed, leading slashes dropped, one '/' in front; "/" when nothing is
// left. Inner and trailing slashes stay.
std::string abs_path(std::string_view path);
// Prefix plus path with exactly the slash handling route tables expect (see
// the definition for the corner cases of "/" and empty parts).
std::string join_path(std::string_view prefix, std::string_view path);
// The same, except that an empty `part` adds nothing (`join_path` adds a
// slash for it): for prefixes made of parts that may be left out.
std::string join_path_part(std::string_view prefix, std::string_view part);
// `join_path`, joined onto `prefix` in place: a prefix built from many parts
// is not copied once for every part.
void join_path_onto(std::string& prefix, std::string_view path);
// A class-level prefix plus a method path, made absolute.
std::string compose_route_path(std::string_view prefix, std::string_view path);
// Nested router scopes plus a path.
std::string join_scope(std::span<const std::string_view> scopes, std::string_view path);
std::string join_scope(std::span<const std::string> scopes, std::string_view path);

// The text before the first '?' or '#' (of a URL's, after its user
// information).
std::string_view cut_query(std::string_view url);

struct Authority {
  std::string_view authority;
  std::string_view path;  // from the first '/' after the authority; "/" when none
};
// Splits "scheme://authority/path", and "//user@authority/path" (a
// scheme-relative URL with user information). Nothing when there is no
// "://", or when a '/' comes before it (then it sits inside a path).
std::optional<Authority> split_authority(std::string_view url);

struct UrlParts {
  std::optional<std::string> host;
  std::optional<std::string> path;
};
// Host (user information dropped, port kept) and path of a URL or path.
UrlParts url_split(std::string_view url);
std::optional<std::string> url_to_path(std::string_view url);
// As `url_split` on the trimmed text, but a host is kept only behind a
// well-formed scheme and when it holds nothing but host characters, so a
// template such as "${HOST}" never becomes a host.
UrlParts client_url_split(std::string_view url);
// The path of a concatenated client URL that starts with a value not known
// where it is written, each unknown operand read as "${…}": base +
// "/owners" or hostname + "pets/visits" (a base such as
// "http://visits-service/" ends in its own slash). The base stays a
// placeholder in front of the path, which the HTTP resolver folds away when
// it pairs the call with a route; a literal that goes on with the base
// itself, host + ":8080/api", keeps the base up to its first slash. None
// when no literal path segment follows the base, or the text holds a scheme.
std::optional<std::string> path_after_unknown_base(std::string_view url);

struct ClientPath {
  std::string path;
  bool changed = false;
};
// Scheme, authority and query removed from a client path; no '/' is added.
ClientPath normalise_client_path(std::string_view path);

// ---- Verbs ----------------------------------------------------------------

// Static upper-case verb texts, or nothing.
std::optional<std::string_view> jaxrs_verb(std::string_view name);
// The verbs the words of a `method = ...` annotation element name
// (`RequestMethod.POST`, `{GET, PUT}`, `[GET, PUT]`), in order, each once.
std::vector<std::string_view> listed_jaxrs_verbs(std::string_view text);
std::optional<std::string_view> mapping_verb(std::string_view name);
std::optional<std::string_view> rest_template_verb(std::string_view method);
std::optional<std::string_view> http_method_ref_verb(std::string_view text);

// One annotation of a JVM declaration: its simple name and its path argument
// (absent for a bare annotation, possibly empty).
struct JvmAnnotation {
  std::string_view name;
  std::optional<std::string_view> value;
};

struct JvmRoute {
  std::string_view verb;  // static text
  std::string path;
  bool operator==(const JvmRoute&) const = default;
};

// The class-level prefix: the value of the first Path, Controller or
// RequestMapping annotation that has a non-empty one; empty otherwise.
std::string jvm_route_prefix(std::span<const JvmAnnotation> annotations);
// The routes a method's annotations declare under a class prefix.
std::vector<JvmRoute> jvm_annotation_routes(std::span<const JvmAnnotation> annotations,
                                            std::string_view prefix);

// ---- Receivers ------------------------------------------------------------

// The identifier that ends just before `offset` (clamped), skipping ASCII
// white space; empty when there is none.
std::string_view ident_before(std::string_view text, size_t offset);
// Whether a receiver name looks like an HTTP client object.
bool is_http_client_receiver(std::string_view name);

// ---- Hit cells and client endpoints ---------------------------------------

// A JSON string body for hit cells: \" \\ \n and \u00xx for other controls.
std::string esc(std::string_view text);

// The ENDPOINT_HIT cell of a channel client site (WebSocket, gRPC):
// {"via":...} or {"via":...,"host":...} when the host is not empty.
tarv_core::Cell channel_hit_cell(std::string_view via, std::string_view host);

// One outgoing HTTP call site, as the caller found it.
struct ClientEndpoint {
  std::string method;
  std::string path;  // any form; made canonical for the qname
  std::string file;
  uint64_t line = 0;  // 1-based
  uint64_t col = 0;
  tarv_core::Confidence confidence = tarv_core::Confidence::Strong;
};

struct ClientEndpointOpts {
  std::optional<std::string> raw;   // the URL expression as written
  std::optional<std::string> host;  // the host the URL names
  // The URL as written with each interpolation's own expression kept
  // ("${BASE}/users/${uid}"), so that the endpoint folding can put the value
  // of a base-URL constant, and its host, in place of the first one.
  std::optional<std::string> template_text = std::nullopt;
};

// The options of a call site whose URL is `url` as written: the host it
// names, when it names one, so that a call to an outside host is known as
// such and a host naming a service of the build narrows the pairing.
ClientEndpointOpts url_host_opts(std::string_view url);

// `text` with the user information of every URL in it ("user:pw@",
// "token@") and the value of every secret-named query parameter
// (`?api_key=...`) replaced by "***", so no credential is recorded with a
// URL or a path. In a text holding a URL or a query, a well-known service
// key or web token (`?key=sk_live_...`) is masked the same way.
std::string mask_url_credentials(std::string_view text);

// The ENDPOINT_HIT cell of a client endpoint whose canonical path is
// `canonical_path`; "raw" is written, credentials masked, when `raw` is given,
// and "template" after it when `template_text` is.
tarv_core::Cell endpoint_hit_cell(const ClientEndpoint& ep, std::string_view canonical_path,
                                  std::optional<std::string_view> raw, std::optional<std::string_view> host,
                                  std::optional<std::string_view> template_text = std::nullopt);

namespace detail {
// Appends the ENDPOINT node of a first call site and records it.
void push_endpoint_node(tarv_core::RepoId repo, const ClientEndpoint& ep, const ClientEndpointOpts& opts,
                        tarv_core::NodeId id, std::string_view canonical_path, std::string_view qname,
                        std::vector<tarv_core::Node>& nodes, CodeNav& nav);
// Appends a record of node `id` for a later call site whose host, or
// template, no earlier site of the node in the file names. Narrowing by host
// and the marking of outside hosts read every call site's host: a file that
// calls one path on two services must not read as calling only the first,
// nor two bases of one path fold into one. The sites already named are
// looked up in `nav.site_hosts`, not read node by node.
void push_site_of_new_host(tarv_core::RepoId repo, const ClientEndpoint& ep, const ClientEndpointOpts& opts,
                           tarv_core::NodeId id, std::string_view canonical_path, std::vector<tarv_core::Node>& nodes,
                           CodeNav& nav);
}  // namespace detail

namespace detail {
// The CALLS edge of one client call site. With a language, it carries that
// site ("parser:<language>", the call's file and line): the endpoint node
// only knows the file's first site, so an edge without a site of its own
// would be placed there.
tarv_core::Edge client_call_edge(const ClientEndpoint& ep, tarv_core::NodeId caller, tarv_core::NodeId endpoint,
                                 std::string_view language);
}  // namespace detail

// Emits one call site: the file's ENDPOINT node on the first call (its hit
// cell describes that first site; a later site adds a record of the same
// node only when it names a host or template no earlier site names) and, on every call,
// a CALLS edge from `caller`, carrying the call's own site when the
// parser's `language` is given (empty: the caller attaches its evidence).
// The node, when made, is the last node appended and the edge is always the
// last edge appended.
template <typename IdSet = absl::flat_hash_set<tarv_core::NodeId>>
tarv_core::NodeId push_client_endpoint_with(tarv_core::RepoId repo, const ClientEndpoint& ep,
                                            const ClientEndpointOpts& opts, tarv_core::NodeId caller,
                                            std::vector<tarv_core::Node>& nodes,
                                            std::vector<tarv_core::Edge>& edges, CodeNav& nav, IdSet& emitted,
                                            std::string_view language) {
  std::string path = canonical_http_path(ep.path);
  std::string qname = endpoint_qname(ep.method, path);
  tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, node_kind::ENDPOINT, qname);
  if (emitted.insert(id).second)
    detail::push_endpoint_node(repo, ep, opts, id, path, qname, nodes, nav);
  else
    detail::push_site_of_new_host(repo, ep, opts, id, path, nodes, nav);
  edges.push_back(detail::client_call_edge(ep, caller, id, language));
  return id;
}

template <typename IdSet = absl::flat_hash_set<tarv_core::NodeId>>
tarv_core::NodeId push_client_endpoint(tarv_core::RepoId repo, const ClientEndpoint& ep, tarv_core::NodeId caller,
                                       std::vector<tarv_core::Node>& nodes, std::vector<tarv_core::Edge>& edges,
                                       CodeNav& nav, IdSet& emitted, std::string_view language) {
  return push_client_endpoint_with(repo, ep, ClientEndpointOpts{}, caller, nodes, edges, nav, emitted, language);
}

// Where an HTTP node is: the first ENDPOINT_HIT cell with a non-empty
// "file", else the first such ROUTE_METHOD cell. The line is the cell's
// 1-based "line" made 0-based, absent unless it is at least 1.
struct HttpSpan {
  std::string file;
  std::optional<int64_t> line;
  bool operator==(const HttpSpan&) const = default;
};
std::optional<HttpSpan> http_node_span(std::span<const tarv_core::Cell> cells);

}  // namespace tarv_code_domain::endpoint
