#include "code-domain/src/file_parse.h"

#include "core/src/unicode.h"

namespace tarv_code_domain {

using tarv_core::unicode::append_quoted;

std::string receiver_text(std::string_view text) {
  return std::string(tarv_core::unicode::truncate_bytes(text, kMaxReceiverBytes));
}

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
