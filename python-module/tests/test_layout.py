import json
import os
import time

import pytest
import tarv_py
from tree_files import write_tree

GO = {
    "go.mod": "module example.com/orders\n",
    "main.go": "package main\n\nfunc main() { serve() }\n\nfunc serve() {}\n",
}


@pytest.fixture
def repo(tmp_path):
    return write_tree(tmp_path / "orders", GO)


def age(path, secs):
    t = time.time() - secs
    os.utime(path, (t, t))


SIGNATURES = [
    (tarv_py.load_from_gmap, "(dir, repo_path=None, rebuild=True)"),
    (tarv_py.default_gmap_dir, "(repo_path)"),
    (tarv_py.is_stale, "(gmap_dir, repo_path)"),
    (tarv_py.merge_gmaps, "(dirs, out=None)"),
    (tarv_py.write_cell, "(repo_path, qname, cell_type, payload, kind=None, model=None, dims=None)"),
    (tarv_py.remove_cell, "(repo_path, qname, cell_type, entry_id, source=\"api\")"),
    (tarv_py.PyGraph.save_to, "($self, dir, repo_path=None)"),
    (tarv_py.PyGraph.save_to_default, "($self, repo_path)"),
    (tarv_py.PyGraph.set_cell, "($self, qname, cell_type, payload, kind=None, model=None, dims=None)"),
    (tarv_py.PyGraph.remove_cell, "($self, qname, cell_type, entry_id, source=\"api\")"),
]


@pytest.mark.parametrize("fn,sig", SIGNATURES, ids=[f.__name__ for f, _ in SIGNATURES])
def test_text_signatures(fn, sig):
    assert fn.__text_signature__ == sig


def test_default_gmap_dir_creates_nothing(tmp_path):
    assert tarv_py.default_gmap_dir("/r") == "/r/.tarv/graph"
    assert tarv_py.default_gmap_dir("/r/") == "/r/.tarv/graph"
    tarv_py.default_gmap_dir(str(tmp_path))
    assert not (tmp_path / ".tarv").exists()


def test_save_load_round_trip(repo, capfd):
    g = tarv_py.generate(str(repo))
    g.save_to_default(str(repo))
    d = tarv_py.default_gmap_dir(str(repo))
    assert (repo / ".tarv/graph/.gitignore").read_text() == "# written by tarv - this directory is regenerated\n*\n"
    assert not tarv_py.is_stale(d, str(repo))
    capfd.readouterr()
    back = tarv_py.load_from_gmap(d)
    err = capfd.readouterr().err
    assert f"[gmap] loaded {d}: repos=1" in err
    assert "[gmap] rebuilt" not in err
    assert back.node_count() == g.node_count()
    assert back.edges_json() == g.edges_json()
    assert back.parse_errors == g.parse_errors
    assert back.overlay_applied


def test_saving_again_after_a_touch_is_current(repo, capfd):
    g = tarv_py.generate(str(repo))
    g.save_to_default(str(repo))
    d = tarv_py.default_gmap_dir(str(repo))
    manifest = repo / ".tarv/graph/manifest.json"
    age(manifest, 10)
    main = repo / "main.go"
    main.write_text(main.read_text())  # a checkout: same bytes, a new time
    assert tarv_py.is_stale(d, str(repo))
    before = manifest.read_bytes()
    tarv_py.generate(str(repo)).save_to_default(str(repo))
    assert manifest.read_bytes() == before
    assert not tarv_py.is_stale(d, str(repo))
    capfd.readouterr()
    tarv_py.load_from_gmap(d)
    err = capfd.readouterr().err
    assert f"[gmap] loaded {d}: repos=1" in err
    assert "[gmap] rebuilt" not in err


