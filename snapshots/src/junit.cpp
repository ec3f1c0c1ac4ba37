#include "snapshots/src/junit.h"

#include <pugixml.hpp>

#include "code-domain/src/snapshots/redact.h"
#include "core/src/unicode.h"

namespace tarv_snapshots::junit {

namespace unicode = tarv_core::unicode;
using Result = tarv_core::Result<Report>;

std::string over_cap(uint64_t size) {
  return std::to_string(size) + " bytes is over the " + std::to_string(kReportCap >> 20) + " MiB report cap";
}

namespace {

enum class Role { Suite, Case, Outcome, Other };

struct Suite {
  std::optional<std::string> name;
  bool pytest = false;
};

struct Outcome {
  std::string status;  // "failed" or "error"
  std::optional<std::string> message;
  std::string body;
};

struct Case {
  std::string name;
  std::optional<std::string> suite;
  std::optional<std::string> classname;
  std::optional<std::string> file;
  std::optional<uint32_t> line;
  std::optional<Outcome> outcome;
  bool skipped = false;
};

std::string_view local_name(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first attribute whose local name is `name`.
std::optional<std::string> attr(const pugi::xml_node& el, std::string_view name) {
  for (pugi::xml_attribute a : el.attributes())
    if (local_name(a.name()) == name) return std::string(a.value());
  return std::nullopt;
}

// An unsigned 32-bit decimal with an optional leading '+'.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Appends to a failure body without passing the cap or splitting a character.
void append_capped(std::string& body, std::string_view piece) {
  if (body.size() >= kBodyCap) return;
  const size_t room = kBodyCap - body.size();
  if (piece.size() > room) piece = unicode::truncate_bytes(piece, room);
  body.append(piece);
}

class State {
 public:
  explicit State(std::string_view label) : label_(label) {}

  tarv_core::Result<Role> start(const pugi::xml_node& el, Role top) {
    const std::string_view name = local_name(el.name());
    if (!root_seen_) {
      // The name comes from the report and goes back to the caller in the
      // report error, so it is masked like the report's other text.
      if (name != "testsuites" && name != "testsuite") {
        return tarv_core::Error{"root element <" + tarv_code_domain::snapshots::redact_untrusted(name).text +
                                "> is not <testsuites> or <testsuite>"};
      }
      root_seen_ = true;
    }
    const bool outer_pytest = !suites_.empty() && suites_.back().pytest;
    if (name == "testsuite") {
      std::optional<std::string> n = attr(el, "name");
      const bool pytest = outer_pytest || (n && *n == "pytest");
      suites_.push_back({std::move(n), pytest});
      return Role::Suite;
    }
    if (name == "testsuites") {
      std::optional<std::string> n = attr(el, "name");
      suites_.push_back({std::nullopt, outer_pytest || (n && n->rfind("pytest", 0) == 0)});
      return Role::Suite;
    }
    if (name == "testcase") {
      if (case_) return Role::Other;
      case_ = make_case(el);
      return Role::Case;
    }
    if ((name == "failure" || name == "error") && top == Role::Case && case_ && !case_->outcome) {
      case_->outcome = Outcome{name == "failure" ? "failed" : "error", attr(el, "message"), {}};
      return Role::Outcome;
    }
    if (name == "skipped" && top == Role::Case && case_) case_->skipped = true;
    return Role::Other;
  }

  void end(Role role) {
    if (role == Role::Suite) {
      if (!suites_.empty()) suites_.pop_back();
    } else if (role == Role::Case && case_) {
      finish(std::move(*case_));
      case_.reset();
    }
  }

  void text(Role top, std::string_view piece) {
    if (top == Role::Outcome && case_ && case_->outcome) append_capped(case_->outcome->body, piece);
  }

  bool root_seen() const { return root_seen_; }
  Report take() { return std::move(out_); }

 private:
  Case make_case(const pugi::xml_node& el) const {
    Case c;
    const bool pytest = !suites_.empty() && suites_.back().pytest;
    if (std::optional<std::string> l = attr(el, "line")) {
      if (std::optional<uint32_t> n = parse_u32(unicode::trim(*l))) {
        if (pytest) c.line = *n == UINT32_MAX ? *n : *n + 1;
        else if (*n != 0) c.line = *n;
      }
    }
    for (auto it = suites_.rbegin(); it != suites_.rend(); ++it)
      if (it->name) {
        c.suite = it->name;
        break;
      }
    c.classname = attr(el, "classname");
    if (!c.classname) c.classname = attr(el, "class");
    c.name = attr(el, "name").value_or("");
    c.file = attr(el, "file");
    return c;
  }

  void finish(Case c) {
    ++out_.cases;
    if (!c.outcome) {
      ++(c.skipped ? out_.skipped : out_.passed);
      return;
    }
    Outcome& o = *c.outcome;
    ++(o.status == "failed" ? out_.failed : out_.errors);
    TestCaseRecord r;
    r.source = "junit";
    r.report = std::string(label_);
    r.suite = std::move(c.suite);
    r.classname = std::move(c.classname);
    r.name = std::move(c.name);
    r.file = std::move(c.file);
    r.line = c.line;
    r.status = o.status;
    const std::string_view body = unicode::trim(o.body);
    if (o.message && !unicode::trim(*o.message).empty()) {
      r.message = std::string(unicode::trim(*o.message));
    } else if (!body.empty()) {
      r.message = std::string(unicode::trim(body.substr(0, body.find('\n'))));
    }
    if (!body.empty()) r.trace = std::string(body);
    r.sanitize();
    out_.records.push_back(std::move(r));
  }

  std::string_view label_;
  std::vector<Suite> suites_;
  std::optional<Case> case_;
  bool root_seen_ = false;
  Report out_;
};

// The elements still open at the end of a document the XML reader found
// cut short; none when an end tag mismatches first. Everything else in the
// text was accepted by the reader.
std::optional<size_t> open_at_end(std::string_view t) {
  std::vector<std::string_view> open;
  size_t i = 0;
  const size_t n = t.size();
  auto skip_to = [&](std::string_view close, size_t from) {
    const size_t j = t.find(close, from);
    return j == std::string_view::npos ? n : j + close.size();
  };
  while (i < n) {
    i = t.find('<', i);
    if (i == std::string_view::npos) break;
    std::string_view rest = t.substr(i);
    if (rest.starts_with("<!--")) {
      i = skip_to("-->", i + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      i = skip_to("]]>", i + 9);
    } else if (rest.starts_with("<?")) {
      i = skip_to("?>", i + 2);
    } else if (rest.starts_with("<!")) {
      int depth = 0;
      char quote = 0;
      for (i += 2; i < n; ++i) {
        const char c = t[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          ++i;
          break;
        }
      }
    } else {
      const bool closing = rest.starts_with("</");
      size_t j = i + (closing ? 2 : 1);
      const size_t name_start = j;
      while (j < n && t[j] != '>' && t[j] != '/' && t[j] != ' ' && t[j] != '\t' && t[j] != '\n' && t[j] != '\r') ++j;
      const std::string_view name = t.substr(name_start, j - name_start);
      char quote = 0;
      bool self_closing = false;
      for (; j < n; ++j) {
        const char c = t[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          self_closing = j > 0 && t[j - 1] == '/';
          break;
        }
      }
      if (j >= n) break;  // a tag cut short
      i = j + 1;
      if (closing) {
        if (open.empty() || open.back() != name) return std::nullopt;
        open.pop_back();
      } else if (!self_closing) {
        open.push_back(name);
      }
    }
  }
  return open.size();
}

struct Frame {
  pugi::xml_node next;  // the next child to visit
  Role role;
  bool document;
};

}  // namespace

Result parse_junit(std::string_view bytes, std::string_view label) {
  if (bytes.size() > kReportCap) return Result::failure(over_cap(bytes.size()));
  std::string text = unicode::to_valid_utf8(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);

  // The tree the reader built (up to any error), visited in document order.
  State state(label);
  std::vector<Frame> stack{{doc.first_child(), Role::Other, true}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.next) {
      const Role role = top.role;
      const bool document = top.document;
      stack.pop_back();
      if (!document) state.end(role);
      continue;
    }
    pugi::xml_node node = top.next;
    top.next = node.next_sibling();
    const Role top_role = top.role;
    switch (node.type()) {
      case pugi::node_element: {
        tarv_core::Result<Role> role = state.start(node, top_role);
        if (!role) return Result::failure(role.error().message);
        stack.push_back({node.first_child(), *role, false});
        break;
      }
      case pugi::node_pcdata:
      case pugi::node_cdata:
        state.text(top_role, node.value());
        break;
      default:
        break;
    }
  }
  if (parsed.status == pugi::status_no_document_element || (parsed && !state.root_seen()))
    return Result::failure("no <testsuites> or <testsuite> element");
  if (parsed.status == pugi::status_end_element_mismatch) {
    if (std::optional<size_t> open = open_at_end(text); open && *open > 0)
      return Result::failure("document ends with " + std::to_string(*open) + " element(s) still open");
  }
  if (!parsed) {
    return Result::failure("malformed XML at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
  }
  return state.take();
}

}  // namespace tarv_snapshots::junit
