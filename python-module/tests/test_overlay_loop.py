"""The overlay loop on one small Go repository: a client call to a host with no
server and a route nobody calls. One declared edge pairs them; the loop
proposes the two gaps, tries the edge and accepts it into the overlay file."""
import os
import subprocess
import sys
import textwrap

import pytest
import tarv_py
from tree_files import write_tree

SHOP = {
    "go.mod": "module example.com/shop\n\ngo 1.21\n",
    "main.go": "package main\n\nimport \"example.com/shop/api\"\n\nfunc main() {\n\tapi.Register()\n}\n",
    "api/handler.go": (
        "package api\n\nimport \"net/http\"\n\n"
        "func Register() {\n\thttp.HandleFunc(\"/orders\", createOrder)\n}\n\n"
        "func createOrder(w http.ResponseWriter, r *http.Request) {\n"
        "\thttp.Get(\"http://billing/invoices\")\n"
        "}\n"
    ),
    ".tarv/overlay.toml": "# Shop overlay, kept by hand.\nversion = 1\n\n[constants]\nHOST = \"billing\"  # the billing service\n",
}

EDGE = (
    "[[edge]]\n"
    "from = \"endpoint:GET:/invoices\"\n"
    "to = \"ANY /orders\"\n"
    "category = \"HTTP_CALLS\"\n"
)


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "shop"
    write_tree(root, SHOP)
    return root


def gap_ids(repo):
    rows = tarv_py.overlay_propose([str(repo)])["rows"]
    return {r["category"]: r["id"] for r in rows}


def test_propose_try_accept(repo, capfd):
    proposal = tarv_py.overlay_propose([str(repo)])
    assert list(proposal) == ["rows", "counts", "snippets", "ambiguous_root", "guide"]
    rows = {r["category"]: r for r in proposal["rows"]}
    assert set(rows) == {"unpaired_endpoint", "unpaired_route"}
    route = rows["unpaired_route"]
    assert route["snippet"] == {
        "file": "api/handler.go", "start_line": 3,
        "lines": ["import \"net/http\"", "", "func Register() {", "\thttp.HandleFunc(\"/orders\", createOrder)",
                  "}", "", "func createOrder(w http.ResponseWriter, r *http.Request) {"],
    }
    assert proposal["snippets"] == 2 and proposal["ambiguous_root"] == 0
    assert proposal["counts"]["unpaired_route"] == 1 and "wrapped_sink" not in proposal["counts"]
    assert len(proposal["guide"].encode()) == 1111
    assert "[overlay] propose repo=%s rows=2 snippets=2 ambiguous_root=0 surface=py" % repo in capfd.readouterr().err
    # The repository given twice is one root, not two that both hold the file.
    assert tarv_py.overlay_propose([str(repo), f"{repo}/"]) == proposal

    ids = [rows["unpaired_endpoint"]["id"], route["id"]]
    candidate = "# gap: %s, %s\n%s" % (ids[0], ids[1], EDGE)
    trial = tarv_py.overlay_try([str(repo)], candidate)
    assert trial["verdict"] == "keep" and trial["closed"] == ids
    assert trial["builds"] == 2  # leaving the one stanza out gives the file back
    [stanza] = trial["stanzas"]
    assert stanza["stanza"] == "edge#1" and stanza["closes"] == ids and stanza["verdict"] == "keep"
    assert trial["delta"] == {"nodes": {}, "edges": {"HTTP_CALLS": 1},
                              "gaps": {"unpaired_endpoint": -1, "unpaired_route": -1}}
    err = capfd.readouterr().err
    assert ("[overlay] candidate file=- stanzas=1 (route_prefix=0 wrapper=0 edge=1 constants=0 entrypoints=0) "
            "gap_links=2 errors=0") in err
    assert "[overlay] try repo=%s stanzas=1 builds=2 verdicts keep=1 review=0 drop=0 gaps 2\u21920 closed=2 surface=py" \
        % repo in err
    # The trial wrote the parse cache, never the overlay file.
    assert (repo / ".tarv" / "graph" / "parse_cache.bin").exists()
    assert (repo / ".tarv" / "overlay.toml").read_text() == SHOP[".tarv/overlay.toml"]

    dry = tarv_py.overlay_accept(str(repo), candidate, dry_run=True)
    assert dry["written"] is False and dry["dry_run"] is True
    assert (repo / ".tarv" / "overlay.toml").read_text() == SHOP[".tarv/overlay.toml"]

    summary = tarv_py.overlay_accept(str(repo), candidate)
    assert summary == {
        "added": {"edge": 1}, "removed": 0, "duplicates": 0,
        "file": str(repo / ".tarv" / "overlay.toml"), "dry_run": False, "written": True,
        "diff": dry["diff"],
    }
    assert summary["diff"] == (
        "--- a/.tarv/overlay.toml\n+++ b/.tarv/overlay.toml\n@@ -3,3 +3,9 @@\n \n [constants]\n"
        " HOST = \"billing\"  # the billing service\n+\n+# gap: %s, %s\n+[[edge]]\n"
        "+from = \"endpoint:GET:/invoices\"\n+to = \"ANY /orders\"\n+category = \"HTTP_CALLS\"\n" % (ids[0], ids[1]))
    assert (repo / ".tarv" / "overlay.toml").read_text() == SHOP[".tarv/overlay.toml"] + "\n# gap: %s, %s\n%s" % (
        ids[0], ids[1], EDGE)
    assert ("[overlay] accept repo=%s added=1 (route_prefix=0 wrapper=0 edge=1 constants=0 entrypoints=0) removed=0 "
            "duplicates=0 file=.tarv/overlay.toml dry_run=false surface=py") % repo in capfd.readouterr().err

    # The rebuilt graph carries the declared edge and the two gaps are closed.
    graph = tarv_py.generate(str(repo))
    assert graph.gaps()["counts"]["unpaired_route"] == 0
    assert graph.gaps()["counts"]["unpaired_endpoint"] == 0