def test_a_save_after_an_edit_leaves_the_layout_stale(repo, tmp_path, capfd):
    # The layout holds the sources the graph was built from: an edit made
    # after the build read them, or after the layout it was loaded from was
    # written, must not read as current.
    main = repo / "main.go"
    g = tarv_py.generate(str(repo))
    time.sleep(0.02)
    main.write_text(main.read_text() + "\nfunc later() {}\n")
    g.save_to_default(str(repo))
    d = tarv_py.default_gmap_dir(str(repo))
    assert "left stale" in capfd.readouterr().err
    assert tarv_py.is_stale(d, str(repo))
    back = tarv_py.load_from_gmap(d)
    assert any(n["name"] == "later" for n in json.loads(back.nodes_json()))
    assert not tarv_py.is_stale(d, str(repo))
    time.sleep(0.02)
    (repo / "extra.go").write_text("package main\n\nfunc extra() {}\n")
    back.save_to(str(tmp_path / "tracked"), repo_path=str(repo))
    assert tarv_py.is_stale(str(tmp_path / "tracked"), str(repo))
    capfd.readouterr()
    # Nothing changed since the build: the first save, or an incremental
    # build, which makes .tarv/ in the root, stays current.
    for incremental in (False, True):
        fresh = write_tree(tmp_path / f"fresh{incremental}", GO)
        tarv_py.generate(str(fresh), incremental=incremental).save_to_default(str(fresh))
        assert "left stale" not in capfd.readouterr().err
        assert not tarv_py.is_stale(tarv_py.default_gmap_dir(str(fresh)), str(fresh))


@pytest.mark.parametrize("away", ["deleted", "renamed_out"])
def test_a_save_after_a_root_file_went_away_leaves_the_layout_stale(tmp_path, capfd, away):
    # Only the root directory's own time tells of a file gone from the root,
    # and the first save moves that time itself when it makes .tarv/ there.
    repo = write_tree(tmp_path / "orders", {**GO, "extra.go": "package main\n\nfunc extra() {}\n"})
    outside = tmp_path / "outside"
    outside.mkdir()

    def take_away(name):
        time.sleep(0.02)
        if away == "deleted":
            (repo / name).unlink()
        else:
            (repo / name).rename(outside / name)

    def node_names(g):
        return {n["name"] for n in json.loads(g.nodes_json())}

    d = tarv_py.default_gmap_dir(str(repo))
    g = tarv_py.generate(str(repo))
    take_away("extra.go")
    capfd.readouterr()
    g.save_to_default(str(repo))
    assert "left stale" in capfd.readouterr().err
    assert tarv_py.is_stale(d, str(repo))
    back = tarv_py.load_from_gmap(d)
    assert "extra" not in node_names(back) and "serve" in node_names(back)
    # A layout loaded as current, then saved again over an existing .tarv/.
    (repo / "later.go").write_text("package main\n\nfunc later() {}\n")
    tarv_py.generate(str(repo)).save_to_default(str(repo))
    back = tarv_py.load_from_gmap(d)
    assert "later" in node_names(back)
    take_away("later.go")
    capfd.readouterr()
    back.save_to_default(str(repo))
    assert "left stale" in capfd.readouterr().err
    assert "later" not in node_names(tarv_py.load_from_gmap(d))
    # A layout saved elsewhere makes nothing in the root: its time counts as it is.
    g = tarv_py.generate(str(repo))
    take_away("main.go")
    g.save_to(str(tmp_path / "tracked"), repo_path=str(repo))
    assert tarv_py.is_stale(str(tmp_path / "tracked"), str(repo))


def test_overlay_false_graph_only_saves_elsewhere(repo, tmp_path):
    g = tarv_py.generate(str(repo), overlay=False)
    d = tarv_py.default_gmap_dir(str(repo))
    with pytest.raises(ValueError) as e:
        g.save_to_default(str(repo))
    assert str(e.value) == (
        f"save_to_default({d}): this graph was built with overlay=False; the default gmap dir holds the "
        "overlay-applied graph (use save_to(dir) for an extraction-only graph)")
    assert not os.path.exists(d)
    g.save_to(str(tmp_path / "plain"))
    g.save_to(str(tmp_path / "tracked"), repo_path=str(repo))
    assert not tarv_py.is_stale(str(tmp_path / "tracked"), str(repo))
    (repo / ".tarv").mkdir(exist_ok=True)
    (repo / ".tarv/cells.jsonl").write_text("")
    assert tarv_py.is_stale(str(tmp_path / "tracked"), str(repo))


def test_save_to_reports_the_writer_error(repo, tmp_path):
    g = tarv_py.generate(str(repo))
    (tmp_path / "file").write_text("x")
    target = str(tmp_path / "file" / "inner")
    with pytest.raises(ValueError, match=rf"^save_to\({target}\): py: persist to {target}: "):
        g.save_to(target)


