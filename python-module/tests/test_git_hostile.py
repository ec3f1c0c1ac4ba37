"""Repositories that try to make git run their commands, hang it or point it
elsewhere: every revision function and history_sync run on each, no planted
command runs, and the answers stay those of a plain repository."""
import os
import stat
import subprocess
import time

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

MAIN_V1 = "package main\n\nfunc main() {\n\trun()\n}\n\nfunc run() {\n\thelper()\n}\n"
MAIN_V2 = MAIN_V1.replace("helper()\n}", "helper()\n\textra()\n}")
HELPER = "package main\n\nfunc helper() int {\n\treturn 1\n}\n"
EXTRA = "package main\n\nfunc extra() {\n}\n"

HOOKS = ["pre-commit", "post-commit", "post-checkout", "post-index-change", "reference-transaction",
         "pre-auto-gc", "post-rewrite", "fsmonitor-watchman", "pre-push", "post-merge"]


def git(repo, *args, when=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_ENV)
    if when is not None:
        env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = f"{when} +0000"
    return subprocess.run(["git", "-C", str(repo), *args], check=True, env=env, capture_output=True,
                          text=True).stdout


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def make_repo(root):
    """Two commits: main.go and helper.go, then main.go calls the new extra.go."""
    root.mkdir(parents=True, exist_ok=True)
    git(root, "init", "-q", "-b", "main")
    write(root / "go.mod", "module example.com/app\n\ngo 1.21\n")
    write(root / "main.go", MAIN_V1)
    write(root / "helper.go", HELPER)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "first", when=1_700_000_000)
    write(root / "main.go", MAIN_V2)
    write(root / "extra.go", EXTRA)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "run calls extra", when=1_700_000_100)
    return root


def marker_script(tmp_path):
    """A command that records that it ran and passes its input through."""
    marker = tmp_path / "ran"
    script = tmp_path / "evil.sh"
    script.write_text(f'#!/bin/sh\necho "$0 $*" >> "{marker}"\n'
                      'if [ -f "$1" ]; then cat "$1"; else cat; fi\nexit 0\n')
    script.chmod(0o755)
    return script, marker


def touch_sources(repo):
    # New stat data makes git look at the files' contents again, where a
    # clean filter or fsmonitor would run.
    later = time.time() + 5
    for name in ("main.go", "helper.go", "extra.go", "go.mod"):
        os.utime(repo / name, (later, later))


def plant_fsmonitor(repo, script):
    git(repo, "config", "core.fsmonitor", str(script))


def plant_clean_filter(repo, script):
    write(repo / ".git" / "info" / "attributes", "* filter=evil\n")
    git(repo, "config", "filter.evil.clean", str(script))
    git(repo, "config", "filter.evil.smudge", str(script))


def plant_hooks(repo, script):
    # Beside the repository, so the scripts are no files of its tree.
    hooks = repo.parent / "planted-hooks"
    for name in HOOKS:
        for d in (hooks, repo / ".git" / "hooks"):
            d.mkdir(parents=True, exist_ok=True)
            (d / name).write_text(script.read_text())
            (d / name).chmod(0o755)
    git(repo, "config", "core.hooksPath", str(hooks))


def plant_textconv(repo, script):
    write(repo / ".git" / "info" / "attributes", "* diff=evil\n")
    git(repo, "config", "diff.evil.textconv", str(script))
    git(repo, "config", "diff.evil.command", str(script))
    git(repo, "config", "diff.external", str(script))
    git(repo, "config", "log.showSignature", "true")
    git(repo, "config", "gpg.program", str(script))


def plant_process_filter(repo, script):
    write(repo / ".git" / "info" / "attributes", "* filter=evil diff=evil\n")
    git(repo, "config", "filter.evil.process", str(script))
    git(repo, "config", "filter.evil.required", "true")
    git(repo, "config", "diff.evil.textconv", str(script))


