"""Tests to run for a change and the review of a change, on a small scripted
repository with Go, pytest and jest-style tests."""
import subprocess

import pytest

import tarv_py
from tree_files import write_tree

FILES = {
    "go.mod": "module example.com/fx\n\ngo 1.21\n",
    "pkg/mathx/add.go": (
        "package mathx\n\nfunc Add(a, b int) int {\n\treturn a + b\n}\n\n"
        "func Mul(a, b int) int {\n\treturn Add(a, 0) * b\n}\n\nfunc Neg(a int) int {\n\treturn -a\n}\n"),
    "pkg/mathx/add_test.go": (
        "package mathx\n\nimport \"testing\"\n\n"
        "func TestAdd(t *testing.T) {\n\tif Add(1, 2) != 3 {\n\t\tt.Fatal(\"bad\")\n\t}\n}\n\n"
        "func TestMul(t *testing.T) {\n\tif Mul(2, 2) != 4 {\n\t\tt.Fatal(\"bad\")\n\t}\n}\n\n"
        "func TestNeg(t *testing.T) {\n\tif Neg(1) != -1 {\n\t\tt.Fatal(\"bad\")\n\t}\n}\n"),
    "calc/__init__.py": "",
    "calc/ops.py": "def double(x):\n    return x * 2\n\n\ndef triple(x):\n    return x * 3\n",
    "legacy/__init__.py": "",
    "legacy/rates.py": "def old_rate():\n    return 2\n",
    "tests/test_ops.py": (
        "from calc.ops import double, triple\n\n\ndef test_double():\n    assert double(2) == 4\n\n\n"
        "def test_triple():\n    assert triple(2) == 6\n"),
    "web/price.ts": "export function price(n: number): number {\n  return n * 10;\n}\n",
    "web/price.test.ts": (
        "import { price } from \"./price\";\n\ntest(\"price\", () => {\n  expect(price(1)).toBe(10);\n});\n"),
    ".tarv/overlay.toml": (
        "version = 1\n\n[[constraint]]\nid = \"calc-not-legacy\"\nkind = \"forbid_edge\"\n"
        "anchor = \"calc::ops\"\nfrom = \"calc\"\nto = \"legacy\"\n"),
}

GO_LOG = ("=== RUN   TestMul\n--- FAIL: TestMul (0.00s)\n    add_test.go:13: no\nFAIL\n"
          "FAIL\texample.com/fx/pkg/mathx\t0.002s\n")


def git(repo, *args):
    env = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.com", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@example.com", "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null",
           "PATH": "/usr/bin:/bin"}
    return subprocess.run(["git", "-C", str(repo), *args], check=True, env=env, capture_output=True,
                          text=True).stdout


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "fx"
    for path, text in FILES.items():
        f = root / path
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(text)
    git(root, "init", "-q", "-b", "main")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    return root


def qnames(answer):
    return [t["qname"] for t in answer["tests"]]


def test_tests_for_names_exactly_the_tests_that_reach_a_function(repo):
    g = tarv_py.generate(str(repo))
    for name, tests in [
        ("double", ["tests::test_ops::test_double", "tests::test_ops"]),
        ("price", ["web::price.test"]),
        ("Add", ["pkg::mathx::add_test::TestAdd", "pkg::mathx::add_test::TestMul", "pkg::mathx::add_test"]),
    ]:
        answer = g.tests_for([name])
        assert list(answer) == ["seeds", "tests", "omitted", "test_files", "untested", "unresolved", "absence"]
        assert qnames(answer) == tests, name
        assert answer["absence"] is None and answer["untested"] == []
    add = g.tests_for(["Add"])["tests"]
    assert [(t["reason"], t["tier"], t["depth"]) for t in add] == [
        ("reaches", "derived", 1), ("reaches", "derived", 2), ("module_tests_edge", "heuristic", 2)]
    assert add[1]["path"] == [["pkg::mathx::add::Mul", "CALLS"], ["pkg::mathx::add::Add", "CALLS"]]
    assert add[0]["signals"] == [] and add[0]["fails"] is None


def test_a_recorded_failure_ranks_first(repo, tmp_path):
    log = tmp_path / "ci.log"
    log.write_text(GO_LOG)
    tarv_py.tests_ingest(str(repo), logs=[str(log)], run="ci-1")
    g = tarv_py.generate(str(repo))
    tests = g.tests_for(["Add"])["tests"]
    # The failing test first, then its module (one of its tests failed), then the rest.
    assert [t["qname"] for t in tests] == [
        "pkg::mathx::add_test::TestMul", "pkg::mathx::add_test", "pkg::mathx::add_test::TestAdd"]
    assert tests[0]["signals"] == ["failed_last_run"] and (tests[0]["fails"], tests[0]["window"]) == (1, 1)
    assert tests[1]["signals"] == ["failed_last_run"] and tests[1]["fails"] is None
    assert tests[2]["signals"] == [] and tests[2]["fails"] is None
    plain = g.tests_for(["Add"], signals=False)["tests"]
    assert plain[0]["qname"] == "pkg::mathx::add_test::TestAdd" and plain[0]["signals"] == []