def test_load_rebuilds_or_says_why(repo, tmp_path, monkeypatch, capfd):
    d = str(tmp_path / "layout")
    with pytest.raises(ValueError) as e:
        tarv_py.load_from_gmap(d)
    assert str(e.value) == f"load_from_gmap: {d}: needs rebuild (no layout); pass repo_path to rebuild it"

    monkeypatch.setenv("TARV_NO_PERSIST", "1")
    tarv_py.load_from_gmap(d, repo_path=str(repo))
    assert f"[gmap] rebuilt {d} (no layout)" in capfd.readouterr().err
    assert not os.path.exists(os.path.join(d, "manifest.json"))

    monkeypatch.setenv("TARV_NO_PERSIST", "true")
    g = tarv_py.load_from_gmap(d, str(repo))
    assert os.path.exists(os.path.join(d, "manifest.json"))
    assert g.overlay_applied

    age(os.path.join(d, "manifest.json"), 60)
    with pytest.raises(ValueError, match=r"needs rebuild \(stale: .*\); rebuild disabled by the caller$"):
        tarv_py.load_from_gmap(d, str(repo), rebuild=False)


def merge_error(dirs):
    with pytest.raises(ValueError) as e:
        tarv_py.merge_gmaps(dirs)
    return str(e.value)


@pytest.mark.parametrize("path,name", [
    ("api/.tarv/graph", "api"),
    ("svc one", "svc_one"),
    (".hidden", "hidden"),
    ("abc\u00e9", "abc_"),
])
def test_member_names(tmp_path, path, name):
    assert merge_error([str(tmp_path / path)]).startswith(f"merge_gmaps: member '{name}': ")


def test_merge_errors(tmp_path):
    assert merge_error([]) == "merge_gmaps: no members to merge"
    assert merge_error([str(tmp_path / "a/.tarv/graph"), str(tmp_path / "b/a/.tarv/graph")]) == \
        "merge_gmaps: two members are named 'a'"
    with pytest.raises(TypeError):
        tarv_py.merge_gmaps(str(tmp_path))


def test_merge_two_layouts_and_read_the_result_back(tmp_path, capfd):
    a = write_tree(tmp_path / "api", GO)
    b = write_tree(tmp_path / "web", {"go.mod": "module example.com/web\n", "web.go": "package web\n\nfunc Page() {}\n"})
    ga, gb = tarv_py.generate(str(a)), tarv_py.generate(str(b))
    ga.save_to_default(str(a))
    gb.save_to_default(str(b))
    out = str(tmp_path / "merged")
    capfd.readouterr()
    m = tarv_py.merge_gmaps([tarv_py.default_gmap_dir(str(a)), tarv_py.default_gmap_dir(str(b))], out=out)
    err = capfd.readouterr().err
    assert "[merge] members=2 (gmap=2 repo=0) repos=2" in err
    assert f"[merge] wrote {out} writer=py" in err
    assert m.node_count() == ga.node_count() + gb.node_count()
    manifest = json.loads(open(os.path.join(out, "manifest.json")).read())
    assert [x["name"] for x in manifest["members"]] == ["api", "web"]
    back = tarv_py.load_from_gmap(out)
    assert back.node_count() == m.node_count()


# ---- cells ------------------------------------------------------------------------

def serve_qname(g):
    return next(n["qname"] for n in json.loads(g.nodes_json()) if n["name"] == "serve")


# (args after the graph's qname, exception, message)
CELL_CASES = [
    (("CONSTRAINT", b"x"), ValueError, "a CONSTRAINT payload is a JSON entry str; bytes are a VECTOR"),
    (("CONSTRAINT", bytearray(b"x")), TypeError,
     "payload must be str (a JSON entry for CONSTRAINT / DECISION / CONV) or bytes (a VECTOR)"),
    (("VECTOR", "[1]"), ValueError, "a VECTOR payload is bytes, not a JSON str"),
    (("DECISION", "{}", None, "m"), ValueError, "model / dims apply to a VECTOR (bytes) payload only"),
    (("constraint", "{}"), ValueError, 'unknown cell type "constraint" (see cell_type_names())'),
    (("CONSTRAINT", "{nope"), ValueError, "the CONSTRAINT payload is not JSON: "),
    (("POSITION", "{}"), ValueError,
     "invalid cell write: cell type POSITION is not writable (WRITABLE: CONSTRAINT | DECISION | CONV | VECTOR)"),
    (("DECISION", '{"id":"d","title":"t"}', "function"), ValueError, 'invalid cell write: unknown node kind "function"'),
]


