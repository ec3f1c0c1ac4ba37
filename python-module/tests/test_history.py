import json
import os
import subprocess

import pytest
import tarv_py

GIT_ENV = {
    "GIT_AUTHOR_NAME": "t",
    "GIT_AUTHOR_EMAIL": "t@example.com",
    "GIT_COMMITTER_NAME": "t",
    "GIT_COMMITTER_EMAIL": "t@example.com",
    "GIT_CONFIG_GLOBAL": os.devnull,
    "GIT_CONFIG_NOSYSTEM": "1",
}


def git(repo, *args, when=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_ENV)
    if when is not None:
        env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = f"{when} +0000"
    return subprocess.run(["git", "-C", str(repo), *args], check=True, env=env, capture_output=True, text=True).stdout


def write(repo, rel, text):
    p = repo / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text)


MAIN_V1 = (
    "package main\n\n"
    "func main() {\n\trun()\n}\n\n"
    "func run() {\n\thelper()\n}\n"
)
HELPER = "package main\n\nfunc helper() int {\n\treturn 1\n}\n"


def make_repo(root, object_format=None):
    """Four commits: main.go and helper.go, then extra.go, then a rename of
    helper.go, then main.go calls a new function."""
    init = ["init", "-q", "-b", "main"]
    if object_format:
        init.append(f"--object-format={object_format}")
    git(root, *init)
    write(root, "go.mod", "module example.com/app\n\ngo 1.21\n")
    write(root, "main.go", MAIN_V1)
    write(root, "helper.go", HELPER)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "first", when=1_700_000_000)
    write(root, "extra.go", "package main\n\nfunc extra() {\n}\n")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "add extra", when=1_700_000_100)
    git(root, "mv", "helper.go", "util.go")
    git(root, "commit", "-q", "-m", "rename helper", when=1_700_000_200)
    write(root, "main.go", MAIN_V1.replace("helper()\n}", "helper()\n\textra()\n}"))
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "run calls extra\n\nbody line", when=1_700_000_300)
    return root


@pytest.fixture(scope="module")
def repo(tmp_path_factory):
    return make_repo(tmp_path_factory.mktemp("hist"))


@pytest.fixture()
def fresh_repo(tmp_path):
    return make_repo(tmp_path)


# ---- graph methods -------------------------------------------------------------


@pytest.fixture(scope="module")
def graph(repo):
    return tarv_py.generate(str(repo))


def test_diff_impact_of_a_diff_text(graph):
    diff = (
        "--- a/main.go\n+++ b/main.go\n"
        "@@ -7,3 +7,4 @@\n func run() {\n \thelper()\n+\textra()\n }\n"
    )
    out = graph.diff_impact(diff)
    assert out["base"] is None
    assert [c["qname"] for c in out["changed"] if c["seed"]]
    assert all(c["change"] == "diff_hit" for c in out["changed"])
    assert out["edges_added"] == [] and out["edges_removed"] == []
    assert out["unresolved_diff_files"] == []
    assert set(out["impact"]) == {"seeds", "unresolved", "results", "absence"}


def test_diff_impact_edges_and_errors(graph):
    out = graph.diff_impact("")
    assert out["changed"] == [] and out["base"] is None
    assert out["impact"]["absence"]["reason"] == "no_match"
    deleted = graph.diff_impact("--- a/gone.go\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n")
    assert deleted["unresolved_diff_files"] == ["gone.go"]
    assert deleted["impact"]["absence"]["query"] == "diff: gone.go"
    with pytest.raises(ValueError, match="direction must be forward\\|backward\\|both, got `up`"):
        graph.diff_impact("x", direction="up")


def test_hotspots_without_history(graph):
    out = graph.hotspots()
    assert out["modules"] == [] and out["symbols"] == [] and out["history_head"] is None
    assert out["absence"]["reason"] == "no_history"
    assert out["absence"]["unparsed_files"] == len(graph.parse_errors)
    with pytest.raises(ValueError, match="unknown level 'Module'; valid levels: module, symbol, both"):
        graph.hotspots(level="Module")


def test_cochange_checks_and_no_history(graph):
    out = graph.cochange(["./main.go", "main.go"], min_confidence=1.0)
    assert out["query_files"] == ["main.go"]
    assert out["rows"] == []
    assert out["absence"]["reason"] == "no_history"
    assert out["absence"]["mechanisms"] == ["CO_CHANGES"]
    for value, text in [(1.01, "1.01"), (float("nan"), "NaN"), (-0.1, "-0.1"), (2.0, "2"), (-1e-7, "-0.0000001")]:
        with pytest.raises(ValueError, match=f"min_confidence must be a share in \\[0, 1\\], got {text}$"):
            graph.cochange(["a.go"], min_confidence=value)
    with pytest.raises(TypeError):
        graph.cochange("main.go")
