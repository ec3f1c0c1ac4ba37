#include "core/src/toml_edit.h"

#include <algorithm>
#include <utility>

namespace tarv_core::toml {

namespace {

bool is_header(StatementKind k) { return k == StatementKind::Table || k == StatementKind::ArrayTable; }
bool is_trivia(StatementKind k) { return k == StatementKind::Blank || k == StatementKind::Comment; }

// Every table below `table` that a header of its own may open: sub-tables
// and the entries of arrays of tables, at any depth. Inline tables are
// closed and never carry a header.
std::vector<NodeIndex> descendants(const Document& d, NodeIndex table) {
  std::vector<NodeIndex> out;
  std::vector<NodeIndex> stack{table};
  while (!stack.empty()) {
    const Node& t = d.node(stack.back());
    stack.pop_back();
    for (const Entry& e : t.entries) {
      const Node& v = d.node(e.value);
      if (v.kind == Kind::Table && v.origin != TableOrigin::Inline) {
        out.push_back(e.value);
        stack.push_back(e.value);
      } else if (v.kind == Kind::Array && v.array_of_tables) {
        for (NodeIndex item : v.items) {
          out.push_back(item);
          stack.push_back(item);
        }
      }
    }
  }
  return out;
}

}  // namespace

Result<EditDoc, Error> EditDoc::parse(std::string_view text) {
  ParseResult parsed = toml::parse(text);
  if (!parsed.ok()) return std::move(parsed).take_error();
  EditDoc d;
  d.doc_ = std::move(*parsed);
  d.index();
  return d;
}

void EditDoc::index() {
  header_of_.assign(doc_.nodes.size(), 0);
  key_lines_.clear();
  for (size_t i = doc_.statements.size(); i-- > 0;) {
    const Statement& st = doc_.statements[i];
    if (is_header(st.kind) && st.node < header_of_.size()) header_of_[st.node] = i + 1;
    if (st.kind == StatementKind::KeyValue) key_lines_.emplace_back(st.table, st.key.start, st.key.end, i);
  }
  std::sort(key_lines_.begin(), key_lines_.end());
}

std::optional<size_t> EditDoc::header_statement(NodeIndex table) const {
  if (table >= header_of_.size() || header_of_[table] == 0) return std::nullopt;
  return header_of_[table] - 1;
}

std::optional<size_t> EditDoc::key_statement(NodeIndex table, std::string_view key) const {
  const Entry* e = doc_.find(doc_.node(table), key);
  if (!e) return std::nullopt;
  // A dotted key line (`a.b = 1`) writes more than this one key: its span is
  // the whole dotted key, which no entry's key span equals.
  auto it = std::lower_bound(key_lines_.begin(), key_lines_.end(),
                             std::make_tuple(table, e->key_span.start, e->key_span.end, size_t{0}));
  if (it == key_lines_.end() || std::get<0>(*it) != table || std::get<1>(*it) != e->key_span.start ||
      std::get<2>(*it) != e->key_span.end)
    return std::nullopt;
  return std::get<3>(*it);
}

size_t EditDoc::prefix_start(size_t statement) const {
  size_t j = statement;
  while (j > 0 && is_trivia(doc_.statements[j - 1].kind)) --j;
  return doc_.statements[j].span.start;
}

size_t EditDoc::keys_end(size_t header) const {
  size_t end = doc_.statements[header].span.end;
  for (size_t k = header + 1; k < doc_.statements.size(); ++k) {
    const Statement& st = doc_.statements[k];
    if (is_header(st.kind)) break;
    if (st.kind == StatementKind::KeyValue) end = st.span.end;
  }
  return end;
}

size_t EditDoc::table_end(NodeIndex table, size_t header) const {
  std::vector<NodeIndex> below = descendants(doc_, table);
  size_t end = doc_.statements[header].span.end;
  for (size_t k = header + 1; k < doc_.statements.size(); ++k) {
    const Statement& st = doc_.statements[k];
    if (is_header(st.kind)) {
      if (std::find(below.begin(), below.end(), st.node) == below.end()) break;
      end = st.span.end;
    } else if (st.kind == StatementKind::KeyValue) {
      end = st.span.end;
    }
  }
  return end;
}

size_t EditDoc::position(NodeIndex table) const {
  auto h = header_statement(table);
  return h ? *h + 1 : 0;
}

std::string_view EditDoc::header_prefix(NodeIndex table) const {
  auto h = header_statement(table);
  if (!h) return {};
  return slice(Span{prefix_start(*h), doc_.statements[*h].span.start});
}

std::optional<std::string_view> EditDoc::key_prefix(NodeIndex table, std::string_view key) const {
  auto k = key_statement(table, key);
  if (!k) return std::nullopt;
  return slice(Span{prefix_start(*k), doc_.statements[*k].span.start});
}

std::optional<std::string_view> EditDoc::key_line(NodeIndex table, std::string_view key) const {
  auto k = key_statement(table, key);
  if (!k) return std::nullopt;
  return slice(doc_.statements[*k].span);
}

std::string_view EditDoc::table_text(NodeIndex table) const {
  auto h = header_statement(table);
  if (!h) return {};
  return slice(Span{doc_.statements[*h].span.start, table_end(table, *h)});
}

size_t EditDoc::skip_trivia(size_t pos, size_t end) const {
  const std::string& s = doc_.text;
  while (pos < end) {
    char c = s[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos;
    } else if (c == '#') {
      while (pos < end && s[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

std::vector<EditDoc::ElementDecor> EditDoc::element_decor(NodeIndex array) const {
  const Node& a = doc_.node(array);
  std::vector<ElementDecor> out;
  if (a.kind != Kind::Array || a.array_of_tables) return out;
  const size_t close = a.span.end - 1;
  size_t from = a.span.start + 1;
  for (NodeIndex item : a.items) {
    const Span v = doc_.node(item).span;
    ElementDecor d{Span{from, v.start}, Span{v.end, v.end}};
    size_t c = skip_trivia(v.end, close);
    if (c < close && doc_.text[c] == ',') {
      d.suffix.end = c;
      from = c + 1;
    }
    out.push_back(d);
  }
  return out;
}

bool EditDoc::trailing_comma(NodeIndex array) const {
  const Node& a = doc_.node(array);
  if (a.kind != Kind::Array || a.array_of_tables || a.items.empty()) return false;
  const size_t close = a.span.end - 1;
  size_t c = skip_trivia(doc_.node(a.items.back()).span.end, close);
  return c < close && doc_.text[c] == ',';
}

std::string_view EditDoc::array_trailing(NodeIndex array) const {
  const Node& a = doc_.node(array);
  if (a.kind != Kind::Array || a.array_of_tables) return {};
  const size_t close = a.span.end - 1;
  if (a.items.empty()) return slice(Span{a.span.start + 1, close});
  auto decor = element_decor(array);
  size_t from = decor.back().suffix.end;
  if (trailing_comma(array)) ++from;
  return slice(Span{from, close});
}

std::optional<std::string> EditDoc::splice(size_t start, size_t end, std::string_view with) {
  std::string next;
  next.reserve(doc_.text.size() - (end - start) + with.size());
  next.append(doc_.text, 0, start);
  next.append(with);
  next.append(doc_.text, end, std::string::npos);
  ParseResult parsed = toml::parse(next);
  if (!parsed.ok()) return "the edited text does not read back: " + parsed.error().message;
  doc_ = std::move(*parsed);
  index();
  return std::nullopt;
}

std::optional<std::string> EditDoc::append_key(NodeIndex table, std::string_view prefix, std::string_view line) {
  const Node& t = doc_.node(table);
  auto h = header_statement(table);
  if (t.kind != Kind::Table || !h) return std::string("keys are added only to a table with a header");
  size_t pos = keys_end(*h);
  std::string block;
  if (pos > 0 && doc_.text[pos - 1] != '\n') block += '\n';
  block.append(prefix);
  block.append(line);
  if (block.empty() || block.back() != '\n') block += '\n';
  return splice(pos, pos, block);
}

std::optional<std::string> EditDoc::insert_table(std::optional<NodeIndex> after, std::string_view text) {
  // At the end: before the comment and blank lines that close the text,
  // which stay last.
  size_t pos = doc_.text.size();
  for (size_t k = doc_.statements.size(); k-- > 0;)
    if (!is_trivia(doc_.statements[k].kind)) {
      pos = doc_.statements[k].span.end;
      break;
    }
  if (after) {
    auto h = header_statement(*after);
    if (!h) return std::string("a table is placed only after a table with a header");
    pos = table_end(*after, *h);
  }
  std::string block;
  if (pos > 0 && doc_.text[pos - 1] != '\n') block += '\n';
  block.append(text);
  if (block.empty() || block.back() != '\n') block += '\n';
  return splice(pos, pos, block);
}

std::optional<std::string> EditDoc::append_element(NodeIndex array, std::string_view prefix, std::string_view value,
                                                   std::string_view empty_tail) {
  const Node& a = doc_.node(array);
  if (a.kind != Kind::Array || a.array_of_tables) return std::string("elements are appended only to an array value");
  std::string element;
  if (a.items.empty()) {
    // Comment lines in an empty array (patterns commented out) stay, after
    // the new element, and a comment on the bracket's line stays there; so
    // removing the element gives the array back as it was.
    const std::string_view inner = slice(Span{a.span.start + 1, a.span.end - 1});
    std::string_view rest;
    if (size_t nl = inner.find('\n'); nl != std::string_view::npos && inner.find('#') != std::string_view::npos) {
      element.append(inner.substr(0, nl > 0 && inner[nl - 1] == '\r' ? nl - 1 : nl));
      rest = inner.substr(nl + 1);
    }
    element.append(prefix).append(value).append(empty_tail).append(rest);
    return splice(a.span.start + 1, a.span.end - 1, element);
  }
  const size_t last = a.items.size() - 1;
  if (!prefix.empty() && prefix.front() == '\n') {
    if (auto brk = own_line_end(array, last)) {
      // On the next line: the last element's line stays as written, only
      // gaining its comma when it had none.
      const size_t value_end = doc_.node(a.items.back()).span.end;
      const bool comma = trailing_comma(array);
      const size_t next_line = *brk + (doc_.text[*brk] == '\r' ? 2 : 1);
      element.append(prefix.substr(1)).append(value);
      if (comma) element += ',';
      element += '\n';
      std::string with = comma ? "" : ",";
      with.append(doc_.text, value_end, next_line - value_end);
      with += element;
      return splice(value_end, next_line, with);
    }
  }
  element += ',';
  element.append(prefix).append(value);
  size_t at = doc_.node(a.items.back()).span.end;
  if (trailing_comma(array)) at = element_decor(array).back().suffix.end;
  return splice(at, at, element);
}

std::optional<std::string> EditDoc::append_elements(NodeIndex array,
                                                    std::span<const std::pair<std::string, std::string>> elements) {
  const Node& a = doc_.node(array);
  auto starts_line = [](const auto& e) { return !e.first.empty() && e.first.front() == '\n'; };
  if (elements.size() < 2 || a.kind != Kind::Array || a.array_of_tables || a.items.empty()) {
    for (const auto& [prefix, value] : elements)
      if (auto err = append_element(array, prefix, value)) return err;
    return std::nullopt;
  }
  const bool own_lines = std::all_of(elements.begin(), elements.end(), starts_line);
  const std::optional<size_t> brk = own_lines ? own_line_end(array, a.items.size() - 1) : std::nullopt;
  const size_t value_end = doc_.node(a.items.back()).span.end;
  const bool comma = trailing_comma(array);
  if (brk) {
    // Each on a line of its own after the last element's line, as one
    // append after another puts them: every line but the last gains a
    // comma, the last one has it when the array ended in one.
    const size_t next_line = *brk + (doc_.text[*brk] == '\r' ? 2 : 1);
    std::string with = comma ? "" : ",";
    with.append(doc_.text, value_end, next_line - value_end);
    for (size_t k = 0; k < elements.size(); ++k) {
      with.append(std::string_view(elements[k].first).substr(1)).append(elements[k].second);
      if (k + 1 < elements.size() || comma) with += ',';
      with += '\n';
    }
    return splice(value_end, next_line, with);
  }
  if (std::none_of(elements.begin(), elements.end(), starts_line)) {
    // Each after the one before on the last element's line.
    std::string with;
    for (const auto& [prefix, value] : elements) with.append(",").append(prefix).append(value);
    const size_t at = comma ? element_decor(array).back().suffix.end : value_end;
    return splice(at, at, with);
  }
  for (const auto& [prefix, value] : elements)
    if (auto err = append_element(array, prefix, value)) return err;
  return std::nullopt;
}

// Where the line of element `index` ends (its "\r\n" or "\n"), when the
// element starts a line and nothing but its comma, blanks and a comment
// follows it there.
std::optional<size_t> EditDoc::own_line_end(NodeIndex array, size_t index) const {
  return own_line_end(array, index, element_decor(array));
}

std::optional<size_t> EditDoc::own_line_end(NodeIndex array, size_t index,
                                            const std::vector<ElementDecor>& decor) const {
  const Node& a = doc_.node(array);
  const std::string& s = doc_.text;
  const Span prefix = decor[index].prefix;
  if (slice(prefix).find('\n') == std::string_view::npos) return std::nullopt;
  const size_t value_end = doc_.node(a.items[index]).span.end;
  const size_t close = a.span.end - 1;
  const bool has_comma = index + 1 < a.items.size() || trailing_comma(array);
  size_t pos = value_end;
  auto blanks = [&] {
    while (pos < close && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  };
  blanks();
  if (has_comma) {
    if (pos >= close || s[pos] != ',') return std::nullopt;  // its comma sits on a later line
    ++pos;
    blanks();
  }
  if (pos < close && s[pos] == '#')
    while (pos < close && s[pos] != '\n') ++pos;
  if (pos >= close || s[pos] != '\n') {
    if (pos + 1 < close && s[pos] == '\r' && s[pos + 1] == '\n') return pos;
    return std::nullopt;
  }
  return pos > value_end && s[pos - 1] == '\r' ? pos - 1 : pos;
}

std::optional<std::string> EditDoc::remove_element(NodeIndex array, size_t index) {
  const Node& a = doc_.node(array);
  if (a.kind != Kind::Array || a.array_of_tables || index >= a.items.size())
    return std::string("no such array element");
  auto decor = element_decor(array);
  if (auto brk = own_line_end(array, index)) {
    // The element's own line goes, from the line break before it, with the
    // comment lines between; the line before keeps its comment.
    const std::string& s = doc_.text;
    size_t from = s.find('\n', decor[index].prefix.start);
    if (from > decor[index].prefix.start && s[from - 1] == '\r') --from;
    const bool last_without_comma = index + 1 == a.items.size() && !trailing_comma(array);
    if (last_without_comma && index > 0) {
      // The element before becomes the last one and drops its comma.
      const size_t comma = decor[index - 1].suffix.end;
      return splice(comma, *brk, s.substr(comma + 1, from - comma - 1));
    }
    return splice(from, *brk, "");
  }
  if (index > 0) {
    // The comma before the element goes with it; one after it stays for
    // the element before.
    return splice(decor[index - 1].suffix.end, decor[index].suffix.end, "");
  }
  size_t end = decor[0].suffix.end;
  if (a.items.size() > 1 || trailing_comma(array)) ++end;  // its comma
  return splice(decor[0].prefix.start, end, "");
}

std::optional<std::string> EditDoc::remove_elements(NodeIndex array, std::vector<size_t> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  const Node& a = doc_.node(array);
  if (a.kind != Kind::Array || a.array_of_tables || (!indices.empty() && indices.back() >= a.items.size()))
    return std::string("no such array element");
  std::vector<Span> cuts;
  cuts.reserve(indices.size() + 1);
  if (indices.size() > 1) {
    const auto decor = element_decor(array);
    const std::string& s = doc_.text;
    for (size_t i : indices) {
      auto brk = own_line_end(array, i, decor);
      if (!brk) {
        cuts.clear();
        break;
      }
      // As `remove_element` cuts a line of its own: from the line break
      // before it, which is where the cut of the element before ends.
      size_t from = s.find('\n', decor[i].prefix.start);
      if (from > decor[i].prefix.start && s[from - 1] == '\r') --from;
      cuts.push_back(Span{from, *brk});
    }
    if (!cuts.empty() && !trailing_comma(array) && indices.back() + 1 == a.items.size()) {
      // The last elements go: the one before them becomes the last and drops its comma.
      size_t k = indices.size() - 1;
      while (k > 0 && indices[k - 1] + 1 == indices[k]) --k;
      if (indices[k] > 0) {
        const size_t comma = decor[indices[k] - 1].suffix.end;
        cuts.insert(cuts.begin(), Span{comma, comma + 1});
      }
    }
  }
  if (cuts.empty()) {
    for (size_t k = indices.size(); k-- > 0;)
      if (auto err = remove_element(array, indices[k])) return err;
    return std::nullopt;
  }
  return cut(std::move(cuts), "array elements overlap");
}

std::optional<std::string> EditDoc::remove_key(NodeIndex table, std::string_view key) {
  auto k = key_statement(table, key);
  if (!k) return "key `" + std::string(key) + "` is not written on a line of its own";
  return splice(prefix_start(*k), doc_.statements[*k].span.end, "");
}

std::optional<std::string> EditDoc::remove_array_table(NodeIndex array, size_t index) {
  const Node& a = doc_.node(array);
  if (a.kind != Kind::Array || !a.array_of_tables || index >= a.items.size())
    return std::string("no such array-of-tables entry");
  NodeIndex table = a.items[index];
  auto h = header_statement(table);
  if (!h) return std::string("no such array-of-tables entry");
  return splice(prefix_start(*h), table_end(table, *h), "");
}

std::optional<std::string> EditDoc::remove_array_tables(std::span<const std::pair<NodeIndex, size_t>> entries) {
  if (entries.empty()) return std::nullopt;
  std::vector<Span> cuts;
  cuts.reserve(entries.size());
  for (const auto& [array, index] : entries) {
    const Node& a = doc_.node(array);
    if (a.kind != Kind::Array || !a.array_of_tables || index >= a.items.size())
      return std::string("no such array-of-tables entry");
    const NodeIndex table = a.items[index];
    auto h = header_statement(table);
    if (!h) return std::string("no such array-of-tables entry");
    cuts.push_back(Span{prefix_start(*h), table_end(table, *h)});
  }
  // The entries' texts never overlap: each runs from the comment lines above
  // its header to its last key, so cutting them all at once leaves what
  // cutting them one after another would.
  return cut(std::move(cuts), "array-of-tables entries overlap");
}

std::optional<std::string> EditDoc::cut(std::vector<Span> cuts, std::string_view overlap) {
  std::sort(cuts.begin(), cuts.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
  std::string next;
  next.reserve(doc_.text.size());
  size_t at = 0;
  for (const Span& c : cuts) {
    if (c.start < at) {
      if (c.end <= at) continue;  // the same span twice
      return std::string(overlap);
    }
    next.append(doc_.text, at, c.start - at);
    at = c.end;
  }
  next.append(doc_.text, at, std::string::npos);
  ParseResult parsed = toml::parse(next);
  if (!parsed.ok()) return "the edited text does not read back: " + parsed.error().message;
  doc_ = std::move(*parsed);
  index();
  return std::nullopt;
}

}  // namespace tarv_core::toml