@pytest.mark.parametrize("args,exc,msg", CELL_CASES, ids=[str(c[0][:2]) for c in CELL_CASES])
def test_cell_write_checks(repo, args, exc, msg):
    g = tarv_py.generate(str(repo))
    with pytest.raises(exc) as e:
        g.set_cell("main::serve", *args)
    assert str(e.value).startswith(msg)
    with pytest.raises(exc) as e:
        tarv_py.write_cell(str(repo), "main::serve", *args)
    assert str(e.value).startswith(msg)
    assert not (repo / ".tarv/cells.jsonl").exists()


def test_write_cell_through_the_fresh_layout(repo, capfd):
    g = tarv_py.generate(str(repo))
    g.save_to_default(str(repo))
    q = serve_qname(g)
    capfd.readouterr()
    out = tarv_py.write_cell(str(repo), q, "DECISION", '{"id":"d1","title":"queues"}')
    assert list(out) == ["qname", "cell", "kind", "hint", "entry_id", "entry", "rows", "target", "tier", "node",
                         "write_through", "redacted"]
    assert out["entry"] == {"id": "d1", "source": "api", "title": "queues"}
    assert (out["target"], out["write_through"], out["rows"]) == ("bound", "applied", 1)
    err = capfd.readouterr().err.splitlines()
    assert [l for l in err if l.startswith("[cells]")] == [
        f"[cells] write qname={q} cell=DECISION id=d1 rows=1 target=bound write_through=applied surface=python"]
    loaded = tarv_py.load_from_gmap(tarv_py.default_gmap_dir(str(repo)))
    assert "queues" in " ".join(p for _, p in loaded.node_cells(out["node"]))
    assert tarv_py.remove_cell(str(repo), q, "DECISION", "d1") is True
    assert tarv_py.remove_cell(str(repo), q, "DECISION", "d1") is False


def test_set_cell_updates_the_graph_in_memory(repo):
    g = tarv_py.generate(str(repo))
    q = serve_qname(g)
    vec = bytes(range(8))
    out = g.set_cell(q, "VECTOR", vec, dims=2)
    assert out["target"] == "bound" and out["entry"] is None and out["write_through"] == "no_gmap"
    assert g.node_cell_bytes(out["node"], "VECTOR") == vec
    assert g.node_cell_bytes(out["node"], "CONSTRAINT") is None
    assert g.node_cell_bytes(2**63, "VECTOR") is None
    assert g.remove_cell(q, "VECTOR", "whatever", source="x") is True
    assert g.node_cell_bytes(out["node"], "VECTOR") is None
    assert g.remove_cell(q, "VECTOR", "whatever") is False
    # A qname that names no node in a one-repository graph still writes its row.
    orphan = g.set_cell("no.such", "DECISION", '{"id":"x","title":"t"}')
    assert orphan["target"] == "orphaned"
    assert "no.such" in (repo / ".tarv/cells.jsonl").read_text()


def test_set_cell_picks_the_repository(tmp_path):
    a = write_tree(tmp_path / "a", GO)
    b = write_tree(tmp_path / "b", {"go.mod": "module example.com/b\n", "main.go": GO["main.go"]})
    g = tarv_py.generate_many([str(a), str(b)])
    q = serve_qname(g)
    with pytest.raises(ValueError, match=rf'^"{q}" names a node in 2 of this graph\'s repos; pass kind='):
        g.set_cell(q, "DECISION", '{"id":"d","title":"t"}')
    with pytest.raises(ValueError, match=r"^no node \"nope\" in this graph's 2 repos; "):
        g.set_cell("nope", "DECISION", '{"id":"d","title":"t"}')


def test_write_cell_redacts_credentials_in_text_members(repo):
    out = tarv_py.write_cell(str(repo), "main::serve", "DECISION",
                             '{"id":"d","title":"creds","text":"login with password=hunter2 then"}')
    assert out["redacted"] == 1
    assert out["entry"]["text"] == "login with password=*** then"
    stored = (repo / ".tarv/cells.jsonl").read_text()
    assert "hunter2" not in stored and "password=***" in stored


