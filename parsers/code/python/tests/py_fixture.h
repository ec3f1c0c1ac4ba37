#pragma once
// Parses a snippet with the Python parser and renders its records as short
// lines, so table tests compare readable texts.
// TODO(shared): switch to parsers/testing once it lands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/python/src/parse.h"

namespace py_test {

using tarv_code_domain::FileParse;

// Standard error of `f()`, captured through a temporary file.
template <typename F>
std::string capture_stderr(F&& f) {
  fflush(stderr);
  char name[] = "/tmp/py_stderr_XXXXXX";
  int fd = mkstemp(name);
  int saved = dup(2);
  dup2(fd, 2);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(name);
  return out;
}

inline FileParse parse(std::string_view src, std::string_view path = "app.py", std::string_view qname = "app",
                       std::string* err = nullptr) {
  tarv_parser_python::ParseResult r;
  std::string e = capture_stderr([&] { r = tarv_parser_python::parse_file(src, path, qname, tarv_core::RepoId{7}); });
  if (err) *err = e;
  auto* fp = std::get_if<FileParse>(&r);
  EXPECT_NE(fp, nullptr);
  return fp ? std::move(*fp) : FileParse{};
}

inline std::string qname_of(const FileParse& fp, tarv_core::NodeId id) {
  auto it = fp.nav.node_qnames.find(id);
  return it == fp.nav.node_qnames.end() ? "?" : it->second;
}

inline std::string kind_name(tarv_core::NodeKindId k) {
  return std::string(tarv_code_domain::node_kind::name(k));
}

// "KIND qname" for every node, in record order.
inline std::vector<std::string> node_lines(const FileParse& fp) {
  std::vector<std::string> out;
  for (const auto& n : fp.nodes) {
    auto k = fp.nav.node_kinds.find(n.id);
    out.push_back((k == fp.nav.node_kinds.end() ? "?" : kind_name(k->second)) + " " + qname_of(fp, n.id));
  }
  return out;
}

// The payload text of the first cell of type `t`, or "".
inline std::string cell_text(const tarv_core::Node& n, tarv_core::CellTypeId t) {
  for (const auto& c : n.cells)
    if (c.cell_type == t) return c.payload.data;
  return {};
}

inline const tarv_core::Node* find_node(const FileParse& fp, std::string_view qname) {
  for (const auto& n : fp.nodes)
    if (qname_of(fp, n.id) == qname) return &n;
  return nullptr;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace py_test
