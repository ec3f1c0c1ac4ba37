#include "doc/src/doc_tags.h"

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "doc/src/comments.h"

namespace tarv_doc {

namespace uc = tarv_core::unicode;

namespace {

// Byte offset of the first White_Space character, or the text's size.
size_t first_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto d = uc::decode(s, i);
    if (d.ok && uc::is_white_space(d.cp)) return i;
    i += d.len;
  }
  return s.size();
}

// The words of `s` joined by one space.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  s = uc::trim(s);
  while (!s.empty()) {
    size_t end = first_white_space(s);
    if (!out.empty()) out += ' ';
    out += s.substr(0, end);
    s = uc::trim_start(s.substr(end));
  }
  return out;
}

bool is_tag_word(std::string_view word) {
  if (is_tag_name::ident(word)) return true;
  constexpr std::string_view kCustom = "custom:";
  return word.substr(0, kCustom.size()) == kCustom && is_tag_name::ident(word.substr(kCustom.size()));
}

}  // namespace

bool is_tag_name::ident(std::string_view text) {
  if (text.empty() || !tarv_core::ascii::is_alpha(text.front())) return false;
  for (char c : text.substr(1)) {
    if (!tarv_core::ascii::is_alpha(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

void DocTag::unbind_name() {
  if (!name) return;
  std::string joined = *name;
  if (!text.empty()) {
    joined += ' ';
    joined += text;
  }
  text = cap_doc(joined);
  name.reset();
}

DocTag finish_tag(std::string_view tag, std::string_view body) {
  DocTag out;
  out.tag = std::string(tag);
  std::string norm = collapse_white_space(body);
  if (tag == "param" || tag == "return" || tag == "inheritdoc") {
    if (norm.empty()) return out;
    size_t sp = norm.find(' ');
    if (sp == std::string::npos) {
      out.name = cap_doc(norm);
    } else {
      out.name = cap_doc(std::string_view(norm).substr(0, sp));
      out.text = cap_doc(std::string_view(norm).substr(sp + 1));
    }
    return out;
  }
  out.text = cap_doc(norm);
  return out;
}

std::vector<DocTag> split_doc_tags(const std::vector<std::string>& lines, std::string_view default_tag) {
  struct Entry {
    std::string tag;
    std::string body;
  };
  std::vector<Entry> entries;
  for (const auto& raw : lines) {
    std::string_view line = uc::trim(raw);
    if (line.empty()) continue;
    if (line.front() == '@') {
      std::string_view rest = line.substr(1);
      size_t end = first_white_space(rest);
      std::string_view word = rest.substr(0, end);
      if (is_tag_word(word)) {
        entries.push_back({std::string(word), std::string(uc::trim(rest.substr(end)))});
        continue;
      }
    }
    if (entries.empty()) {
      entries.push_back({std::string(default_tag), std::string(line)});
    } else {
      std::string& body = entries.back().body;
      if (!body.empty()) body += ' ';
      body += line;
    }
  }
  std::vector<DocTag> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(finish_tag(e.tag, e.body));
  return out;
}

}  // namespace tarv_doc