def test_accept_removes_rotten_stanzas_by_identity(repo):
    overlay = repo / ".tarv" / "overlay.toml"
    orphan = "[[edge]]\nfrom = \"gone::thing\"\nto = \"api::handler::createOrder\"\ncategory = \"CALLS\"\n"
    overlay.write_text("version = 1\n\n" + orphan + "\n# twice\n" + orphan + "\n[entrypoints]\nqnames = [\"gone::*\"]\n")
    rows = tarv_py.generate(str(repo)).gaps()["rows"]
    orphaned = [r for r in rows if r["category"] == "orphaned_rule"]
    edge_ids = [r["id"] for r in orphaned if r["kind"] == "edge"]
    entry_ids = [r["id"] for r in orphaned if r["kind"] == "entrypoint"]
    assert edge_ids and entry_ids
    summary = tarv_py.overlay_accept(str(repo), remove=[edge_ids[0], edge_ids[0]] + entry_ids)
    assert summary["removed"] == 3 and summary["written"] is True
    # Both copies of the edge go, the section with them; the pattern list stays, empty.
    assert overlay.read_text() == "version = 1\n\n[entrypoints]\nqnames = []\n"

    dead = [r["id"] for r in rows if r["category"] not in ("orphaned_rule", "redundant_rule")]
    with pytest.raises(ValueError) as bad:
        tarv_py.overlay_accept(str(repo), remove=["gap:0000000000000000"] + dead[:1])
    text = str(bad.value)
    assert text.startswith("overlay accept: gap:0000000000000000 is not a gap of %s (no gaps row has it)" % repo)
    assert text.endswith("; nothing written")
    assert overlay.read_text() == "version = 1\n\n[entrypoints]\nqnames = []\n"


def test_accept_removes_the_stanza_its_row_names_among_stanzas_sharing_a_line(repo):
    # Inline tables written on one line all start on it; the row's stanza goes, its healthy neighbour stays.
    overlay = repo / ".tarv" / "overlay.toml"
    keep_edge = '{ from = "api::handler::createOrder", to = "main::main", category = "CALLS" }'
    keep_note = '{ anchor = "main::main", text = "keep" }'
    keep_rule = '{ id = "ok", kind = "invariant", text = "t", anchor = "main::main" }'
    overlay.write_text(
        "version = 1\n\n"
        'edge = [%s, { from = "gone::a", to = "main::main", category = "CALLS" }]\n' % keep_edge
        + 'note = [%s, { anchor = "gone::x", text = "stale" }]\n' % keep_note
        + 'constraint = [%s, { id = "bad", kind = "invariant", text = "t", anchor = "gone::y" }]\n' % keep_rule)
    rows = tarv_py.generate(str(repo)).gaps()["rows"]
    rotten = sorted((r["kind"], r["qname"]) for r in rows if r["category"] == "orphaned_rule")
    assert rotten == [("constraint", "gone::y"), ("edge", "gone::a"), ("note", "gone::x")]
    summary = tarv_py.overlay_accept(str(repo), remove=[r["id"] for r in rows if r["category"] == "orphaned_rule"])
    assert summary["removed"] == 3
    assert overlay.read_text() == "version = 1\n\nedge = [%s]\nnote = [%s]\nconstraint = [%s]\n" % (
        keep_edge, keep_note, keep_rule)