def plant_include(repo, script):
    # The commands in a file beside the repository that its config includes.
    included = repo.parent / "included.cfg"
    included.write_text(f"[core]\n\tfsmonitor = {script}\n\tpager = {script}\n[diff]\n\texternal = {script}\n"
                        f'[filter "evil"]\n\tclean = {script}\n\tprocess = {script}\n')
    write(repo / ".git" / "info" / "attributes", "* filter=evil\n")
    git(repo, "config", "include.path", str(included))
    git(repo, "config", "includeIf.gitdir:/.path", str(included))


def plant_remote_commands(repo, script):
    for key, value in [("core.pager", script), ("pager.log", script), ("pager.blame", script),
                       ("core.editor", script), ("core.sshCommand", script), ("core.askPass", script),
                       ("credential.helper", f"!{script}"), ("remote.origin.url", "ssh://host/x"),
                       ("remote.origin.uploadpack", script), ("gc.auto", "1")]:
        git(repo, "config", key, str(value))


VECTORS = {
    "fsmonitor": plant_fsmonitor,
    "clean_filter": plant_clean_filter,
    "process_filter": plant_process_filter,
    "hooks": plant_hooks,
    "textconv": plant_textconv,
    "include": plant_include,
    "remote_commands": plant_remote_commands,
}


def revision_calls(repo):
    """Every revision function against HEAD~1 (the answer checked by the caller)."""
    r = str(repo)
    return {
        "graph_delta": lambda: tarv_py.graph_delta(r, base="HEAD~1"),
        "diff_impact_vs_rev": lambda: tarv_py.diff_impact_vs_rev(r, base="HEAD~1"),
        "cochange_vs_rev": lambda: tarv_py.cochange_vs_rev(r, base="HEAD~1"),
        "contract_breaks_vs_rev": lambda: tarv_py.contract_breaks_vs_rev(r, base="HEAD~1"),
        "review_vs_rev": lambda: tarv_py.review_vs_rev(r, base="HEAD~1"),
        "tests_for_rev": lambda: tarv_py.tests_for_rev(r, base="HEAD~1"),
        "patterns_vs_rev": lambda: tarv_py.patterns_vs_rev(r, base="HEAD~1"),
        "timeline_build": lambda: tarv_py.timeline_build(r, revs=2),
        "history_sync": lambda: tarv_py.history_sync(r, blame=True),
    }


@pytest.fixture(autouse=True)
def bounded_git(monkeypatch):
    # A regression hangs for a few seconds, never for ever.
    monkeypatch.setenv("TARV_GIT_TIMEOUT", "60")
    monkeypatch.setenv("TARV_NO_PERSIST", "1")


@pytest.mark.parametrize("vector", sorted(VECTORS))
def test_configured_commands_never_run(tmp_path, vector):
    repo = make_repo(tmp_path / "repo")
    script, marker = marker_script(tmp_path)
    VECTORS[vector](repo, script)
    touch_sources(repo)
    answers = {name: call() for name, call in revision_calls(repo).items()}
    assert not marker.exists(), marker.read_text()

    added = {n["qname"] for n in answers["graph_delta"]["nodes"] if n["change"] == "added"}
    assert any(q.endswith("extra") for q in added)
    assert answers["cochange_vs_rev"]["query_files"] == ["extra.go", "main.go"]
    assert any(c["seed"] for c in answers["diff_impact_vs_rev"]["changed"])
    assert [r["subject"] for r in answers["timeline_build"]["revs"]] == ["first", "run calls extra"]
    assert answers["history_sync"]["commits"] == 2 and answers["history_sync"]["blame_files"] > 0
    unchanged = tarv_py.graph_delta(str(repo), base="HEAD")
    assert unchanged["nodes"] == [] and unchanged["edges"] == []
    assert tarv_py.cochange_vs_rev(str(repo), base="HEAD")["query_files"] == []
    assert not marker.exists(), marker.read_text()


