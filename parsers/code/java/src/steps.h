#pragma once
// The steps of the Java parser, grouped by the source file that holds them,
// in the order `parse_file` runs them.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/di_stats.h"
#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/java/src/file_ctx.h"

namespace tarv_parser_java {

using OwnAnnotation = std::pair<std::string_view, Syn>;  // simple name, annotation node
using tarv_code_domain::endpoint::JvmAnnotation;

// ---- parse.cpp -----------------------------------------------------------
void collect_import(Syn node, const FileCtx& f, Acc& acc);
// TARV_QNAME_DEBUG: on for any non-empty value other than "0".
bool qname_debug();

// ---- declarations.cpp ------------------------------------------------------
// Declares one type and everything in its body. Nested types are walked with
// an explicit stack, so the nesting depth of the input never reaches the
// thread's stack. False when the node is no named type declaration.
bool visit_type_decl(Syn node, const FileCtx& f, std::string_view prefix, NodeId parent, Acc& acc);
// One member of a type body other than a nested type (those are handled by
// the type walk); returns the routes the member declared.
uint64_t visit_type_member(Syn node, const FileCtx& f, const MemberCtx& ctx, Acc& acc);
// The CODE, POSITION and DOC cells of a declaration the walk met.
std::vector<tarv_core::Cell> entity_cells(Syn node, const FileCtx& f, const Acc& acc);
// The text of the node's modifiers as the annotation tests read it: without
// comments, each annotation under its simple name.
std::optional<std::string> modifiers_text(Syn node, std::string_view src);
bool has_modifier(Syn node, std::string_view word);
bool has_annotation(std::string_view text, std::string_view needle);
std::vector<OwnAnnotation> own_annotation_nodes(Syn node, std::string_view src);
std::vector<JvmAnnotation> own_annotations(Syn node, std::string_view src);
std::vector<Syn> body_methods(Syn body);
// The type text a field declared with `type` records for receiver typing:
// a plain or qualified type name, none for anything else.
std::optional<std::string_view> recorded_type_name(Syn type, std::string_view src);
// A "{}::{}" qname, or `name` alone under an empty scope.
std::string join_qname(std::string_view scope, std::string_view name);

// ---- enums.cpp -------------------------------------------------------------
// Supertypes of a type declaration as INHERITS_FROM / IMPLEMENTS references.
void emit_supertypes(Syn node, bool is_interface, NodeId type_id, const FileCtx& f, Acc& acc);
void emit_heritage_ref(std::string_view text, tarv_core::EdgeCategoryId category, NodeId from, NodeId module,
                       uint32_t line, Acc& acc);
// First pass over an enum body: every constant's id by name.
void register_enum_constants(Syn body, const MemberCtx& ctx, std::string_view src, tarv_core::RepoId repo,
                             Acc& acc);
// Second pass, one constant: its node and the methods of its body.
void visit_enum_constant(Syn constant, const FileCtx& f, const MemberCtx& ctx, Acc& acc);
void push_member_ref(Acc& acc, MemberRef ref);
struct MemberRefCounts {
  uint64_t member_uses = 0;
  uint64_t member_refs = 0;
};
MemberRefCounts resolve_member_refs(const FileCtx& f, Acc& acc);

// ---- injection.cpp ---------------------------------------------------------
bool is_bean_type(Syn node, std::string_view src);
Lombok lombok_mode(Syn node, std::string_view src, bool is_bean);
// DATA_ENTITY node of an entity class, then ACCESSES_DATA edges of a
// repository type.
void data_entity_and_repository(Syn node, std::string_view name, NodeId type_id, const FileCtx& f, Acc& acc);
std::optional<std::string_view> injectable_type_name(Syn type, std::string_view src);
void emit_params_as_injects(Syn params, const FileCtx& f, NodeId owner, tarv_code_domain::di_stats::DiShape shape,
                            Acc& acc);
void push_inject_ref(NodeId from, NodeId module, std::string_view type_name,
                     tarv_code_domain::di_stats::DiShape shape, uint32_t line, Acc& acc);
void field_injection(Syn field, const FileCtx& f, const MemberCtx& ctx, Acc& acc);
void lombok_field_injection(Syn field, const FileCtx& f, const MemberCtx& ctx, Acc& acc);
void constructor_injection(Syn ctor, const FileCtx& f, const MemberCtx& ctx, Acc& acc);

// ---- methods.cpp -----------------------------------------------------------
// The longest class-level route prefix (or client interface path) whose
// members' routes and calls are recorded. Every member's path carries the
// whole prefix, so a prefix as long as the file would make the members'
// paths the square of it; real prefixes are a few short segments.
inline constexpr size_t kMaxRoutePrefix = 256;
uint64_t visit_method(Syn method, const FileCtx& f, std::string_view owner_qname, NodeId owner_id,
                      std::string_view route_prefix, const std::optional<ClientIface>& client_iface,
                      const std::optional<std::string>& enum_qname, Acc& acc);
uint64_t check_route_annotations(Syn node, const FileCtx& f, NodeId handler, std::string_view route_prefix,
                                 Acc& acc);
void emit_ktor_route(std::string_view verb, std::string_view path, const FileCtx& f, Acc& acc);
// The three scans of the raw text for routes registered by string.
void scan_text_routes(const FileCtx& f, Acc& acc);
Syn ann_pair_value(Syn annotation, std::string_view key, std::string_view src);
std::optional<std::string_view> element_string(Syn node, std::string_view src);
std::string_view java_string_inner(Syn node, std::string_view src);
std::optional<std::string_view> ann_pair(Syn annotation, std::string_view src);
std::optional<std::string_view> ann_path(Syn annotation, std::initializer_list<std::string_view> keys,
                                         std::string_view src);
std::optional<std::string_view> annotation_string_arg(Syn args, std::string_view src);

// ---- calls.cpp -------------------------------------------------------------
// Every parameter of a method with a body, as a declared local; the body's
// own locals are declared by `collect_calls_in`.
void declare_parameters(Syn params, std::string_view src, NodeId method_id, Acc& acc);
// Once the file's field types are known: each declared local as a local
// without a type, but for those that hold their field's own type; and each
// plain receiver of a nested class's method that names a field of a class
// around it as a local of that field's type.
void record_declared_locals(Acc& acc);
void collect_calls_in(Syn body, const FileCtx& f, NodeId method_id, const EnumRefScope* scope, Acc& acc);

// ---- clients.cpp -----------------------------------------------------------
enum class ClientLibrary : uint8_t { Jdk, OkHttp, Apache, Generic };

struct ClientCandidate {
  std::string_view verb;
  std::optional<std::string_view> path;
  Syn annotation;
};

std::optional<ClientIface> client_iface_of(const std::vector<OwnAnnotation>& annotations,
                                           const std::vector<Syn>& methods, std::string_view src,
                                           bool imports_retrofit, bool imports_feign);
// Whether an interface is a Micronaut declarative client (@Client from
// io.micronaut.http.client.annotation).
bool is_micronaut_client(const std::vector<OwnAnnotation>& annotations, std::string_view src,
                         bool imports_micronaut_client);
std::vector<ClientCandidate> client_candidates(const std::vector<OwnAnnotation>& annotations,
                                               ClientFlavour flavour, std::string_view src);
// Endpoints of one method of a client interface; returns how many were pushed.
uint64_t push_client_candidates(Syn method, NodeId method_id, const ClientIface& iface, const FileCtx& f,
                                Acc& acc);
void client_from_invocation(Syn invocation, const FileCtx& f, NodeId method_id, Acc& acc);
void client_from_creation(Syn creation, const FileCtx& f, NodeId method_id, Acc& acc);
bool emit_java_client_endpoint(Syn call, std::string_view verb, Syn url_arg, ClientLibrary library,
                               const FileCtx& f, NodeId method_id, Acc& acc);

std::optional<std::string_view> upper_verb_annotation(std::string_view name);
std::optional<std::string_view> exchange_verb(std::string_view name);
std::optional<std::string_view> verb_in_text(std::string_view text);
std::optional<std::string_view> http_method_arg_verb(Syn args, std::string_view src);
Syn first_arg(Syn args);
bool is_jdk_new_builder(Syn invocation, std::string_view src);
struct HostPath {
  std::optional<std::string> host;
  std::string path;
};
HostPath base_url_parts(std::string_view text);
HostPath prefix_parts(std::string_view text);

}  // namespace tarv_parser_java
