#pragma once
// The toolbox the gRPC extractors share. They find services, servers, stubs
// and procedure calls by reading text, not syntax trees, so they need cheap
// answers to small questions: is this file generated, does this hit sit on
// a comment line or right after a declaration keyword, what does this quoted
// literal hold, which packages does the file import. Every function here is
// pure and never fails; a question without an answer gives nothing.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::grpc {

// Import paths the pre-filters and the Connect and Twirp scanners look for.
inline constexpr std::string_view kGoGrpcImport = "google.golang.org/grpc";
inline constexpr std::string_view kConnectGoImport = "connectrpc.com/connect";
inline constexpr std::string_view kConnectGoLegacyImport = "github.com/bufbuild/connect-go";
inline constexpr std::string_view kTwirpGoImport = "github.com/twitchtv/twirp";

// A file naming any of these talks gRPC, in one language or another.
inline constexpr std::array<std::string_view, 19> kGrpcContextNeedles{
    kGoGrpcImport,    "grpc.Dial",          "grpc.NewClient",        "io.grpc",        "@grpc/grpc-js",
    "Grpc.Net.Client", "GrpcChannel",       "Grpc.Core",             "AddGrpcClient<", "import grpc",
    "grpc.aio",       "grpc.insecure_channel", "_pb2_grpc",          "tonic::",        "require 'grpc'",
    "require \"grpc\"", "_services_pb",     "grpcpp",                "package:grpc/"};
// Generated server base names that may appear without any of the above.
inline constexpr std::array<std::string_view, 3> kGrpcServerHintNeedles{"Unimplemented", "ImplBase", "Servicer"};
inline constexpr std::array<std::string_view, 4> kConnectNeedles{kConnectGoImport, kConnectGoLegacyImport,
                                                                 "@connectrpc/connect", "@bufbuild/connect"};
// Twirp constructor shapes; they mean something only in a Twirp repository.
inline constexpr std::array<std::string_view, 3> kTwirpNeedles{"ProtobufClient(", "JSONClient(", "Server("};
// Stub constructors of services named "...Service" or "...Svc".
inline constexpr std::array<std::string_view, 7> kClientSuffixNeedles{
    "ServiceClient(",        "SvcClient(",           "ServiceStub(",              "SvcStub(",
    "ServiceGrpc.newBlockingStub(", "ServiceGrpc.newStub(", "ServiceGrpc.newFutureStub("};

bool is_ident_byte(char c);
// A non-empty run of identifier bytes.
bool is_ident_name(std::string_view s);

// The mapped value of `key`, or null; a text table's text, or none.
template <typename Map, typename Key>
auto lookup(const Map& map, const Key& key) {
  if constexpr (requires { map.find_text(key); }) {
    return map.find_text(key);
  } else {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }
}

// A marker of generated code in the first 40 lines, compared in ASCII lower case.
bool is_generated_source(std::string_view text);
// Whether the text of `pos`'s line before `pos` opens like a comment.
bool in_comment_line(std::string_view text, size_t pos);
// `in_comment_line` for a caller that knows where `pos`'s line starts.
bool in_comment_line_at(std::string_view text, size_t line_start, size_t pos);

// The shared line index, with the comment-line test the gRPC scans ask of
// every hit.
class LineIndex : public anchor::LineIndex {
 public:
  explicit LineIndex(std::string_view text) : anchor::LineIndex(text), text_(text) {}
  // Whether `pos` is on a line that opens like a comment (`in_comment_line`).
  bool in_comment_line(size_t pos) const { return in_comment_line_at(text_, line_start(pos), pos); }

 private:
  std::string_view text_;
};

// Whether a blank run and a declaration keyword ("func", "class", ...) end
// right before `pos`: the hit names a declaration, not a use.
bool follows_decl_keyword(std::string_view text, size_t pos);
// Whether a blank run and an access modifier ("public", "private",
// "protected", "internal") end right before `pos`: a constructor is declared.
bool follows_access_modifier(std::string_view text, size_t pos);
// The inner text of a quoted literal, bare or after `name:` / `name =`.
std::optional<std::string_view> string_literal(std::string_view text);
// The text between the first quote character and its partner.
std::optional<std::string_view> first_quoted(std::string_view text);
// The rest of `line` after `keyword` and white space, when the line begins
// with the keyword as a word.
std::optional<std::string_view> after_keyword(std::string_view line, std::string_view keyword);
// An import path up to white space or punctuation, with a glob suffix and
// trailing separators removed.
std::string_view bare_path(std::string_view text);
// The last "::" segment of a type path, without generic arguments.
std::string_view last_path_segment(std::string_view text);

// The pre-filters of the build's RPC needle step.
bool file_has_grpc_context(std::string_view text);
bool may_hold_grpc_server(std::string_view text);
bool may_hold_proto_rpc(std::string_view text, bool twirp);

// The import paths of the file's first 120 lines, at most 32, in the order
// first found.
std::vector<std::string> client_package_evidence(std::string_view text);
// The RPC_PACKAGE cell {"imports":[...]} of those paths; none without any.
std::optional<tarv_core::Cell> client_evidence_cell(std::string_view text);
// {"file":...,"start_line":...,"end_line":...} as a POSITION cell.
tarv_core::Cell position_cell(std::string_view path, uint32_t start_line, uint32_t end_line);

}  // namespace tarv_code_extractors::grpc
