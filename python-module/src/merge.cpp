// Merging layouts into one PyGraph, optionally written as a new layout.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/unicode.h"
#include "engine/src/persist/merge.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::merge {

namespace fs = std::filesystem;

// The name a layout directory gives its merge member: the directory's own
// name, or the repository's for a `<repo>/.tarv/graph` path, with every
// character outside [A-Za-z0-9._-] made '_' and leading dots dropped.
std::string member_name(const std::string& dir) {
  auto base_of = [](fs::path p) -> std::optional<std::string> {
    while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
    if (p.filename() == "graph" && p.parent_path().filename() == ".tarv") p = p.parent_path().parent_path();
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return tarv_core::unicode::to_valid_utf8(name.native());
  };
  std::optional<std::string> base = base_of(fs::path(dir));
  if (!base) {
    std::error_code ec;
    fs::path canon = fs::canonical(dir, ec);
    if (!ec) base = base_of(canon);
  }
  std::string out;
  if (base) {
    const std::string& s = *base;
    for (size_t i = 0; i < s.size();) {
      tarv_core::unicode::Decoded d = tarv_core::unicode::decode(s, i);
      const char32_t c = d.cp;
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
      out.push_back(plain ? static_cast<char>(c) : '_');
      i += d.len ? d.len : 1;
    }
  }
  size_t dots = 0;
  while (dots < out.size() && out[dots] == '.') ++dots;
  return out.substr(dots);
}

namespace {

constexpr args::Param kMergeParams[] = {{"dirs", true, false}, {"out", false, true}};

PyObject* merge_gmaps(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("merge_gmaps", kMergeParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> dirs;
  std::string out;
  if (!args::to_str_list(a[0], "dirs", dirs)) return nullptr;
  for (const std::string& d : dirs)
    if (d.find('\0') != std::string::npos) {
      PyErr_SetString(PyExc_ValueError, "embedded null character");
      return nullptr;
    }
  if (a[1] && !args::to_str(a[1], "out", out)) return nullptr;
  if (out.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return nullptr;
  }
  std::vector<tarv_engine::merge::MergeMember> members;
  for (const std::string& d : dirs)
    members.push_back({tarv_engine::merge::MergeMember::Kind::Gmap, member_name(d), d});
  auto merged = tarv_engine::merge::merge_layouts(members);
  // Every merge failure is a ValueError, a member that could not be read
  // included.
  if (!merged) {
    convert::raise_message(PyExc_ValueError, "merge_gmaps: " + merged.error().message);
    return nullptr;
  }
  auto& result = merged.value();
  if (a[1])
    if (auto e = tarv_engine::merge::persist_merge(result, out, "py")) {
      convert::raise_message(PyExc_ValueError, "merge_gmaps: " + *e);
      return nullptr;
    }
  pygraph::GraphState state;
  state.graph = std::move(result.graph);
  state.repo_labels = std::move(result.labels);
  state.repo_roots = std::move(result.roots);
  state.parse_errors = std::move(result.parse_errors);
  state.overlay_applied = true;
  return pygraph::make(std::move(state));
}

PyMethodDef kFns[] = {
    {"merge_gmaps", convert::as_method<merge_gmaps>(), METH_FASTCALL | METH_KEYWORDS,
     "merge_gmaps(dirs, out=None)\n--\n\nMerges layouts into one graph: each is loaded as it stands, the "
     "cross-service resolvers and post-build passes run again over the union, and the repository labels are "
     "recomputed. With out, the merge is also written there as a layout that records its members."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"merge", register_fns});

}  // namespace
}  // namespace tarv_py::merge
