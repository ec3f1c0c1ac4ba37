// Which tests to run for a change, and the review of a change: the two
// PyGraph methods over the graph the instance holds, and the two module
// functions that compare a repository's working tree with a git revision.
#include <optional>
#include <string>
#include <vector>

#include "core/src/diag.h"
#include "engine/src/history/review.h"
#include "engine/src/history/tests_for.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::tests_review {

namespace {

namespace tests_for = tarv_engine::tests_for;
namespace review = tarv_engine::review;

PyObject* value_error(const std::string& message) {
  convert::raise_message(PyExc_ValueError, message);
  return nullptr;
}

// depth, scope, module_level, limit, signals, from `a[0]` on.
bool tests_options(PyObject* const* a, tests_for::TestsForOpts& o) {
  if (a[0] && !args::to_u64(a[0], "depth", o.depth)) return false;
  if (!args::to_opt_str(a[1], "scope", o.scope)) return false;
  if (a[2] && !args::to_bool(a[2], "module_level", o.module_level)) return false;
  if (a[3]) {
    uint64_t limit = 0;
    if (!args::to_u64(a[3], "limit", limit)) return false;
    o.limit = limit;
  }
  return !a[4] || args::to_bool(a[4], "signals", o.signals);
}

PyObject* answer(const tarv_core::Result<tests_for::TestsFor>& r) {
  if (!r) return convert::raise_error(r.error());
  return convert::to_py(std::string_view(tests_for::tests_for_json(*r)));
}

// A graph's own answer: an empty one counts the files its build could not parse.
PyObject* graph_answer(tarv_core::Result<tests_for::TestsFor> r, pygraph::Shared& g) {
  if (!r) return convert::raise_error(r.error());
  pygraph::stamp_unparsed(*r, *g);
  return pygraph::to_py(g, tests_for::tests_for_json(*r));
}

constexpr args::Param kTestsForParams[] = {{"qnames", true, false}, {"depth"},
                                           {"scope", false, true},  {"module_level"},
                                           {"limit", false, true},  {"signals"}};

PyObject* tests_for_method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("tests_for", kTestsForParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> qnames;
  if (!args::to_str_list(a[0], "qnames", qnames)) return nullptr;
  tests_for::TestsForOpts o;
  if (!tests_options(a + 1, o)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return graph_answer(tests_for::tests_for(g->graph, qnames, o), g);
}

constexpr args::Param kTestsForDiffParams[] = {{"diff_text", true, false}, {"depth"},
                                               {"scope", false, true},     {"module_level"},
                                               {"limit", false, true},     {"signals"}};

PyObject* tests_for_diff_method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("tests_for_diff", kTestsForDiffParams, argv, nargs, kwnames, a)) return nullptr;
  std::string text;
  if (!args::to_str(a[0], "diff_text", text)) return nullptr;
  tests_for::TestsForOpts o;
  if (!tests_options(a + 1, o)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return graph_answer(tests_for::tests_for_diff(g->graph, text, o), g);
}

constexpr args::Param kTestsForRevParams[] = {{"repo_path", true, false}, {"base"},
                                              {"depth"},                  {"scope", false, true},
                                              {"module_level"},           {"limit", false, true},
                                              {"signals"}};

PyObject* tests_for_rev_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  if (!args::bind("tests_for_rev", kTestsForRevParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, base = "HEAD";
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_str(a[1], "base", base)) return nullptr;
  tests_for::TestsForOpts o;
  if (!tests_options(a + 2, o)) return nullptr;
  return answer(tests_for::tests_for_rev(repo, base, o));
}

constexpr args::Param kReviewParams[] = {{"repo_path", true, false}, {"base"},      {"format"},    {"markdown_rows"},
                                         {"depth"},                  {"max_tests"}, {"max_impact"}};

PyObject* review_vs_rev_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  if (!args::bind("review_vs_rev", kReviewParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, base = "HEAD", format = "dict";
  uint64_t markdown_rows = 20;
  review::ReviewArgs ra;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_str(a[1], "base", base)) return nullptr;
  if (a[2] && !args::to_str(a[2], "format", format)) return nullptr;
  if (a[3] && !args::to_u64(a[3], "markdown_rows", markdown_rows)) return nullptr;
  if (a[4] && !args::to_u64(a[4], "depth", ra.impact.depth)) return nullptr;
  if (a[5] && !args::to_u64(a[5], "max_tests", ra.max_tests)) return nullptr;
  if (a[6] && !args::to_u64(a[6], "max_impact", ra.max_impact)) return nullptr;
  if (format != "dict" && format != "markdown")
    return value_error("unknown format `" + format + "`: expected one of dict, markdown");
  auto r = review::review_vs_rev(repo, base, ra);
  if (!r) return convert::raise_error(r.error());
  tarv_core::diag::linef("[review] surface=py format={}", format);
  if (format == "markdown") {
    std::string md = review::render_markdown(*r, markdown_rows);
    return PyUnicode_FromStringAndSize(md.data(), static_cast<Py_ssize_t>(md.size()));
  }
  return convert::to_py(std::string_view(review::review_json(*r)));
}

PyMethodDef kMethods[] = {
    {"tests_for", convert::as_method<tests_for_method>(), METH_FASTCALL | METH_KEYWORDS,
     "tests_for($self, qnames, depth=6, scope=None, module_level=True, limit=None, signals=True)\n--\n\n"
     "The test cases to run when the named nodes change, ranked: recorded failures first, then tier (a direct "
     "TESTS edge, a walk over calls and other test-reach edges, a module pairing), co-change and distance: "
     "{seeds, tests, omitted, test_files, untested, unresolved, absence}."},
    {"tests_for_diff", convert::as_method<tests_for_diff_method>(), METH_FASTCALL | METH_KEYWORDS,
     "tests_for_diff($self, diff_text, depth=6, scope=None, module_level=True, limit=None, signals=True)\n--\n\n"
     "tests_for seeded by a unified diff (the nodes its added lines fall in) or by a list of changed files, one "
     "path per line (every node of each file)."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"tests_review", kMethods, nullptr, false});

PyMethodDef kTestsForFns[] = {
    {"tests_for_rev", convert::as_method<tests_for_rev_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "tests_for_rev(repo_path, base=\"HEAD\", depth=6, scope=None, module_level=True, limit=None, signals=True)"
     "\n--\n\ntests_for seeded by the working tree's change against a git revision: added, moved and edited "
     "nodes and the surviving ends of every call-like edge gained or lost. Saves the working tree's parse cache."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef kReviewFns[] = {
    {"review_vs_rev", convert::as_method<review_vs_rev_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "review_vs_rev(repo_path, base=\"HEAD\", format=\"dict\", markdown_rows=20, depth=4, max_tests=50, "
     "max_impact=50)\n--\n\nThe review of the working tree's change against a git revision: changed nodes, "
     "impact, tests to run, edge changes with their tiers, and the working tree's declared rules checked on both "
     "sides as new and resolved violations, as a dict {base, base_sha, counts, changed, impact, tests, edges, "
     "new_violations, resolved_violations, check_errors, blocking} or, with format=\"markdown\", as a report.\n\n"
     "blocking is true exactly when there are new violations. The gate fails open: a rule that cannot be "
     "evaluated on the working tree (an unknown category, a scope no node sits in) never blocks, and a rule "
     "whose evidence list was cut cannot always be classed; both are listed in check_errors, which a CI gate "
     "should treat as at least a warning."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddModuleFns kTestsForEntry(
    {"tests_for", [](PyObject* m) { return registry::add_functions(m, kTestsForFns); }});
registry::AddModuleFns kReviewEntry({"review", [](PyObject* m) { return registry::add_functions(m, kReviewFns); }});

}  // namespace
}  // namespace tarv_py::tests_review
