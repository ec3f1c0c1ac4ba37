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


# ---- revision functions ------------------------------------------------------------


def test_graph_delta_against_older_revisions(repo):
    out = tarv_py.graph_delta(str(repo), base="HEAD~3")
    assert out["base"] == "HEAD~3"
    assert list(out) == ["base", "files", "counts", "nodes", "edges"]
    added = {n["qname"] for n in out["nodes"] if n["change"] == "added"}
    assert any("extra" in q for q in added)
    assert all(n["side"] == ("before" if n["change"] == "removed" else "after") for n in out["nodes"])
    assert out["counts"]["nodes_added"] == len([n for n in out["nodes"] if n["change"] == "added"])
    assert any(e["change"] == "added" and e["category"] == "CALLS" for e in out["edges"])
    clean = tarv_py.graph_delta(str(repo))
    assert clean["nodes"] == [] and clean["edges"] == []


def test_diff_impact_and_cochange_vs_rev(repo):
    out = tarv_py.diff_impact_vs_rev(str(repo), base="HEAD~1")
    assert out["base"] == "HEAD~1"
    assert any(c["seed"] for c in out["changed"])
    assert any(e["to_qname"].endswith("extra") for e in out["edges_added"])
    clean = tarv_py.diff_impact_vs_rev(str(repo))
    assert clean["changed"] == []
    assert clean["impact"]["absence"]["note"] == "no graph change vs HEAD"
    co = tarv_py.cochange_vs_rev(str(repo), base="HEAD~2")
    assert co["query_files"] == ["helper.go", "main.go", "util.go"]
    assert co["absence"]["query"] == "rev HEAD~2"


@pytest.mark.parametrize("fn", ["graph_delta", "diff_impact_vs_rev", "cochange_vs_rev"])
def test_revision_functions_refuse_bad_input(repo, tmp_path, fn):
    call = getattr(tarv_py, fn)
    with pytest.raises(ValueError, match="^not a directory: "):
        call(str(tmp_path / "missing"))
    for base in ["--output=x", "no-such-rev", "HEAD\0x", ""]:
        with pytest.raises(ValueError, match="not a git work tree or unknown rev"):
            call(str(repo), base=base)
    assert not (repo / "x").exists()


def test_git_hook_environment_is_ignored(repo, tmp_path, monkeypatch):
    other = tmp_path / "other"
    other.mkdir()
    git(other, "init", "-q")
    monkeypatch.setenv("GIT_DIR", str(other / ".git"))
    monkeypatch.setenv("GIT_WORK_TREE", str(other))
    out = tarv_py.graph_delta(str(repo), base="HEAD~1")
    assert out["counts"]["nodes_added"] + out["counts"]["edges_added"] > 0


@pytest.mark.parametrize("setup", ["sparse_checkout", "tmpdir_inside", "colon_in_path"])
def test_graph_delta_compares_the_working_tree_as_checked_out(tmp_path, monkeypatch, setup):
    root = tmp_path / ("a:b" if setup == "colon_in_path" else "repo")
    root.mkdir()
    make_repo(root)
    if setup == "sparse_checkout":
        write(root, "lib/more.go", "package lib\n\nfunc More() {}\n")
        git(root, "add", "-A")
        git(root, "commit", "-q", "-m", "lib")
        git(root, "sparse-checkout", "set", "--cone", "docs")
        assert not (root / "lib").exists()
    if setup == "tmpdir_inside":
        (root / "tmp").mkdir()
        monkeypatch.setenv("TMPDIR", str(root / "tmp"))
    if setup == "colon_in_path":
        git(root, "mv", "util.go", "helpers.go")
        write(root, "helpers.go", HELPER + "\n// moved\n")
    out = tarv_py.graph_delta(str(root))
    assert [n for n in out["nodes"] if n["change"] not in ("moved", "modified")] == []
    assert bool(out["nodes"]) == (setup == "colon_in_path")
    if setup == "tmpdir_inside":
        assert list((root / "tmp").iterdir()) == []


def test_sha256_repository(tmp_path):
    repo = make_repo(tmp_path, object_format="sha256")
    out = tarv_py.graph_delta(str(repo), base="HEAD~1")
    assert out["edges"]


# ---- timeline ------------------------------------------------------------------------


def test_timeline_round_trip(fresh_repo, monkeypatch):
    repo = str(fresh_repo)
    with pytest.raises(RuntimeError, match="^timeline_as_of: no timeline at "):
        tarv_py.timeline_as_of(repo, "0")
    for revs in (0, 201):
        with pytest.raises(ValueError, match=f"^timeline_build: revs must be 1..=200, not {revs}$"):
            tarv_py.timeline_build(repo, revs=revs)
    built = tarv_py.timeline_build(repo, revs=3)
    assert [r["index"] for r in built["revs"]] == [0, 1, 2]
    assert [r["subject"] for r in built["revs"]] == ["add extra", "rename helper", "run calls extra"]
    assert built["written"].endswith(os.path.join(".tarv", "graph", "timeline.gmap"))
    assert built["skipped"] == []
    assert list(built) == ["revs", "skipped", "nodes", "edges", "edge_spans", "closed", "moves", "written"]

    oldest = tarv_py.timeline_as_of(repo, "0")
    assert oldest["rev"]["sha"] == built["revs"][0]["sha"]
    assert tarv_py.timeline_as_of(repo, 0) == oldest
    newest = tarv_py.timeline_as_of(repo, built["revs"][2]["sha"][:7].upper())
    assert newest["rev"]["index"] == 2
    assert newest["by_category"].get("CALLS", 0) > oldest["by_category"].get("CALLS", 0)
    with pytest.raises(ValueError, match="^timeline_as_of: no rev `zzz` in the timeline's 3 revs"):
        tarv_py.timeline_as_of(repo, "zzz")

    hist = tarv_py.timeline_history(repo, "extra::extra")
    calls = [r for r in hist["results"] if r["category"] == "CALLS"]
    assert calls and calls[0]["direction"] == "in" and calls[0]["since"]["index"] == 2
    assert calls[0]["until"] is None and calls[0]["tier"] == "derived"
    nobody = tarv_py.timeline_history(repo, "NoSuchName")
    assert nobody["results"] == [] and nobody["absence"]["reason"] == "unknown_symbol"

    monkeypatch.setenv("TARV_NO_PERSIST", "1")
    again = tarv_py.timeline_build(repo, revs=1)
    assert again["written"] is None and len(again["revs"]) == 1