def test_accept_keeps_the_byte_order_mark(repo):
    overlay = repo / ".tarv" / "overlay.toml"
    before = b"\xef\xbb\xbf" + SHOP[".tarv/overlay.toml"].encode()
    overlay.write_bytes(before)
    # Nothing new: the file is left alone.
    again = tarv_py.overlay_accept(str(repo), "[constants]\nHOST = \"billing\"\n")
    assert again["duplicates"] == 1 and again["diff"] == "" and again["written"] is False
    assert overlay.read_bytes() == before
    # A new stanza changes only the lines it adds.
    summary = tarv_py.overlay_accept(str(repo), "[constants]\nPORT = \"8080\"\n")
    assert summary["diff"].startswith("--- a/.tarv/overlay.toml\n+++ b/.tarv/overlay.toml\n@@ -3,3 +3,4 @@\n")
    assert overlay.read_bytes() == before + b"PORT = \"8080\"\n"


def test_accept_into_a_crlf_file_writes_crlf_lines(repo):
    overlay = repo / ".tarv" / "overlay.toml"
    before = SHOP[".tarv/overlay.toml"].replace("\n", "\r\n").encode()
    overlay.write_bytes(before)
    tarv_py.overlay_accept(str(repo), "[constants]\nPORT = \"8080\"\n\n# gap: gap:0000000000000001\n" + EDGE)
    assert overlay.read_bytes() == before + (
        "PORT = \"8080\"\n\n# gap: gap:0000000000000001\n" + EDGE).replace("\n", "\r\n").encode()


def test_accept_and_try_refuse_a_file_the_loader_would_not_read(repo):
    cap = 16 << 20
    overlay = repo / ".tarv" / "overlay.toml"
    note = "[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\nnote = \"%s\"\n" % ("x" * cap)
    crlf = SHOP[".tarv/overlay.toml"].replace("\n", "\r\n").encode()
    port = "[constants]\nPORT = \"8080\"\n"  # 14 bytes more, 15 once its line ends in CRLF
    pad = cap - 14 - len(crlf)
    cases = [(SHOP[".tarv/overlay.toml"].encode(), note), (b"#" + b"x" * (pad - 3) + b"\r\n" + crlf, port)]
    for before, candidate in cases:
        overlay.write_bytes(before)
        with pytest.raises(ValueError, match="would not load as written: it is larger than the 16777216 bytes"):
            tarv_py.overlay_accept(str(repo), candidate)
        assert overlay.read_bytes() == before
    overlay.write_bytes(cases[0][0])
    with pytest.raises(ValueError, match="would not load as written: it is larger than the 16777216 bytes"):
        tarv_py.overlay_try([str(repo)], note)


def test_refusals_leave_the_file(repo, capfd):
    overlay = repo / ".tarv" / "overlay.toml"
    before = overlay.read_bytes()
    with pytest.raises(ValueError, match="^overlay try: no repo paths$"):
        tarv_py.overlay_try([], EDGE)
    assert capfd.readouterr().err == ""
    with pytest.raises(ValueError, match="^overlay try: candidate refused: candidate: not valid TOML: "):
        tarv_py.overlay_try([str(repo)], "[[edge]\n")
    assert "gap_links=0 errors=1" in capfd.readouterr().err
    with pytest.raises(ValueError, match="^overlay accept: candidate refused, nothing written: candidate: \\[walk\\]"):
        tarv_py.overlay_accept(str(repo), "[walk]\nskip = []\n")
    with pytest.raises(ValueError, match="nothing to accept"):
        tarv_py.overlay_accept(str(repo), only=[])
    with pytest.raises(ValueError, match="`only` \\(edge#1\\) names candidate stanzas, and no candidate was given"):
        tarv_py.overlay_accept(str(repo), only=["edge#1"], remove=["gap:0000000000000000"])
    with pytest.raises(ValueError, match="stanza wrapper#1 is not in the candidate \\(it has: edge#1\\)"):
        tarv_py.overlay_accept(str(repo), EDGE, only=["wrapper#1"])
    with pytest.raises(ValueError, match="^overlay accept: constant HOST already pinned to \"billing\"$"):
        tarv_py.overlay_accept(str(repo), "[constants]\nHOST = \"other\"\n")
    with pytest.raises(ValueError, match="unknown gaps category `UNPAIRED_ROUTE` \\(one of: unpaired_endpoint, "):
        tarv_py.overlay_propose([str(repo)], categories=["UNPAIRED_ROUTE"])
    assert overlay.read_bytes() == before


