#include "code-domain/src/file_parse.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace tarv_code_domain {

namespace {

// The quoted form of message values: "..." with \" \\ \t \r \n \0, and \u{hex}
// for control, format, private-use, unassigned, separator (other than the
// plain space) and Grapheme_Extend characters. Bad UTF-8 shows as U+FFFD.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) c = 0xFFFD;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    bool escape = false;
    if (c != ' ') {
      switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: escape = true; break;
        default: escape = u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
      }
    }
    if (escape) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      char buf[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
      out.append(buf, static_cast<size_t>(len));
    }
  }
  out.push_back('"');
}

}  // namespace

const std::string& CallQualifier::name() const {
  switch (v.index()) {
    case 0: return std::get<Bare>(v).name;
    case 1: return std::get<SelfMethod>(v).name;
    case 2: return std::get<SuperMethod>(v).name;
    case 3: return std::get<Attribute>(v).name;
    default: return std::get<ComplexReceiver>(v).name;
  }
}

std::string debug_text(const CallQualifier& q) {
  std::string out;
  auto one = [&](const char* variant, const std::string& text) {
    out += variant;
    out += '(';
    append_quoted(out, text);
    out += ')';
  };
  auto two = [&](const char* variant, const char* f1, const std::string& t1, const std::string& t2) {
    out += variant;
    out += " { ";
    out += f1;
    out += ": ";
    append_quoted(out, t1);
    out += ", name: ";
    append_quoted(out, t2);
    out += " }";
  };
  switch (q.v.index()) {
    case 0: one("Bare", std::get<CallQualifier::Bare>(q.v).name); break;
    case 1: one("SelfMethod", std::get<CallQualifier::SelfMethod>(q.v).name); break;
    case 2: one("SuperMethod", std::get<CallQualifier::SuperMethod>(q.v).name); break;
    case 3: {
      const auto& a = std::get<CallQualifier::Attribute>(q.v);
      two("Attribute", "base", a.base, a.name);
      break;
    }
    default: {
      const auto& c = std::get<CallQualifier::ComplexReceiver>(q.v);
      two("ComplexReceiver", "receiver", c.receiver, c.name);
      break;
    }
  }
  return out;
}

std::string ParseError::message() const {
  if (kind == Kind::LanguageInit) return "tree-sitter language init failed: " + detail;
  return "tree-sitter parse produced no tree";
}

}  // namespace tarv_code_domain