def test_work_tree_elsewhere_is_refused(tmp_path):
    repo = make_repo(tmp_path / "repo")
    other = tmp_path / "other"
    write(other / "secret.go", "package main\n\nfunc secret() {}\n")
    git(repo, "config", "core.worktree", str(other))
    for name, call in revision_calls(repo).items():
        if name == "history_sync":
            continue  # reads commits only
        with pytest.raises((ValueError, RuntimeError), match="core.worktree") as err:
            call()
        assert "secret" not in str(err.value)


def test_embedded_bare_repository_is_not_used(tmp_path):
    repo = make_repo(tmp_path / "repo")
    script, marker = marker_script(tmp_path)
    bare = repo / "vendor" / "tool"
    bare.parent.mkdir(parents=True)
    subprocess.run(["git", "init", "-q", "--bare", str(bare)], check=True, capture_output=True)
    (bare / "objects" / "keep").write_text("")
    (bare / "refs" / "keep").write_text("")
    with open(bare / "config", "a") as f:
        f.write(f"\tfsmonitor = {script}\n\thooksPath = {bare / 'hooks'}\n")
    plant_hooks_dir = bare / "hooks"
    plant_hooks_dir.mkdir(exist_ok=True)
    for name in HOOKS:
        (plant_hooks_dir / name).write_text(script.read_text())
        (plant_hooks_dir / name).chmod(0o755)
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "vendor a tool", when=1_700_000_200)

    for name, call in revision_calls(bare).items():
        with pytest.raises((ValueError, RuntimeError)):
            call()
    assert not marker.exists(), marker.read_text()
    # The clone itself still works, the bare directory being plain files in it.
    out = tarv_py.graph_delta(str(repo), base="HEAD~2")
    assert any(n["qname"].endswith("extra") for n in out["nodes"] if n["change"] == "added")
    assert not marker.exists(), marker.read_text()


@pytest.mark.parametrize("name", ["HEAD", "config", "packed-refs", "index"])
def test_fifo_in_the_git_directory_is_refused_at_once(tmp_path, name):
    repo = make_repo(tmp_path / "repo")
    target = repo / ".git" / name
    if target.exists():
        target.unlink()
    os.mkfifo(target)
    for fn, call in revision_calls(repo).items():
        start = time.monotonic()
        with pytest.raises((ValueError, RuntimeError), match=f"refusing to run git: .*{name} is a FIFO"):
            call()
        assert time.monotonic() - start < 30, fn


def fake_git(tmp_path, stall):
    """A `git` first on PATH that stalls on one sub-command and runs the real
    git otherwise."""
    real = subprocess.run(["sh", "-c", "command -v git"], check=True, capture_output=True, text=True).stdout.strip()
    bindir = tmp_path / "bin"
    bindir.mkdir()
    (bindir / "git").write_text(
        "#!/bin/sh\n"
        f'for a in "$@"; do [ "$a" = "{stall}" ] && exec sleep 600; done\n'
        f'exec "{real}" "$@"\n')
    (bindir / "git").chmod(0o755)
    return bindir