def test_a_test_that_constructs_a_class_reaches_its_init(tmp_path):
    files = {
        "calc/__init__.py": "",
        "calc/ops.py": ("def validate(value):\n    return int(value)\n\n\nclass Adder:\n"
                        "    def __init__(self, base):\n        self.base = validate(base)\n\n"
                        "    def add(self, x):\n        return self.base + x\n\n\n"
                        "class Loud(Adder):\n    def add(self, x):\n        return 2 * x\n"),
        "tests/conftest.py": ("class Helper:\n    def __init__(self, n):\n        self.n = n\n\n\n"
                              "def helper():\n    return Helper(1)\n"),
        "tests/test_ops.py": ("from calc.ops import Adder, Loud\n\n\ndef make(base):\n    return Adder(base)\n\n\n"
                              "def test_loud():\n    assert Loud(1).add(1) == 2\n\n\n"
                              "def test_add():\n    assert Adder(1).add(2) == 3\n\n\n"
                              "def test_make():\n    assert make(1).base == 1\n"),
    }
    g = tarv_py.generate(str(write_tree(tmp_path, files)))
    init = g.tests_for(["calc::ops::Adder::__init__"], module_level=False)
    assert qnames(init) == ["tests::test_ops::test_add", "tests::test_ops::test_loud", "tests::test_ops::test_make"]
    assert init["tests"][2]["path"] == [["tests::test_ops::make", "CALLS"], ["calc::ops::Adder", "CALLS"],
                                        ["calc::ops::Adder::__init__", "DEFINES"]]
    # A subclass without an __init__ of its own runs the one it inherits.
    assert init["tests"][1]["path"] == [["calc::ops::Loud", "CALLS"], ["calc::ops::Adder", "INHERITS_FROM"],
                                        ["calc::ops::Adder::__init__", "DEFINES"]]
    assert qnames(g.tests_for(["validate"], module_level=False)) == qnames(init)
    # A helper class that test code builds is no test of its own.
    built = g.tests_for(["tests::conftest::Helper::__init__"], module_level=False)
    assert qnames(built) == ["tests::conftest::helper"] and built["tests"][0]["reason"] == "reaches"


def test_refusals_and_absences(repo):
    g = tarv_py.generate(str(repo))
    with pytest.raises(ValueError, match="^tests_for: no seed qname given$"):
        g.tests_for([" ", ""])
    with pytest.raises(ValueError, match=r"^tests_for: a limit of 0 keeps no test; give 1 or more$"):
        g.tests_for(["no_such_name"], limit=0)
    with pytest.raises(OverflowError):
        g.tests_for(["double"], limit=-1)
    with pytest.raises(TypeError):
        g.tests_for("double")
    missing = g.tests_for(["no_such_name"])
    assert missing["tests"] == [] and missing["unresolved"] == ["no_such_name"]
    assert missing["absence"]["reason"] == "unknown_symbol"
    scoped = g.tests_for(["Add"], scope="web")
    assert scoped["tests"] == [] and scoped["absence"]["reason"] == "no_match"
    assert scoped["absence"]["note"] == "3 results outside scope `web`"
    cut = g.tests_for(["Add"], limit=1)
    assert cut["omitted"] == 2 and len(cut["tests"]) == 1


DEEP_TS = "const x = " + "[" * 100000 + "]" * 100000 + ";\n"


def test_absences_count_the_files_that_failed_to_parse(repo, monkeypatch):
    # The deeply nested file takes far longer to parse than this budget.
    monkeypatch.setenv("TARV_PARSE_BUDGET_MS", "100")
    (repo / "web" / "deep.ts").write_text(DEEP_TS)
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "deep")
    g = tarv_py.generate(str(repo))
    assert len(g.parse_errors) == 1
    absences = [g.tests_for(["no_such_name"])["absence"], g.tests_for_diff("")["absence"],
                tarv_py.tests_for_rev(str(repo))["absence"], tarv_py.cochange_vs_rev(str(repo))["absence"]]
    assert [a["unparsed_files"] for a in absences] == [1, 1, 1, 1]


