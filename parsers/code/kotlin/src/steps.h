#pragma once
// The steps of the Kotlin parser, by module, in the order the entry runs
// them: the declaration walk (parse.cpp), then for each class android, spring
// and calls; for each function android, spring and calls; then routes.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/cell.h"
#include "parsers/code/kotlin/src/file_ctx.h"

namespace tarv_parser_kotlin {

// ---- parse.cpp -------------------------------------------------------------
void walk_members(Syn node, const FileCtx& ctx, const MemberScope& scope, FileAcc& acc);
NodeId declare(Syn node, std::string_view name, std::string_view qname, tarv_core::NodeKindId kind, NodeId parent,
               const FileCtx& ctx, FileAcc& acc);
std::vector<tarv_core::Cell> cells_of(Syn node, std::string_view source, std::string_view path,
                                      const std::optional<std::string>& doc);
// The leading doc comment of a node the member walk met.
std::optional<std::string> leading_doc(Syn node, const FileCtx& ctx, const FileAcc& acc);
void collect_import(Syn node, const FileCtx& ctx, FileAcc& acc);
Syn initializer(Syn property);
bool is_plain_literal(Syn expr, std::string_view source);

// ---- calls.cpp -------------------------------------------------------------
namespace calls {
void collect(Syn fn, NodeId fn_id, const OwnerSets& owner, const FileCtx& ctx, FileAcc& acc);
void heritage(Syn cls, NodeId cls_id, bool is_interface, const FileCtx& ctx, FileAcc& acc);
void record_ctor_field_types(Syn cls, NodeId cls_id, const FileCtx& ctx, FileAcc& acc);
void record_property_type(Syn property, NodeId cls_id, const FileCtx& ctx, FileAcc& acc);
// Once the file is walked: each plain receiver of an inner class's function
// that names a property of a class around it, as a local of its type.
void type_outer_property_receivers(FileAcc& acc);
NameSet member_fn_names(Syn body, std::string_view source);
NameSet member_prop_names(Syn cls, Syn body, std::string_view source);
std::vector<Syn> params_of(Syn fn);
std::vector<Syn> ctor_property_params(Syn cls);
std::optional<std::string_view> field_type_name(Syn node, std::string_view source);
std::string_view simple_type_name(Syn user_type, std::string_view source);
bool is_extension(Syn fn);
// The simple name of the type an extension function extends (`Foo` of `fun
// Foo.bar()`, `fun Foo?.bar()` and `fun Foo<T>.bar()`); none for a function
// or parenthesised receiver type, and for a function that is no extension.
std::optional<std::string_view> extension_receiver(Syn fn, std::string_view source);
struct NavParts {
  Syn receiver;
  std::string_view member;
};
std::optional<NavParts> nav_parts(Syn navigation, std::string_view source);
// Client endpoint detection for one call (RestTemplate, WebClient, RestClient,
// Ktor client): a call expression, or the comparisons a one-argument generic
// call is misread as (see `misread_generic_call`). `parent` is the node the
// call stands in, as the body walk met it.
void detect_client(Syn call, Syn parent, NodeId fn_id, const FileCtx& ctx, FileAcc& acc);
bool emit_url_endpoint(Syn call, std::string_view verb, Syn args, NodeId fn_id, const FileCtx& ctx, FileAcc& acc);
// `recv.m<T>(x)`, one simple type and one argument, which the grammar reads
// as the comparisons (recv.m < T) > (x) when nothing follows it: the
// navigation recv.m and the argument x.
struct MisreadCall {
  Syn navigation;
  Syn argument;
};
std::optional<MisreadCall> misread_generic_call(Syn n, std::string_view source);
bool is_rest_template_receiver(Syn receiver, std::string_view source);
std::optional<std::string_view> http_method_arg_verb(Syn args, std::string_view source);
// Verb of a Ktor request block: nothing when the block assigns no method;
// otherwise the assigned verb, itself absent when it names none.
std::optional<std::optional<std::string_view>> ktor_block_method(Syn annotated_lambda, std::string_view source);
// "[kotlin] refs: ..." and "[kotlin] local types: ..." of `trace`.
std::string marker(std::span<const tarv_code_domain::FileParse> parses, std::string_view repo);
std::string local_types_marker(std::span<const tarv_code_domain::FileParse> parses, std::string_view repo);
}  // namespace calls

// ---- spring.cpp ------------------------------------------------------------
namespace spring {
inline std::array<std::atomic<uint64_t>, 6> COUNTS{};
// The longest class route prefix whose functions' routes are recorded; real
// prefixes are a few short segments.
inline constexpr size_t kMaxRoutePrefix = 256;

struct AnnotationPart {
  Syn args;  // null for a marker annotation
  std::string_view name;
  Syn node;
};
using OwnAnnotation = tarv_code_domain::endpoint::JvmAnnotation;

struct TypeInfo {
  std::string route_prefix;
  bool is_bean = false;
  bool is_client = false;  // a Feign client: its mappings name routes it calls
};
TypeInfo on_type(Syn cls, std::string_view name, NodeId cls_id, const FileCtx& ctx, FileAcc& acc);
void on_method(Syn fn, NodeId fn_id, std::string_view prefix, const FileCtx& ctx, FileAcc& acc);
void on_property(Syn property, NodeId cls_id, const FileCtx& ctx, FileAcc& acc);
void on_secondary_ctor(Syn ctor, NodeId cls_id, bool is_bean, const FileCtx& ctx, FileAcc& acc);
void emit_route(std::string_view verb, std::string_view path, NodeId handler, const FileCtx& ctx, FileAcc& acc);
std::vector<AnnotationPart> own_annotation_parts(Syn node, std::string_view source);
std::vector<OwnAnnotation> own_annotations(Syn node, std::string_view source);
std::optional<std::string_view> annotation_path_arg(Syn args, std::string_view source);
// The value node `annotation_path_arg` reads its text from; null when it reads none.
Syn annotation_path_value(Syn args, std::string_view source);
std::optional<std::string_view> named_string_arg(Syn args, std::string_view key, std::string_view source);
// The value of the named argument `key` (the first one), read or not.
Syn named_arg_value(Syn args, std::string_view key, std::string_view source);
std::optional<std::string_view> string_value(Syn node, std::string_view source);
std::string_view literal_content(Syn node, std::string_view source);
std::string_view simple_type_name(Syn user_type, std::string_view source);
bool requests_injection(Syn node, std::string_view source);
std::optional<std::string_view> injectable_type(Syn type, std::string_view source);
void inject_from_param(Syn param, NodeId owner, const FileCtx& ctx, FileAcc& acc);
}  // namespace spring

// ---- android.cpp -----------------------------------------------------------
namespace android {
inline std::array<std::atomic<uint64_t>, 4> COUNTS{};

void on_type(Syn cls, tarv_core::NodeKindId kind, NodeId cls_id, const FileCtx& ctx, FileAcc& acc);
tarv_core::Cell component_role_cell();
bool on_interface_fn(Syn fn, NodeId fn_id, const FileCtx& ctx, FileAcc& acc);
struct Placeholders {
  std::string text;
  bool replaced = false;
};
Placeholders placeholders(std::string_view text);
struct ClientUrl {
  std::string url;
  bool exact = false;
};
std::optional<ClientUrl> client_url(Syn expr, std::string_view source);
bool concat_parts(Syn node, std::string_view source, std::string& out, bool& seen);
void emit_client_endpoint(Syn site, std::string_view verb, std::string_view path, std::optional<std::string> host,
                          bool exact, NodeId fn_id, const FileCtx& ctx, FileAcc& acc);
bool imports_ktor_client(const FileAcc& acc);
// Whether the file imports from Micronaut's HTTP client.
bool imports_micronaut_client(const FileAcc& acc);
}  // namespace android

// ---- routes.cpp ------------------------------------------------------------
namespace routes {
inline std::array<std::atomic<uint64_t>, 3> COUNTS{};

struct KtorCall {
  enum class Shape { None, VerbBlock, PathCall } shape = Shape::None;
  std::optional<std::string_view> verb;  // absent for route(...)
  std::string_view path;
  Syn args;
  Syn lambda;
};
KtorCall ktor_call(Syn node, std::string_view source);
std::optional<std::string_view> ktor_verb(std::string_view name);
std::optional<std::string_view> literal_body(Syn string_literal, std::string_view source);
void scan_ktor(Syn root, std::string_view source, const FileCtx& ctx, FileAcc& acc);
void scan_text_routes(std::string_view source, tarv_core::RepoId repo, FileAcc& acc);
}  // namespace routes

}  // namespace tarv_parser_kotlin