def test_accept_into_a_repository_without_overlay(tmp_path):
    root = tmp_path / "bare"
    write_tree(root, {k: v for k, v in SHOP.items() if not k.startswith(".tarv")})
    summary = tarv_py.overlay_accept(str(root), "[entrypoints]\nqnames = [\"main::*\"]\n")
    assert summary["diff"].startswith("--- /dev/null\n+++ b/.tarv/overlay.toml\n@@ -0,0 +1,6 @@\n+version = 1\n")
    assert (root / ".tarv" / "overlay.toml").read_text() == (
        "version = 1\n\n[entrypoints]\nqnames = [\n    \"main::*\",\n]\n")
    # Accepting it again adds nothing and leaves the file alone.
    again = tarv_py.overlay_accept(str(root), "[entrypoints]\nqnames = [\"main::*\"]\n")
    assert again["added"] == {} and again["duplicates"] == 1 and again["written"] is False and again["diff"] == ""


ACCEPT_ONE = textwrap.dedent("""
    import sys, time, tarv_py
    repo, key, gap, start = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    while time.time() < start:
        time.sleep(0.001)
    tarv_py.overlay_accept(repo, "[constants]\\n%s = \\"v\\"\\n" % key, remove=[gap])
""")


def test_concurrent_accepts_keep_every_stanza(repo):
    # Each writer adds its own constant and removes its own orphaned edge; the
    # removal rebuilds the repository between the read and the write.
    overlay = repo / ".tarv" / "overlay.toml"
    stanzas = "".join(
        "\n[[edge]]\nfrom = \"gone::f%d\"\nto = \"api::handler::createOrder\"\ncategory = \"CALLS\"\n" % i
        for i in range(4))
    overlay.write_text("version = 1\n" + stanzas)
    rows = tarv_py.generate(str(repo)).gaps()["rows"]
    gaps = sorted((r["line"], r["id"]) for r in rows if r["category"] == "orphaned_rule" and r["kind"] == "edge")
    assert len(gaps) == 4
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    start = __import__("time").time() + 2.0
    procs = [subprocess.Popen([sys.executable, "-c", ACCEPT_ONE, str(repo), "K%d" % i, gap, str(start)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for i, (_, gap) in enumerate(gaps)]
    for p in procs:
        _, err = p.communicate(timeout=300)
        assert p.returncode == 0, err.decode()[-2000:]
    text = overlay.read_text()
    assert "[[edge]]" not in text
    for i in range(4):
        assert "K%d = \"v\"" % i in text


def test_accept_never_writes_through_a_link(tmp_path):
    # A cloned repository whose `.tarv` points elsewhere: nothing is written there.
    root = tmp_path / "cloned"
    write_tree(root, {k: v for k, v in SHOP.items() if not k.startswith(".tarv")})
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (root / ".tarv").symlink_to(elsewhere)
    with pytest.raises(ValueError, match="^overlay accept: "):
        tarv_py.overlay_accept(str(root), "[constants]\nK = \"v\"\n")
    assert list(elsewhere.iterdir()) == []
    # A trial names the link as the accept does.
    with pytest.raises(ValueError) as e:
        tarv_py.overlay_try([str(root)], EDGE)
    assert f"refusing to follow the symbolic link {root / '.tarv'}" in str(e.value)
    assert "not a regular file, not" not in str(e.value)


def test_a_failed_accept_leaves_the_tree_as_it_was(tmp_path):
    root = tmp_path / "bare"
    write_tree(root, {k: v for k, v in SHOP.items() if not k.startswith(".tarv")})
    with pytest.raises(ValueError, match="nothing written"):
        tarv_py.overlay_accept(str(root), remove=["gap:0000000000000000"])
    assert not (root / ".tarv").exists()
    # An existing `.tarv` and its other files stay.
    (root / ".tarv").mkdir()
    (root / ".tarv" / "cells.jsonl").write_text("")
    with pytest.raises(ValueError, match="nothing written"):
        tarv_py.overlay_accept(str(root), remove=["gap:0000000000000000"])
    assert sorted(p.name for p in (root / ".tarv").iterdir()) == ["cells.jsonl"]
