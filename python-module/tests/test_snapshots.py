"""The snapshot capture functions and what the next build makes of them:
git history into ATTN cells and CO_CHANGES edges, test reports into FAIL and
COVERAGE cells."""
import json
import os
import subprocess

import pytest
import tarv_py

ATTN, FAIL, COVERAGE = 8, 9, 23
CO_CHANGES = 36

FILES = {
    "go.mod": "module example.com/calc\n\ngo 1.21\n",
    "add.go": "package calc\n\nfunc Add(a, b int) int {\n\treturn a + b\n}\n",
    "mul.go": "package calc\n\nfunc Mul(a, b int) int {\n\treturn a * b\n}\n",
    "add_test.go": (
        "package calc\n\nimport \"testing\"\n\nfunc TestAdd(t *testing.T) {\n"
        "\tif Add(2, 2) != 4 {\n\t\tt.Fatal(\"no\")\n\t}\n}\n"
    ),
}

GO_LOG = (
    "=== RUN   TestAdd\n--- FAIL: TestAdd (0.00s)\n    add_test.go:7: no\nFAIL\n"
    "FAIL\texample.com/calc\t0.002s\n"
)


def git(root, *args):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.com", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@example.com", GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    subprocess.run(["git", "-C", str(root), *args], check=True, env=env, capture_output=True)


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "calc"
    root.mkdir()
    git(root, "init", "-q", "-b", "main")
    for rel, text in FILES.items():
        (root / rel).write_text(text)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "start")
    # add.go and mul.go change together three times.
    for i in range(3):
        for rel in ("add.go", "mul.go"):
            (root / rel).write_text((root / rel).read_text() + f"// {i}\n")
        git(root, "commit", "-qam", f"change {i}")
    return root


def ids(g):
    return {n["qname"]: n["id"] for n in json.loads(g.nodes_json())}


def cells(g, node_id, cell_type):
    return [json.loads(p) for t, p in g.node_cells(node_id) if t == cell_type]


def test_history_and_test_reports_reach_the_next_build(repo, tmp_path, capfd):
    summary = tarv_py.history_sync(str(repo))
    assert list(summary) == ["head", "commits", "files", "renames", "binary", "blame_files", "runs"]
    assert summary["commits"] == 4 and summary["blame_files"] == 0
    assert "surface=python" in capfd.readouterr().err

    log = tmp_path / "ci.log"
    log.write_text(GO_LOG)
    info = tmp_path / "cover.info"
    info.write_text(f"SF:{repo}/add.go\nDA:3,1\nDA:4,1\nDA:5,0\nend_of_record\n")
    ingest = tarv_py.tests_ingest(str(repo), logs=[log], lcov=[str(info)], run="ci-42")
    assert list(ingest) == ["reports", "junit_files", "log_files", "lcov_files", "cases", "failed", "errors",
                            "skipped", "passed", "stored", "redacted", "covered_files", "runs", "seq",
                            "report_errors"]
    assert ingest["failed"] == 1 and ingest["log_files"] == 1 and ingest["covered_files"] == 1
    assert (repo / ".tarv" / ".gitignore").read_text().startswith("# Local, regenerable tarv inputs")

    g = tarv_py.generate(str(repo))
    err = capfd.readouterr().err
    assert "[history] ingest repo=" in err and "[tests] fail-cells repo=" in err
    n = ids(g)
    churn = cells(g, n["add"], ATTN)
    assert churn and churn[0]["source"] == "git" and churn[0]["commits"] == 4
    fails = cells(g, n["add_test::TestAdd"], FAIL)
    assert fails and fails[0][0]["test"] == "example.com/calc::TestAdd" and fails[0][0]["run"] == "ci-42"
    assert cells(g, n["add::Add"], COVERAGE) == [{"hit": 2, "lines": 3, "run": "ci-42", "source": "lcov"}]
    edges = [e for e in json.loads(g.edges_json()) if e["category"] == CO_CHANGES]
    assert [(e["from"], e["to"]) for e in edges] == [(n["add"], n["mul"])]


def test_an_ingest_is_never_served_from_the_build_snapshot(repo, tmp_path):
    tarv_py.generate(str(repo), incremental=True)
    log = tmp_path / "ci.log"
    log.write_text(GO_LOG)
    tarv_py.tests_ingest(str(repo), logs=[log], run="ci-1")
    g = tarv_py.generate(str(repo), incremental=True)
    assert cells(g, ids(g)["add_test::TestAdd"], FAIL)


