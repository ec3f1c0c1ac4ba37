// Call sites inside function and method bodies.
#include <string>
#include <vector>

#include "parsers/code/scala/src/steps.h"

namespace tarv_parser_scala {

using tarv_code_domain::CallQualifier;

namespace {

// The texts come from `utf8`, and a receiver is copied only as far as it is
// kept: in a chain `a.f().g()` each receiver holds the one before it, so
// checking or copying each one whole would cost the square of the chain's
// length.
CallQualifier qualifier_of(Syn callee, BareAs bare, const tarv_parser_kit::Utf8Ranges& utf8) {
  std::string_view k = callee.kind();
  if (k == "field_expression") {
    Syn value = callee.field("value");
    std::string_view value_text = utf8.text_of(value);
    std::string field_text(utf8.text_of(callee.field("field")));
    if (value_text == "this") return CallQualifier::SelfMethod{std::move(field_text)};
    if (!value.is_null() && value.kind() == "identifier")
      return CallQualifier::Attribute{std::string(value_text), std::move(field_text)};
    return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(value_text), std::move(field_text)};
  }
  if (k == "identifier") {
    std::string name(utf8.text_of(callee));
    if (bare == BareAs::SelfMethod) return CallQualifier::SelfMethod{std::move(name)};
    return CallQualifier::Bare{std::move(name)};
  }
  return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(utf8.text_of(callee)), std::string()};
}

}  // namespace

void collect_calls_in(Syn body, NodeId caller, BareAs bare, const FileCtx& f, ScalaParseState& st) {
  // Most recent first, children pushed in source order: the last sibling
  // is taken first and a call comes before the calls in its arguments.
  std::vector<Syn> stack{body};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    if (n.kind() == "call_expression") {
      if (Syn callee = n.field("function"); !callee.is_null())
        st.calls.push_back(tarv_code_domain::CallSite{caller, qualifier_of(callee, bare, f.utf8), tarv_ts::row_of(n)});
    }
    for (Syn c : tarv_ts::named_children(n)) {
      std::string_view k = c.kind();
      // Nested definitions and lambdas are not part of this body's calls.
      if (k == "class_definition" || k == "object_definition" || k == "lambda_expression" ||
          k == "function_definition")
        continue;
      stack.push_back(c);
    }
  }
}

}  // namespace tarv_parser_scala