def test_tests_for_diff_seeds_the_lines_it_adds(repo):
    g = tarv_py.generate(str(repo))
    diff = ("diff --git a/calc/ops.py b/calc/ops.py\n--- a/calc/ops.py\n+++ b/calc/ops.py\n"
            "@@ -5,2 +5,2 @@\n def triple(x):\n-    return x * 3\n+    return x * 3 + 0\n")
    answer = g.tests_for_diff(diff)
    assert answer["seeds"] == ["calc::ops::triple"]
    assert qnames(answer) == ["tests::test_ops::test_triple", "tests::test_ops"]
    listed = g.tests_for_diff("web/price.ts\nMakefile\n")
    assert "web::price.test" in qnames(listed)
    empty = g.tests_for_diff("")
    assert empty["absence"]["reason"] == "no_signal_match" and empty["absence"]["query"] == "diff"


def test_tests_for_rev_and_the_review_of_a_rule_breaking_change(repo):
    (repo / "calc" / "ops.py").write_text(
        "from legacy.rates import old_rate\n\n\ndef double(x):\n    return x * old_rate()\n\n\n"
        "def triple(x):\n    return x * 3\n")
    git(repo, "commit", "-q", "-am", "double reads the old rate")
    base_sha = git(repo, "rev-parse", "HEAD~1").strip()

    tests = tarv_py.tests_for_rev(str(repo), "HEAD~1")
    assert "tests::test_ops::test_double" in qnames(tests)
    assert "tests::test_ops::test_triple" not in qnames(tests)

    review = tarv_py.review_vs_rev(str(repo), "HEAD~1")
    assert list(review) == ["base", "base_sha", "counts", "changed", "impact", "tests", "edges", "new_violations",
                            "resolved_violations", "check_errors", "blocking"]
    assert (review["base"], review["base_sha"]) == ("HEAD~1", base_sha)
    assert review["blocking"] is True and review["resolved_violations"] == []
    [violation] = review["new_violations"]
    assert violation["rule_id"] == "calc-not-legacy" and violation["count"] == len(violation["evidence"])
    assert {(e["from_qname"], e["to_qname"]) for e in violation["evidence"]} >= {
        ("calc::ops::double", "legacy::rates::old_rate")}
    assert review["counts"]["new_violations"] == 1
    assert any(e["change"] == "added" and e["category"] == "CALLS" for e in review["edges"])

    md = tarv_py.review_vs_rev(str(repo), "HEAD~1", format="markdown", markdown_rows=1)
    blocks = md.split("\n\n")
    assert blocks[0] == (f"## tarv review vs `{base_sha}`\n**1 new violation(s)** | 0 resolved | 3 changed nodes | "
                         "impact 1 | tests 2 (1 seeds untested) | edges +2 -0")
    assert blocks[1:6] == [
        "### New violations (blocking)",
        "#### calc-not-legacy (forbid_edge, .tarv/overlay.toml:3)",
        "| category | from | to | at | tier |\n|---|---|---|---|---|\n"
        "| IMPORTS | `calc::ops` | `legacy::rates` | calc/ops.py:1 | fact |",
        "_(1 of 2)_",
        "### Tests to run",
    ]
    assert blocks[6].split("\n")[2] == ("| `tests::test_ops::test_double` | derived | reaches | tests/test_ops.py:4 | "
                                        "`calc::ops::double`, `legacy::rates::old_rate` |")
    edges = blocks.index("### Edge changes")
    assert blocks[edges + 1:edges + 3] == ["_by tier: fact 2_", "#### CALLS"]
    assert blocks[edges + 4] == "_(1 of 2)_" and blocks[edges + 5] == "### Changed nodes"
    assert md.endswith("_(1 of 3)_\n")


def test_an_unchanged_tree_gives_a_short_report(repo):
    review = tarv_py.review_vs_rev(str(repo))
    assert review["blocking"] is False and review["changed"] == [] and review["edges"] == []
    assert review["tests"]["absence"]["reason"] == "no_match"
    md = tarv_py.review_vs_rev(str(repo), format="markdown")
    assert md.split("\n")[2:] == ["", "No graph change vs HEAD.", ""]
    with pytest.raises(ValueError, match=r"^unknown format `html`: expected one of dict, markdown$"):
        tarv_py.review_vs_rev("/no/such/dir", format="html")
    with pytest.raises(ValueError, match="^not a directory: /no/such/dir$"):
        tarv_py.review_vs_rev("/no/such/dir")
    with pytest.raises(ValueError, match="^not a git work tree or unknown rev nope: "):
        tarv_py.tests_for_rev(str(repo), "nope")