def test_set_cell_masks_values_of_secret_looking_members(repo, capfd):
    g = tarv_py.generate(str(repo))
    q = serve_qname(g)
    out = g.set_cell(q, "DECISION", '{"id":"d","title":"db","password":"hunter2","secret":"abc123456789"}')
    assert out["entry"] == {"id": "d", "password": "***", "secret": "***", "source": "api", "title": "db"}
    assert out["redacted"] == 2
    assert "redacted=2" in capfd.readouterr().err
    stored = (repo / ".tarv/cells.jsonl").read_text()
    assert "hunter2" not in stored and "abc123456789" not in stored
    in_memory = " ".join(p for _, p in g.node_cells(out["node"]))
    assert "hunter2" not in in_memory and '"password":"***"' in in_memory


def test_answers_index_is_the_same_bytes_from_every_process(repo, tmp_path):
    # Each save runs in a process of its own (the hash seeds differ) and at
    # another thread count: the stored indexes come out byte for byte alike,
    # and small for a small graph.
    import subprocess
    import sys
    script = "import sys, tarv_py; tarv_py.generate(sys.argv[1]).save_to(sys.argv[2])"
    files = []
    for n, threads in enumerate(["1", "4", "4"]):
        out = tmp_path / f"layout{n}"
        env = dict(os.environ, TARV_THREADS=threads)
        subprocess.run([sys.executable, "-c", script, str(repo), str(out)], env=env, check=True,
                       capture_output=True)
        files.append((out / "answers-index.bin").read_bytes())
    assert files[0] == files[1] == files[2]
    assert len(files[0]) < 64 * 1024


def test_graphs_let_go_while_their_indexes_build_leave_the_next_whole(repo):
    g = tarv_py.generate(str(repo))
    g.save_to_default(str(repo))
    d = tarv_py.default_gmap_dir(str(repo))
    want = g.find("serve")
    # Each is let go at once, its indexes not built: the next load and its
    # answers do not depend on what the last one left building.
    for _ in range(5):
        dropped = tarv_py.load_from_gmap(d)
        del dropped
    back = tarv_py.load_from_gmap(d)
    assert back.find("serve") == want
    assert back.edges_json() == g.edges_json()


def test_a_save_after_a_tarv_input_edit_leaves_no_current_layout(repo, tmp_path, capfd):
    # The manifest records the .tarv/ inputs as they stand at the save; one
    # edited after the build read it must not read as built in.
    (repo / ".tarv").mkdir()
    cells = repo / ".tarv/cells.jsonl"
    cells.write_text("")
    g = tarv_py.generate(str(repo))
    cells.write_text("\n")
    g.save_to_default(str(repo))
    g.save_to(str(tmp_path / "tracked"), repo_path=str(repo))
    for d in (tarv_py.default_gmap_dir(str(repo)), str(tmp_path / "tracked")):
        assert tarv_py.is_stale(d, str(repo))
    assert "inputs changed" in capfd.readouterr().err
    # A graph built from the inputs as they stand saves as current.
    tarv_py.generate(str(repo)).save_to_default(str(repo))
    assert not tarv_py.is_stale(tarv_py.default_gmap_dir(str(repo)), str(repo))


# Ways a manifest shipped in a repository's own layout could name a root
# outside it: a sibling directory, an absolute path, a link in the tree.
def root_elsewhere(way, repo, twin):
    if way == "link in the tree":
        os.symlink(twin, repo / "vendor")
        return "../../vendor"
    if way == "absolute":
        return str(twin)
    return os.path.relpath(twin, repo / ".tarv" / "graph")


@pytest.mark.parametrize("way", ["sibling", "absolute", "link in the tree"])
def test_a_default_layout_reads_no_source_outside_its_repository(tmp_path, way):
    repo = write_tree(tmp_path / "orders", GO)
    twin = write_tree(tmp_path / "twin", GO)
    tarv_py.generate(str(repo)).save_to_default(str(repo))
    d = tarv_py.default_gmap_dir(str(repo))
    path = os.path.join(d, "manifest.json")
    with open(path) as f:
        manifest = json.load(f)
    manifest["repos"][0]["root"] = root_elsewhere(way, repo, twin)
    with open(path, "w") as f:
        json.dump(manifest, f, indent=2)

    # The twin holds the very sources the layout's code came from; read
    # there, they would serve it.
    with pytest.raises(ValueError, match=r"needs rebuild \(source changed since the layout was written: "
                                         r"\d+ code spans unresolved\)"):
        tarv_py.load_from_gmap(d, rebuild=False)
    g = tarv_py.load_from_gmap(d, str(repo))
    assert g.node_count() > 0
    with open(path) as f:
        assert json.load(f)["repos"][0]["root"] == "../.."
