#include "parsers/code/extractors/src/grpc/proto.h"

#include <algorithm>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/grpc/scan.h"

namespace tarv_code_extractors::grpc {

namespace {

namespace uc = tarv_core::unicode;

std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The line up to its first "//" outside a double-quoted string (no escapes).
std::string_view cut_comment(std::string_view line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') in_string = !in_string;
    if (!in_string && line.compare(i, 2, "//") == 0) return line.substr(0, i);
  }
  return line;
}

// A package name as a statement writes it: identifier bytes and dots.
bool dotted_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || is_ident_byte(c); });
}

// The first index in [from, to) of `s` past blanks and the braces that open
// or close blocks before a statement.
size_t skip_blanks_and_braces(std::string_view s, size_t from, size_t to) {
  while (from < to && (s[from] == '{' || s[from] == '}' || tarv_core::ascii::is_space(s[from]))) ++from;
  return from;
}

bool is_package_option(std::string_view name) {
  return name == "go_package" || name == "java_package" || name == "csharp_namespace";
}

// Records `v` (the text after "=") as the option `name` when it is one of the
// three language-package options and has a value.
void set_option(std::string_view name, std::string_view v, ProtoFile& out) {
  v = uc::trim(strip_trailing(uc::trim(v), ';'));
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  v = strip_trailing(v, '"');
  if (v.empty()) return;
  if (name == "go_package") out.go_package = std::string(v);
  if (name == "java_package") out.java_package = std::string(v);
  if (name == "csharp_namespace") out.csharp_namespace = std::string(v);
}

// Reads `option name = value`; returns the name of a package option whose
// value is not on this line (`option go_package =` and the quoted path on the
// next line), so the caller reads it there.
std::optional<std::string_view> read_option(std::string_view rest, ProtoFile& out) {
  const size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = uc::trim(rest.substr(0, eq));
  const std::string_view v = rest.substr(eq + 1);
  if (uc::trim(v).empty() && is_package_option(name)) return name;
  set_option(name, v, out);
  return std::nullopt;
}

// The rpc written after "rpc "; `complete` tells whether the response's ")"
// was found, so a signature broken over lines can be read on.
ProtoRpc read_rpc(std::string_view r, uint32_t line, bool& complete) {
  ProtoRpc rpc;
  rpc.line = line;
  complete = false;
  const size_t open = r.find('(');
  if (open == std::string_view::npos) {
    rpc.name = std::string(uc::trim(strip_trailing(uc::trim(r), ';')));
    return rpc;
  }
  rpc.name = std::string(uc::trim(r.substr(0, open)));
  const std::string_view after = r.substr(open + 1);
  const size_t close = after.find(')');
  if (close == std::string_view::npos) return rpc;
  auto [cs, request] = split_stream(after.substr(0, close));
  rpc.client_streaming = cs;
  rpc.request = std::string(request);
  const std::string_view tail = after.substr(close + 1);
  const size_t returns = tail.find("returns");
  if (returns == std::string_view::npos) return rpc;
  const size_t ropen = tail.find('(', returns);
  if (ropen == std::string_view::npos) return rpc;
  const size_t rclose = tail.find(')', ropen + 1);
  if (rclose == std::string_view::npos) return rpc;
  auto [ss, response] = split_stream(tail.substr(ropen + 1, rclose - ropen - 1));
  rpc.server_streaming = ss;
  rpc.response = std::string(response);
  complete = true;
  return rpc;
}

// An rpc line that ends before its signature does (`rpc A(Req)` with
// `returns (stream Res);` on the next line, or `rpc A` with the request on the
// next) is read on over the lines that follow, up to the line that ends the
// rpc with ";" or a brace.
constexpr int kMaxRpcLines = 8;

bool ends_rpc(std::string_view t) { return t.find_first_of(";{}") != std::string_view::npos; }

struct PendingRpc {
  std::string text;  // the signature so far, lines joined with a blank
  uint32_t line = 0;
  int lines = 1;
};

struct OpenService {
  GrpcService service;
  int64_t depth = 0;
  bool opened = false;
};

}  // namespace

std::pair<bool, std::string_view> split_stream(std::string_view type) {
  const std::string_view t = uc::trim(type);
  // "stream" and a blank of any kind: `stream\tT` streams as `stream T` does.
  if (t.size() > 6 && t.starts_with("stream") && (t[6] == ' ' || t[6] == '\t' || t[6] == '\v' || t[6] == '\f'))
    return {true, uc::trim(t.substr(7))};
  return {false, t};
}