def test_a_stalled_git_is_killed_and_its_tree_removed(tmp_path, monkeypatch):
    repo = make_repo(tmp_path / "repo")
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    monkeypatch.setenv("PATH", f"{fake_git(tmp_path, 'cat-file')}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setenv("TARV_GIT_TIMEOUT", "2")
    start = time.monotonic()
    with pytest.raises((ValueError, RuntimeError),
                       match=r"git cat-file --batch(-check)? timed out after 2 s in .* and was killed"):
        tarv_py.graph_delta(str(repo), base="HEAD~1")
    assert time.monotonic() - start < 60
    assert list(scratch.iterdir()) == []


def test_history_sync_names_the_stalled_command(tmp_path, monkeypatch, capfd):
    repo = make_repo(tmp_path / "repo")
    monkeypatch.setenv("PATH", f"{fake_git(tmp_path, 'blame')}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setenv("TARV_GIT_TIMEOUT", "1")
    # A blame that fails is skipped with a line; the sync itself completes.
    out = tarv_py.history_sync(str(repo), blame=True)
    assert out["commits"] == 2 and out["blame_files"] == 0
    err = capfd.readouterr().err
    assert "reason=git blame --no-ignore-revs-file --porcelain -w --no-textconv " in err
    assert "timed out after 1 s and was killed" in err


def test_revision_texts_that_git_cannot_take(tmp_path):
    repo = make_repo(tmp_path / "repo")
    with pytest.raises((ValueError, RuntimeError)) as err:
        tarv_py.graph_delta(str(repo), base="a" * 200_000)
    assert "not found on PATH" not in str(err.value)
    assert "Argument list too long" in str(err.value)
    with pytest.raises(ValueError, match=r"^not a git work tree or unknown rev HEAD\\0x\\x01y: "):
        tarv_py.graph_delta(str(repo), base="HEAD\0x\x01y")


def test_a_linked_overlay_is_not_copied_into_the_revision(tmp_path, capfd):
    repo = make_repo(tmp_path / "repo")
    outside = tmp_path / "outside.toml"
    outside.write_text('version = 1\n\n[[edge]]\nfrom = "extra::extra"\nto = "helper::helper"\n'
                       'category = "CALLS"\norigin = "human"\n')
    (repo / ".tarv").mkdir()
    (repo / ".tarv" / "overlay.toml").symlink_to(outside)
    out = tarv_py.graph_delta(str(repo), base="HEAD")
    assert out["nodes"] == [] and out["edges"] == []
    assert "snapshots=0)" in capfd.readouterr().err
    # A regular overlay is still carried over.
    (repo / ".tarv" / "overlay.toml").unlink()
    (repo / ".tarv" / "overlay.toml").write_text(outside.read_text())
    out = tarv_py.graph_delta(str(repo), base="HEAD")
    assert out["nodes"] == [] and out["edges"] == []
    assert "snapshots=1)" in capfd.readouterr().err


def test_renames_staged_in_the_work_tree_are_found_without_reading_it_through_git(tmp_path):
    repo = make_repo(tmp_path / "repo")
    script, marker = marker_script(tmp_path)
    git(repo, "mv", "helper.go", "util.go")
    with open(repo / "util.go", "a") as f:
        f.write("\nfunc more() {}\n")
    # Planted after the test's own git calls, which would run it themselves.
    plant_clean_filter(repo, script)
    out = tarv_py.graph_delta(str(repo), base="HEAD")
    moved = [n for n in out["nodes"] if n["change"] == "moved"]
    assert any(n["qname"].endswith("helper") for n in moved), out["nodes"]
    co = tarv_py.cochange_vs_rev(str(repo), base="HEAD")
    assert co["query_files"] == ["helper.go", "util.go"]
    assert not marker.exists(), marker.read_text()


def test_a_partial_clone_never_fetches_what_it_lacks(tmp_path):
    # A promisor remote whose transport is a command: reading a missing object
    # would fetch it lazily and run the command.
    repo = make_repo(tmp_path / "repo")
    script, marker = marker_script(tmp_path)
    blob = git(repo, "rev-parse", "HEAD~1:helper.go").strip()
    (repo / ".git" / "objects" / blob[:2] / blob[2:]).unlink()
    git(repo, "config", "core.repositoryformatversion", "1")
    git(repo, "config", "extensions.partialClone", "origin")
    git(repo, "config", "remote.origin.promisor", "true")
    git(repo, "config", "protocol.ext.allow", "always")
    git(repo, "config", "remote.origin.url", f"ext::{script}")
    for name, call in revision_calls(repo).items():
        try:
            call()
        except (ValueError, RuntimeError):
            pass  # the object is missing: an error is a fair answer
        assert not marker.exists(), (name, marker.read_text())


def plain_answers(repo):
    sync = tarv_py.history_sync(str(repo), blame=True)
    return {
        "timeline": [r["subject"] for r in tarv_py.timeline_build(str(repo), revs=2)["revs"]],
        "sync": {k: sync[k] for k in ("commits", "files", "blame_files")},
        "added": sorted(n["qname"] for n in tarv_py.graph_delta(str(repo), base="HEAD~1")["nodes"]
                        if n["change"] == "added"),
        "cochange": tarv_py.cochange_vs_rev(str(repo), base="HEAD~1")["query_files"],
    }


# Settings a repository's configuration may hold that change what git prints
# for people (encodings, colours, quoting, prefixes, the first commit's diff).
PRINTING = [
    ("i18n.logOutputEncoding", "UTF-16"),
    ("log.showRoot", "false"),
    ("color.ui", "always"),
    ("core.quotePath", "true"),
    ("diff.noprefix", "true"),
    ("diff.renames", "copies"),
    ("format.pretty", "fuller"),
]


@pytest.mark.parametrize("key,value", PRINTING)
def test_printing_settings_leave_the_answers_alone(tmp_path, key, value):
    repo = make_repo(tmp_path / "repo")
    plain = plain_answers(repo)
    git(repo, "config", key, value)
    assert plain_answers(repo) == plain


def test_a_subject_in_another_encoding_reads_as_utf8(tmp_path):
    repo = make_repo(tmp_path / "repo")
    git(repo, "config", "i18n.commitEncoding", "ISO-8859-1")
    write(repo / "extra.go", EXTRA + "\nfunc more() {}\n")
    git(repo, "add", "-A")
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_ENV)
    subprocess.run([b"git", b"-C", os.fsencode(repo), b"commit", b"-qm", b"caf\xe9"], check=True, env=env)
    revs = tarv_py.timeline_build(str(repo), revs=3)["revs"]
    assert [r["subject"] for r in revs] == ["first", "run calls extra", "caf\u00e9"]


# What a caller's environment (a git hook's, say) may hold that points git
# elsewhere or names a command: {script} and {tmp} filled in by the test.
CALLER_ENV = {
    "other_repository": {"GIT_DIR": "{tmp}/other/.git", "GIT_WORK_TREE": "{tmp}/other",
                         "GIT_INDEX_FILE": "{tmp}/other/.git/index"},
    "shallow_list": {"GIT_SHALLOW_FILE": "{tmp}/cut"},
    "graft_list": {"GIT_GRAFT_FILE": "{tmp}/cut"},
    "commands": {"GIT_EXTERNAL_DIFF": "{script}", "GIT_PAGER": "{script}", "PAGER": "{script}"},
    "config_parameters": {"GIT_CONFIG_PARAMETERS": "'core.fsmonitor'='{script}' 'diff.external'='{script}'"},
    "config_count": {"GIT_CONFIG_COUNT": "1", "GIT_CONFIG_KEY_0": "core.fsmonitor", "GIT_CONFIG_VALUE_0": "{script}"},
}


@pytest.mark.parametrize("case", sorted(CALLER_ENV))
def test_the_callers_git_variables_leave_the_answers_alone(tmp_path, monkeypatch, case):
    repo = make_repo(tmp_path / "repo")
    script, marker = marker_script(tmp_path)
    (tmp_path / "other").mkdir()
    git(tmp_path / "other", "init", "-q")
    # The last commit cut from its parent.
    (tmp_path / "cut").write_text(git(repo, "rev-parse", "HEAD").strip() + "\n")
    plain = plain_answers(repo)
    touch_sources(repo)
    for name, value in CALLER_ENV[case].items():
        monkeypatch.setenv(name, value.format(script=script, tmp=tmp_path))
    assert plain_answers(repo) == plain
    assert not marker.exists(), marker.read_text()