def test_a_shallow_clone_claims_no_change_for_its_cut_commits(repo, tmp_path):
    # git shows a commit whose parents were cut away as adding every file of
    # its tree; what it really changed is not known.
    clone = tmp_path / "ci"
    git(tmp_path, "clone", "-q", "--depth", "2", f"file://{repo}", str(clone))
    summary = tarv_py.history_sync(str(clone), blame=True)
    assert summary["commits"] == 2 and summary["files"] == 2
    snapshot = clone / ".tarv" / "history-snapshot"
    commits = [json.loads(line) for line in (snapshot / "commits.jsonl").read_text().splitlines()]
    assert [sorted(f["p"] for f in c["files"]) for c in commits] == [["add.go", "mul.go"], []]
    # Only the line the newest commit added has a known last change.
    blame = [json.loads(line) for line in (snapshot / "blame.jsonl").read_text().splitlines()]
    assert [(b["p"], [r[:2] for r in b["runs"]]) for b in blame] == [("add.go", [[8, 8]]), ("mul.go", [[8, 8]])]


def test_argument_and_capture_failures(repo, tmp_path):
    with pytest.raises(ValueError, match=r"no test reports given \(JUnit XML, CI log or lcov\)"):
        tarv_py.tests_ingest(str(repo))
    with pytest.raises(TypeError, match=r"^argument 'junit': "):
        tarv_py.tests_ingest(str(repo), junit="report.xml")
    with pytest.raises(TypeError, match=r"^argument 'lcov': "):
        tarv_py.tests_ingest(str(repo), lcov=["a.info", 3])
    # Any sequence of paths is a list of paths, a tuple as much as a list.
    for reports in ([tmp_path / "missing.xml"], (str(tmp_path / "missing.xml"),)):
        with pytest.raises(ValueError, match=r"^no report could be read \("):
            tarv_py.tests_ingest(str(repo), junit=reports)
    assert not (repo / ".tarv").exists()
    log = tmp_path / "ci.log"
    log.write_text(GO_LOG)
    with pytest.raises(ValueError, match="the test-run window must keep at least 1 run"):
        tarv_py.tests_ingest(str(repo), logs=[log], window=0)
    with pytest.raises(ValueError, match="max_commits must be at least 1"):
        tarv_py.history_sync(str(repo), max_commits=0)
    with pytest.raises(ValueError, match="is not inside a git work tree"):
        tarv_py.history_sync(str(tmp_path))
    with pytest.raises(OverflowError):
        tarv_py.history_sync(str(repo), max_commits=-1)


@pytest.mark.parametrize("max_commits", [2**31 - 1, 2**32, 2**32 + 1, 2**63])
def test_a_window_beyond_what_git_counts_keeps_every_commit(repo, max_commits):
    # git wraps a count past its int: 2^32 would list no commit, 2^32 + 1 one.
    assert tarv_py.history_sync(str(repo), max_commits=max_commits)["commits"] == 4
    meta = json.loads((repo / ".tarv" / "history-snapshot" / "meta.json").read_text())
    assert (meta["commits"], meta["max_commits"]) == (4, max_commits)


def test_runs_accumulate_within_the_window(repo, tmp_path):
    log = tmp_path / "ci.log"
    log.write_text(GO_LOG)
    seqs = [tarv_py.tests_ingest(str(repo), logs=[str(log)], window=2)["seq"] for _ in range(3)]
    assert seqs == [0, 1, 2]
    again = tarv_py.tests_ingest(str(repo), logs=[str(log)], window=2, reset=True)
    assert (again["seq"], again["runs"]) == (0, 1)


def test_a_first_ingest_is_quiet_and_stores_no_credential_of_its_run(repo, tmp_path, capfd):
    log = tmp_path / "ci.log"
    log.write_text(GO_LOG)
    capfd.readouterr()
    tarv_py.tests_ingest(str(repo), logs=[str(log)], run="https://ci:pw@host/runs/42?token=t0k")
    assert "snapshot incomplete" not in capfd.readouterr().err
    meta = (repo / ".tarv" / "test-snapshot" / "meta.json").read_text()
    assert "pw@" not in meta and "t0k" not in meta
    assert "https://***@host/runs/42" in meta
    # A snapshot that lost its files is still reported.
    (repo / ".tarv" / "test-snapshot" / "meta.json").unlink()
    tarv_py.tests_ingest(str(repo), logs=[str(log)])
    assert "[tests] snapshot incomplete" in capfd.readouterr().err