ProtoFile parse_proto(std::string_view text) {
  ProtoFile out;
  std::optional<OpenService> open;
  std::optional<PendingRpc> pending;
  std::string_view pending_option;  // a package option whose value is still to come
  auto add_rpc = [&](ProtoRpc rpc) {
    if (rpc.name.empty()) return;
    open->service.method_names.push_back(rpc.name);
    open->service.methods.push_back(std::move(rpc));
  };
  auto finish_pending = [&] {
    if (!pending) return;
    bool complete = false;
    add_rpc(read_rpc(pending->text, pending->line, complete));
    pending.reset();
  };
  auto close = [&](uint32_t end_line) {
    finish_pending();
    open->service.end_line = end_line;
    out.services.push_back(std::move(open->service));
    open.reset();
  };
  uint32_t i = 0;
  size_t start = 0;
  for (; start < text.size(); ++i) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view cut = cut_comment(line);
    // Braces are counted up to `counted` as statements are met, so a service
    // closed earlier on the line holds none of the statements after it.
    size_t counted = 0;
    bool brace_in_string = false;
    auto count_braces = [&](size_t to) {
      for (; counted < to; ++counted) {
        const char c = cut[counted];
        // Braces inside a double-quoted value (an http path template, a
        // lone "}" as an option's text) are not structure.
        if (c == '"') {
          brace_in_string = !brace_in_string;
        } else if (brace_in_string) {
          continue;
        } else if (c == '{') {
          ++open->depth;
          open->opened = true;
        } else if (c == '}') {
          --open->depth;
        }
      }
      if (open->opened && open->depth <= 0) close(i);
    };
    const std::string_view t = uc::trim(cut);
    if (!pending_option.empty() && !t.empty()) {
      if (t.front() == '"') set_option(pending_option, t, out);
      pending_option = {};
    }
    const bool keyword_line =
        t.starts_with("package ") || t.starts_with("option ") || t.starts_with("service ") || t.starts_with("rpc ");
    // A name without its "(" waits only for a line that opens the request.
    if (pending && (keyword_line || (pending->text.find('(') == std::string::npos && !t.empty() && t.front() != '(')))
      finish_pending();
    if (pending) {
      if (!t.empty()) {
        pending->text += ' ';
        pending->text += t;
      }
      ++pending->lines;
      bool complete = false;
      ProtoRpc rpc = read_rpc(pending->text, pending->line, complete);
      if (complete || ends_rpc(t) || pending->lines >= kMaxRpcLines) {
        pending.reset();
        add_rpc(std::move(rpc));
      }
    } else {
      // A line may hold several statements (`syntax = "proto3"; package p;`,
      // `service S { rpc A(Q) returns (R); rpc B(Q) returns (R); }`): each is
      // read wherever it stands, after the braces that close earlier blocks.
      size_t from = 0;
      bool in_string = false;
      for (size_t k = 0; k <= cut.size(); ++k) {
        if (k < cut.size() && cut[k] == '"') in_string = !in_string;
        if (k < cut.size() && (in_string || cut[k] != ';')) continue;
        const bool last = k == cut.size();
        size_t at = skip_blanks_and_braces(cut, from, k);
        from = k + 1;
        // After another statement only a well-formed one counts, so prose in a
        // block comment ("...; service names ...") is not taken for one.
        bool later = !uc::is_blank(cut.substr(0, at));
        if (open) count_braces(at);
        std::string_view s = uc::trim(cut.substr(at, k - at));
        if (s.starts_with("package ")) {
          const std::string_view v = uc::trim(s.substr(8));
          if (later && (last || !dotted_name(v))) continue;
          if (!v.empty() && !out.package) out.package = std::string(v);
          continue;
        } else if (s.starts_with("option ")) {
          if (auto name = read_option(s.substr(7), out)) pending_option = *name;
          continue;
        } else if (s.starts_with("service ")) {
          const std::string_view rest = s.substr(8);
          const size_t brace = rest.find('{');
          const std::string_view name = uc::trim(rest.substr(0, brace));
          if (later && !is_ident_name(name)) continue;
          if (open) close(open->service.start_line == i || i == 0 ? i : i - 1);
          if (name.empty()) continue;
          open.emplace();
          open->service.name = std::string(name);
          open->service.start_line = open->service.end_line = i;
          counted = at;
          brace_in_string = false;
          if (brace == std::string_view::npos) continue;
          // An rpc may follow the service's "{" on its line.
          at = skip_blanks_and_braces(cut, static_cast<size_t>(rest.data() - cut.data()) + brace, k);
          later = true;
          count_braces(at);
          s = uc::trim(cut.substr(at, k - at));
        }
        if (!open || !s.starts_with("rpc ")) continue;
        const std::string_view r = s.substr(4);
        bool complete = false;
        ProtoRpc rpc = read_rpc(r, i, complete);
        const bool has_request = r.find('(') != std::string_view::npos;
        // After another statement: a signature (the last statement's may go
        // on over the next lines), or `rpc Name;`.
        if (later && !complete && !(is_ident_name(rpc.name) && (last ? has_request : !has_request))) continue;
        const bool can_continue = has_request || !uc::contains_white_space(uc::trim(r));  // `rpc Name` alone
        if (last && !complete && !rpc.name.empty() && can_continue && !ends_rpc(r))
          pending = PendingRpc{std::string(r), i};
        else
          add_rpc(std::move(rpc));
      }
    }
    if (open) count_braces(cut.size());
  }
  out.line_count = i;
  if (open) close(i == 0 ? 0 : i - 1);
  return out;
}

}  // namespace tarv_code_extractors::grpc
