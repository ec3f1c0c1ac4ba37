import inspect
import json
import os
import subprocess
import sys
import textwrap

import pytest
import tarv_py
from tree_files import write_tree

GO_SERVICE = {
    "go.mod": "module example.com/orders\n\ngo 1.21\n",
    "main.go": (
        "package main\n\n"
        "import \"net/http\"\n\n"
        "func main() {\n"
        "\thttp.HandleFunc(\"/orders\", listOrders)\n"
        "\thttp.ListenAndServe(\":8080\", nil)\n"
        "}\n\n"
        "func loadOrders() []Order { return []Order{{ID: \"1\"}} }\n\n"
        "func listOrders(w http.ResponseWriter, r *http.Request) {\n"
        "\torders := loadOrders()\n"
        "\twriteJSON(w, orders)\n"
        "}\n\n"
        "func writeJSON(w http.ResponseWriter, v interface{}) { _ = v; w.WriteHeader(200) }\n"
    ),
    "order.go": "package main\n\ntype Order struct{ ID string }\n",
}

TS_CLIENT = {
    "package.json": "{\"name\": \"web\", \"version\": \"1.0.0\"}\n",
    "src/api.ts": (
        "export async function fetchOrders(): Promise<unknown> {\n"
        "  const res = await fetch(\"/orders\");\n"
        "  return res.json();\n"
        "}\n"
    ),
    "src/app.ts": (
        "import { fetchOrders } from \"./api\";\n\n"
        "export async function showOrders(): Promise<void> {\n"
        "  const orders = await fetchOrders();\n"
        "  render(orders);\n"
        "}\n\n"
        "function render(v: unknown): void {\n"
        "  console.log(v);\n"
        "}\n"
    ),
}


def snapshot(root):
    return sorted((str(p.relative_to(root)), p.read_bytes() if p.is_file() else None) for p in root.rglob("*"))


@pytest.fixture(scope="module")
def repos(tmp_path_factory):
    base = tmp_path_factory.mktemp("repos")
    return write_tree(base / "orders", GO_SERVICE), write_tree(base / "web", TS_CLIENT)


@pytest.fixture(scope="module")
def graph(repos):
    return tarv_py.generate_many([str(r) for r in repos])


@pytest.fixture(scope="module")
def edges(graph):
    return json.loads(graph.edges_json())


def out_degree(edges):
    deg = {}
    for e in edges:
        deg[e["from"]] = deg.get(e["from"], 0) + 1
    return deg


SIGNATURES = [
    (tarv_py.generate, "(repo_path, incremental=False, overlay=True)"),
    (tarv_py.generate_many, "(repo_paths, incremental=False, overlay=True)"),
    (tarv_py.PyGraph.node_count, "($self)"),
    (tarv_py.PyGraph.edge_count, "($self)"),
    (tarv_py.PyGraph.cross_edge_count, "($self)"),
    (tarv_py.PyGraph.node_cells, "($self, node_id)"),
    (tarv_py.PyGraph.edges_json, "($self)"),
    (tarv_py.PyGraph.node_cell_bytes, "($self, node_id, cell_type)"),
    (tarv_py.PyGraph.neighbours, "($self, node_id, direction=\"out\", categories=None)"),
    (tarv_py.PyGraph.bfs, "($self, node_id, direction=\"out\", categories=None, depth=3)"),
    (tarv_py.PyGraph.predecessors, "($self, node_id, categories=None, depth=3)"),
    (tarv_py.PyGraph.reachable_by, "($self, sink_id, source_ids, categories=None, depth=6)"),
    (tarv_py.PyGraph.shortest_path, "($self, from_id, to_id, direction=\"both\", categories=None, depth=12)"),
    (tarv_py.PyGraph.activate, "($self, seed_ids, top_k=None, profile=None)"),
]


@pytest.mark.parametrize("fn,sig", SIGNATURES, ids=[f.__name__ for f, _ in SIGNATURES])
def test_text_signatures(fn, sig):
    assert fn.__text_signature__ == sig
    inspect.signature(fn)  # the interpreter can read it


def test_pygraph_has_no_constructor():
    with pytest.raises(TypeError):
        tarv_py.PyGraph()


# Argument binding and value checks: each call fails before any work.
# (method or function name, args, kwargs, exception, message fragment)
ARGUMENT_CASES = [
    ("generate", (None,), {}, TypeError, "argument 'repo_path':"),
    ("generate", ("x",), {"incremental": None}, TypeError, "argument 'incremental':"),
    ("generate", ("x",), {"overlay": 1}, TypeError, "argument 'overlay':"),
    ("generate", ("",), {}, ValueError, "argument 'repo_path': the repository path is empty"),
    ("generate", ("x\0y",), {}, ValueError, "embedded null character"),
    ("generate", (), {}, TypeError, "generate() missing required argument 'repo_path'"),
    ("generate_many", ("one/path",), {}, TypeError, "argument 'repo_paths':"),
    ("generate_many", (["a", 1],), {}, TypeError, "argument 'repo_paths':"),
    ("generate_many", (["a\0"],), {}, ValueError, "embedded null character"),
    ("generate_many", ([""],), {}, ValueError, "argument 'repo_paths': a repository path is empty"),
    ("generate_many", ([],), {"bogus": 1}, TypeError, "unexpected keyword argument 'bogus'"),
    (".node_cells", ("1",), {}, TypeError, "argument 'node_id':"),
    (".node_cells", (-1,), {}, OverflowError, ""),
    (".node_cells", (2**64,), {}, OverflowError, ""),
    (".node_cell_bytes", (1, "vector"), {}, ValueError, 'unknown cell type "vector" (see cell_type_names())'),
    (".node_cell_bytes", (1, "a\"b\n"), {}, ValueError, 'unknown cell type "a\\"b\\n" (see cell_type_names())'),
    (".bfs", (1,), {"direction": "OUT"}, ValueError,
     "unknown direction 'OUT'; valid directions: \"out\", \"in\", \"both\""),
    (".bfs", (1,), {"direction": " out"}, ValueError, "unknown direction ' out';"),
    (".neighbours", (1, "up"), {}, ValueError, "unknown direction 'up';"),
    (".bfs", (1,), {"categories": [0]}, ValueError,
     "unknown edge category id 0; valid ids are those category_names() lists"),
    (".bfs", (1,), {"categories": [4, 37]}, ValueError, "unknown edge category id 37;"),
    (".bfs", (1,), {"categories": "4"}, TypeError, "argument 'categories':"),
    (".bfs", (1,), {"categories": [2**32]}, OverflowError, ""),
    (".bfs", (1,), {"depth": -1}, OverflowError, ""),
    (".bfs", (1,), {"depth": 1.0}, TypeError, "argument 'depth':"),
    (".predecessors", (1,), {"categories": [99]}, ValueError, "unknown edge category id 99;"),
    # Checked before the shortcuts that would need no walk.
    (".reachable_by", (1, []), {"categories": [99]}, ValueError, "unknown edge category id 99;"),
    (".reachable_by", (1, 2), {}, TypeError, "argument 'source_ids':"),
    (".shortest_path", (5, 5), {"direction": "sideways"}, ValueError, "unknown direction 'sideways';"),
    (".shortest_path", (5, 5), {"categories": [40]}, ValueError, "unknown edge category id 40;"),
    (".shortest_path", (1,), {}, TypeError, "shortest_path() missing required argument 'to_id'"),
    (".activate", ("1",), {}, TypeError, "argument 'seed_ids':"),
    (".activate", ([1],), {"top_k": -1}, OverflowError, ""),
    (".activate", ([1],), {"profile": 3}, TypeError, "argument 'profile':"),
    (".activate", ([1], 5, "repair", 1), {}, TypeError, "activate() takes at most 3 arguments"),
    # A refused word is quoted whole, a NUL in it included, and the valid words follow it.
    (".bfs", (1,), {"direction": "o\0ut"}, ValueError,
     "unknown direction 'o\0ut'; valid directions: \"out\", \"in\", \"both\""),
    (".hotspots", (), {"level": "a\0b"}, ValueError, "unknown level 'a\0b'; valid levels: module, symbol, both"),
    (".cycles", (), {"kind": "a\0b"}, ValueError, "unknown cycle kind `a\0b` (expected event, import or all)"),
    ("review_vs_rev", ("/no/such/dir",), {"format": "a\0b"}, ValueError,
     "unknown format `a\0b`: expected one of dict, markdown"),
    ("parse_file_to_json", ("", "a.go", "go\0x"), {}, ValueError, "unsupported language: go\0x"),
]


@pytest.mark.parametrize("name,args,kwargs,exc,fragment", ARGUMENT_CASES)
def test_argument_checks(graph, capfd, name, args, kwargs, exc, fragment):
    fn = getattr(graph, name[1:]) if name.startswith(".") else getattr(tarv_py, name)
    capfd.readouterr()
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert fragment in str(info.value)
    if fragment.startswith("argument '") or fragment.startswith("unknown"):
        assert str(info.value).startswith(fragment)
    # Refused before any work: no build started, no walk printed.
    err = capfd.readouterr().err
    assert "[build]" not in err and "[traverse]" not in err


def test_none_defaults_act_as_left_out(graph, edges):
    n = edges[0]["from"]
    assert graph.bfs(n, categories=None) == graph.bfs(n)
    assert graph.neighbours(n, "out", None) == graph.neighbours(n)
    assert graph.activate([n], None, None) == graph.activate([n])


def test_generate_many_counts_and_lines(repos, capfd):
    g = tarv_py.generate_many([str(r) for r in repos], incremental=False)
    err = capfd.readouterr().err
    assert any(line.startswith("[build] surface=") and line.endswith(" repos=2 incremental=false")
               for line in err.splitlines())
    edges = json.loads(g.edges_json())
    assert g.edge_count() == len(edges) > 0
    assert 0 <= g.cross_edge_count() <= g.edge_count()
    assert g.node_count() > 0
    ids = {e["from"] for e in edges} | {e["to"] for e in edges}
    assert all(isinstance(i, int) and 0 <= i < 2**64 for i in ids)
    assert all(set(e) == {"from", "to", "category"} and 1 <= e["category"] <= 36 for e in edges)
    assert g.overlay_applied is True
    assert g.parse_errors == []


def test_generate_writes_nothing_by_default(repos, capfd):
    go, _ = repos
    before = snapshot(go)
    g = tarv_py.generate(str(go))
    assert g.node_count() > 0
    assert snapshot(go) == before and not (go / ".tarv").exists()
    err = capfd.readouterr().err
    assert any(line.endswith(" repos=1 incremental=false") for line in err.splitlines())


def test_generate_overlay_off_and_incremental(tmp_path, capfd):
    repo = write_tree(tmp_path / "orders", GO_SERVICE)
    g = tarv_py.generate(str(repo), overlay=False)
    err = capfd.readouterr().err
    assert "[overlay] disabled (overlay=False): not persisting to the default gmap dir" in err.splitlines()
    assert g.overlay_applied is False

    g = tarv_py.generate(str(repo), incremental=True)
    err = capfd.readouterr().err
    assert "repos=1 incremental=true" in err
    assert (repo / ".tarv" / "graph" / "parse_cache.bin").exists()
    assert g.overlay_applied is True
    # The first questions' indexes are kept beside the build snapshot.
    assert " kept=written" in err
    assert (repo / ".tarv" / "graph" / "build_snapshot.answers.bin").exists()

    # Run again over the unchanged tree, the same graph comes from the build
    # snapshot, its first indexes from the file beside it; a purge makes the
    # next run build again.
    served = tarv_py.generate(str(repo), incremental=True)
    err = capfd.readouterr().err
    assert "unchanged: graph served from the build snapshot" in err
    assert " kept=attached" in err
    assert served.nodes_json() == g.nodes_json() and served.edges_json() == g.edges_json()
    assert served.find("listOrders") == g.find("listOrders")
    assert served.resolve("listOrders") == g.resolve("listOrders")
    tarv_py.purge_parse_cache(str(repo))
    assert not (repo / ".tarv" / "graph" / "build_snapshot.bin").exists()
    assert not (repo / ".tarv" / "graph" / "build_snapshot.answers.bin").exists()
    tarv_py.generate(str(repo), incremental=True)
    assert "served from the build snapshot" not in capfd.readouterr().err


DEEP_TS = "const x = " + "[" * 100000 + "]" * 100000 + ";\n"


def test_generate_errors(tmp_path, monkeypatch, capfd):
    with pytest.raises(ValueError):
        tarv_py.generate(str(tmp_path / "missing"))
    # The deeply nested file takes far longer to parse than this budget; the
    # small Go files far less.
    monkeypatch.setenv("TARV_PARSE_BUDGET_MS", "100")
    only_bad = write_tree(tmp_path / "bad", {"deep.ts": DEEP_TS})
    with pytest.raises(ValueError) as info:
        tarv_py.generate(str(only_bad))
    assert str(info.value).startswith("no nodes produced; 1 parse errors: ")
    assert "deep.ts" in str(info.value)
    mixed = write_tree(tmp_path / "mixed", dict(GO_SERVICE, **{"deep.ts": DEEP_TS}))
    capfd.readouterr()
    g = tarv_py.generate(str(mixed))
    assert "[parse] 1 file(s) failed to parse (see PyGraph.parse_errors)" in capfd.readouterr().err.splitlines()
    assert len(g.parse_errors) == 1 and "deep.ts" in g.parse_errors[0]
    # The absences of the graph's own answers report that count.
    assert g.find("zzqqxx")["absence"]["unparsed_files"] == 1
    assert g.resolve("x", kind="bogus")["absence"]["unparsed_files"] == 1
    assert g.governing_docs("no::such")["absence"]["unparsed_files"] == 1
    assert g.blast_radius("no::such")["absence"]["unparsed_files"] == 1
    assert g.diff_impact("")["impact"]["absence"]["unparsed_files"] == 1
    # No source files at all is an empty graph, not an error.
    empty = tmp_path / "empty"
    empty.mkdir()
    capfd.readouterr()
    assert tarv_py.generate(str(empty)).parse_errors == []
    assert "[parse]" not in capfd.readouterr().err


def test_an_incremental_build_parses_under_the_budget_of_its_own_run(tmp_path, monkeypatch, capfd):
    # A parse the cache kept from a run without a budget is not served to a
    # run whose budget cancels it: that run gives what a cold build gives.
    repo = write_tree(tmp_path / "mixed", dict(GO_SERVICE, **{"deep.ts": DEEP_TS}))
    assert tarv_py.generate(str(repo), incremental=True).parse_errors == []
    monkeypatch.setenv("TARV_PARSE_BUDGET_MS", "100")
    cold = tarv_py.generate(str(repo))
    again = tarv_py.generate(str(repo), incremental=True)
    assert len(cold.parse_errors) == 1 and again.parse_errors == cold.parse_errors
    assert again.nodes_json() == cold.nodes_json() and again.edges_json() == cold.edges_json()
    capfd.readouterr()
    # The budget left unchanged keeps the cache.
    tarv_py.generate(str(repo), incremental=True)
    assert "build context changed" not in capfd.readouterr().err


def test_parse_errors_is_a_fresh_copy(graph):
    first = graph.parse_errors
    first.append("changed")
    assert graph.parse_errors == []


def test_node_cells(graph, edges):
    assert graph.node_cells(2**64 - 1) == []
    n = edges[0]["from"]
    cells = graph.node_cells(n)
    assert all(isinstance(t, int) and 1 <= t <= 25 and isinstance(p, str) for t, p in cells)
    assert graph.node_cell_bytes(2**64 - 1, "VECTOR") is None
    # No bytes payload on a freshly built node.
    assert graph.node_cell_bytes(n, "POSITION") is None


def test_neighbours_follow_the_edge_list(graph, edges):
    deg = out_degree(edges)
    n = max(deg, key=deg.get)
    outs = [(e["to"], e["category"], "out") for e in edges if e["from"] == n]
    ins = [(e["from"], e["category"], "in") for e in edges if e["to"] == n and e["from"] != n]
    assert graph.neighbours(n) == outs
    assert sorted(graph.neighbours(n, "in")) == sorted(
        [(e["from"], e["category"], "in") for e in edges if e["to"] == n])
    both = graph.neighbours(n, "both")
    assert sorted(both) == sorted(outs + ins)
    cat = outs[0][1]
    assert graph.neighbours(n, categories=[cat, cat]) == [r for r in outs if r[1] == cat]
    assert graph.neighbours(n, categories=[]) == []
    assert graph.neighbours(2**64 - 1, "both") == []


def test_walks(graph, edges, capfd):
    deg = out_degree(edges)
    n = max(deg, key=deg.get)
    capfd.readouterr()
    rows = graph.bfs(n, depth=1)
    assert "[traverse] op=bfs walk=Forward seeds=1" in capfd.readouterr().err
    assert {r[0] for r in rows} == {e["to"] for e in edges if e["from"] == n} - {n}
    assert all(depth == 1 and parent == n for _, depth, _, parent in rows)
    deep = graph.bfs(n, depth=5)
    assert n not in [r[0] for r in deep]
    assert [r[0] for r in deep][: len(rows)] == [r[0] for r in rows]
    assert graph.bfs(n, depth=0) == [] and graph.bfs(n, categories=[]) == []

    # A node reached in the forward walk reaches back over predecessors.
    target, d, _, _ = deep[-1]
    assert n in graph.predecessors(target, depth=d)
    assert graph.reachable_by(target, [n, target, 2**64 - 1, n], depth=d) == [n, n]
    assert graph.reachable_by(target, []) == []

    path = graph.shortest_path(n, target, direction="out", depth=d)
    assert path[0] == (n, None) and path[-1][0] == target and len(path) == d + 1
    assert all(isinstance(c, int) for _, c in path[1:])
    for (a, _), (b, c) in zip(path, path[1:]):
        assert {"from": a, "to": b, "category": c} in edges
    assert graph.shortest_path(n, target, direction="out", depth=d - 1) is None
    assert graph.shortest_path(n, target, categories=[]) is None
    capfd.readouterr()
    assert graph.shortest_path(2**64 - 1, 2**64 - 1, direction="in", categories=[]) == [(2**64 - 1, None)]
    assert "op=shortest_path walk=Backward seeds=1 reached=0 index_nodes=0" in capfd.readouterr().err


def test_activate(graph, edges):
    n = edges[0]["from"]
    assert graph.activate([]) == []
    ranked = graph.activate([n])
    assert 0 < len(ranked) <= 50
    scores = [s for _, s in ranked]
    assert scores == sorted(scores, reverse=True)
    assert all(isinstance(i, int) and isinstance(s, float) for i, s in ranked)
    assert len(graph.activate([n], top_k=2)) <= 2
    assert graph.activate([n], profile="no-such-preset") == ranked == graph.activate([n], profile="default")
    assert graph.activate([n], profile="review")  # a preset still ranks the seed's neighbourhood


def test_a_method_needs_a_pygraph():
    with pytest.raises(TypeError):
        tarv_py.PyGraph.node_count(object())


FORKED_CHILD = textwrap.dedent("""
    import os, sys, time, tarv_py
    g = tarv_py.generate(sys.argv[1])
    g.find("main")
    time.sleep(0.3)
    pid = os.fork()
    if pid == 0:
        assert g.node_count() > 0
        del g
        sys.exit(0)  # the exit waits for the dropped graph to be freed
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))
""")


def test_a_forked_child_can_drop_its_parents_graph(repos):
    # The child holds a copy of the graph, but not the thread that built its indexes.
    r = subprocess.run([sys.executable, "-c", FORKED_CHILD, str(repos[0])], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-400:]


FORKED_BUILD = textwrap.dedent("""
    import os, sys, tarv_py
    root = sys.argv[1]
    def answers():
        g = tarv_py.generate(root)
        g.save_to_default(root)
        loaded = tarv_py.load_from_gmap(tarv_py.default_gmap_dir(root))
        return g.edges_json(), g.find("main"), loaded.edge_count()
    parent = answers()
    pid = os.fork()
    if pid == 0:
        os._exit(0 if answers() == parent else 3)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))
""")


def test_a_forked_child_builds_and_answers_as_its_parent(tmp_path):
    # The worker threads that built the parent's graph do not exist in the child.
    repo = tmp_path / "svc"
    write_tree(repo, {f"pkg/f{i}.go": f"package pkg\n\nfunc F{i}() int {{ return F{i + 1}() }}\n" for i in range(40)})
    r = subprocess.run([sys.executable, "-c", FORKED_BUILD, str(repo)], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-400:]


# List arguments whose own Python code misbehaves while they are converted:
# one that cannot be iterated, and path items whose __fspath__ empties the
# list that holds them. Each call runs in a child with the debug allocator,
# where a freed item is overwritten at once, so a read of it ends the child.
MISBEHAVING_SEQUENCES = textwrap.dedent("""
    import sys, tarv_py
    class NotIterable:
        __iter__ = None
        def __len__(self): return 1
        def __getitem__(self, i): return 1
    class Emptying:
        def __init__(self, result): self.result = result
        def __fspath__(self):
            held.clear()
            if self.result is None: raise TypeError("no path")
            return self.result
    held = [Emptying(eval(sys.argv[2]))] if sys.argv[2] != "-" else None
    call = {
        "prose": lambda g, v: g.prose(v),
        "find": lambda g, v: g.find("x", kinds=v),
        "bfs": lambda g, v: g.bfs(1, categories=v),
        "generate_many": lambda g, v: tarv_py.generate_many(v),
        "junit": lambda g, v: tarv_py.tests_ingest(sys.argv[3], junit=v),
    }[sys.argv[1]]
    g = tarv_py.generate(sys.argv[3])
    try:
        call(g, held if held is not None else NotIterable())
    except Exception as e:
        print(type(e).__name__, e)
""")


@pytest.mark.parametrize("call,item,expected", [
    ("prose", "-", "TypeError argument 'node_ids': must be a sequence of int, not NotIterable"),
    ("find", "-", "TypeError argument 'kinds': must be a sequence of str, not NotIterable"),
    ("bfs", "-", "TypeError argument 'categories': must be a sequence of int, not NotIterable"),
    ("generate_many", "-", "TypeError argument 'repo_paths': must be a sequence of str, not NotIterable"),
    ("junit", "-", "TypeError argument 'junit': must be a sequence of paths, not NotIterable"),
    ("junit", "None", "TypeError argument 'junit': must be str or os.PathLike, not Emptying"),
    ("junit", "b'/x'", "TypeError argument 'junit': must be str or os.PathLike, not Emptying"),
    ("junit", "'/no/such/report.xml'", "ValueError no report could be read"),
])
def test_misbehaving_sequence_arguments(repos, call, item, expected):
    env = dict(os.environ, PYTHONMALLOC="debug")
    r = subprocess.run([sys.executable, "-c", MISBEHAVING_SEQUENCES, call, item, str(repos[0])],
                       capture_output=True, timeout=120, env=env)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-400:]
    assert r.stdout.decode().startswith(expected)


QUERY_SIGNATURES = [
    (tarv_py.PyGraph.nodes_json, "($self)"),
    (tarv_py.PyGraph.find, "($self, query, top_k=20, kinds=None, scope=None)"),
    (tarv_py.PyGraph.resolve, "($self, text, kind=\"auto\", top_k=None, scope=None)"),
    (tarv_py.PyGraph.governing_docs, "($self, qname, scope=None)"),
    (tarv_py.PyGraph.project_roots, "($self)"),
    (tarv_py.PyGraph.coverage, "($self)"),
    (tarv_py.PyGraph.blast_radius,
     "($self, qnames, direction=\"both\", depth=4, top_k=None, live_only=False, scope=None)"),
]


@pytest.mark.parametrize("fn,sig", QUERY_SIGNATURES, ids=[f.__name__ for f, _ in QUERY_SIGNATURES])
def test_query_signatures(fn, sig):
    assert fn.__text_signature__ == sig
    inspect.signature(fn)


ALL_KINDS = ", ".join(name for _, name in tarv_py.kind_names())

QUERY_ARGUMENT_CASES = [
    ("find", (1,), {}, TypeError, "argument 'query':"),
    ("find", ("x",), {"kinds": "FUNCTION"}, TypeError, "argument 'kinds':"),
    ("find", ("x",), {"top_k": -1}, OverflowError, ""),
    ("find", ("x",), {"kinds": ["function", "FUNCTON", "NOPE"]}, ValueError,
     f"unknown kind 'FUNCTON'; valid kinds: {ALL_KINDS}"),
    ("find", ("x",), {"kinds": [" FUNCTION"]}, ValueError, "unknown kind ' FUNCTION';"),
    ("resolve", ("x",), {"kind": None}, TypeError, "argument 'kind':"),
    ("governing_docs", (b"x",), {}, TypeError, "argument 'qname':"),
    ("blast_radius", (5,), {}, TypeError, "qnames must be a str or a list of str"),
    ("blast_radius", (None,), {}, TypeError, "qnames must be a str or a list of str"),
    ("blast_radius", (["a", 1],), {}, TypeError, "qnames must be a str or a list of str"),
    ("blast_radius", ({"a": 1},), {}, TypeError, "qnames must be a str or a list of str"),
    ("blast_radius", (["a\ud800"],), {}, TypeError, "qnames must be a str or a list of str"),
    # The shape of qnames is examined before the direction word.
    ("blast_radius", (5,), {"direction": "up"}, TypeError, "qnames must be a str or a list of str"),
    ("blast_radius", ("a",), {"direction": "Forward"}, ValueError,
     "direction must be forward|backward|both, got `Forward`"),
    ("blast_radius", ("a",), {"direction": 1}, TypeError, "argument 'direction':"),
    ("blast_radius", ("a",), {"live_only": 0}, TypeError, "argument 'live_only':"),
    ("blast_radius", ("a",), {"depth": -1}, OverflowError, ""),
]


@pytest.mark.parametrize("name,args,kwargs,exc,fragment", QUERY_ARGUMENT_CASES)
def test_query_argument_checks(graph, name, args, kwargs, exc, fragment):
    with pytest.raises(exc) as info:
        getattr(graph, name)(*args, **kwargs)
    assert str(info.value).startswith(fragment)


def test_nodes_json(graph, capfd):
    capfd.readouterr()
    nodes = json.loads(graph.nodes_json())
    err = capfd.readouterr().err
    live = sum(n["live"] for n in nodes)
    assert f"[live] annotate surface=nodes_json rows={len(nodes)} live={live} entry_kinds=" in err
    assert len(nodes) == graph.node_count()
    keys = ["id", "kind", "name", "qname", "confidence", "path", "start_line", "end_line", "roles", "entry", "live"]
    assert all(list(n) == keys for n in nodes)
    # Lines are 1-based and agree with the located rows of find.
    helper = next(n for n in nodes if n["name"] == "loadOrders")
    assert helper["path"] == "main.go" and helper["start_line"] == helper["end_line"] == 10
    row = graph.find("loadOrders")["results"][0]
    assert (row["id"], row["file"], row["line"], row["live"]) == (helper["id"], "main.go", 10, helper["live"])
    main = next(n for n in nodes if n["qname"].endswith("main") and n["kind"] == 3 and n["path"] == "main.go")
    assert main["entry"] is True and main["live"] is True
    # The route is an entry point: the handler and what it calls are live.
    assert helper["live"] is True
    assert next(n for n in nodes if n["name"] == "Order")["live"] is False
    assert all(n["path"] is None and n["start_line"] is None for n in nodes if n["kind"] == 45)


def test_find(graph):
    hit = graph.find("loadOrders")
    assert hit["absence"] is None
    assert hit["results"][0]["qname"].endswith("loadOrders") and hit["results"][0]["match"] == "exact_name"
    assert graph.find("orders", kinds=[]) == graph.find("orders", kinds=None) == graph.find("orders")
    fns = graph.find("orders", top_k=0, kinds=["function", "Struct"])["results"]
    assert fns and {r["kind"] for r in fns} <= {"FUNCTION", "STRUCT"}
    everything = graph.find("o", top_k=0)["results"]
    assert len(everything) > len(graph.find("o", top_k=2)["results"]) == 2
    miss = graph.find("zzqqxx")
    assert miss["results"] == [] and miss["absence"]["reason"] == "no_match"
    assert miss["absence"]["unparsed_files"] == 0


def test_resolve_and_docs_answer_absences(graph, capfd):
    bogus = graph.resolve("main.go:5", kind="bogus")
    assert bogus["results"] == [] and "is not a signal kind" in bogus["absence"]["note"]
    assert graph.resolve("main.go", top_k=0)["absence"]["reason"] in ("no_match", "no_signal_match")
    capfd.readouterr()
    docs = graph.governing_docs("no::such::node")
    assert docs["results"] == [] and docs["absence"]["reason"] == "unknown_symbol"
    assert "[live] annotate surface=governing_docs rows=0 live=0 " in capfd.readouterr().err


def test_project_roots_and_coverage(graph):
    roots = graph.project_roots()
    assert [r["path"] for r in roots] == sorted(r["path"] for r in roots)
    assert {r["ecosystem"] for r in roots} >= {"go"}
    assert all(list(r) == ["qname", "label", "ecosystem", "manifest", "path"] for r in roots)
    notes = graph.coverage()
    assert notes and all(list(n) == ["language", "edge_category", "note", "verify", "edges_found"] for n in notes)


def test_blast_radius(graph, capfd):
    q = graph.find("loadOrders")["results"][0]["qname"]
    one = graph.blast_radius(q)
    assert one == graph.blast_radius([q]) == graph.blast_radius((q,))
    assert "[blast] seeds=1" in capfd.readouterr().err
    assert [s["qname"] for s in one["seeds"]] == [q] and one["unresolved"] == []
    assert one["results"] and q not in [r["qname"] for r in one["results"]]
    scores = [r["score"] for r in one["results"]]
    assert scores == sorted(scores, reverse=True)
    empty = graph.blast_radius([])
    assert (empty["seeds"], empty["unresolved"], empty["results"]) == ([], [], [])
    assert empty["absence"] is not None
    assert graph.blast_radius(q, depth=0)["absence"] is not None
    assert graph.blast_radius(["no::such"])["unresolved"] == ["no::such"]


TEXT_SIGNATURES = [
    (tarv_py.PyGraph.pack,
     "($self, query, budget=8000, bytes_per_token=3.7, seeds=5, candidates=200, preset=None, scope=None)"),
    (tarv_py.PyGraph.pack_ids,
     "($self, node_ids, budget=8000, bytes_per_token=3.7, candidates=200, preset=None, scope=None)"),
    (tarv_py.PyGraph.dense_text, "($self)"),
    (tarv_py.PyGraph.dense_text_full, "($self)"),
    (tarv_py.PyGraph.dense_text_subset, "($self, node_ids, full=False)"),
    (tarv_py.PyGraph.prose, "($self, node_ids)"),
    (tarv_py.default_gmap_dir, "(repo_path)"),
    (tarv_py.is_stale, "(gmap_dir, repo_path)"),
]


@pytest.mark.parametrize("fn,sig", TEXT_SIGNATURES, ids=[f.__name__ for f, _ in TEXT_SIGNATURES])
def test_text_and_layout_signatures(fn, sig):
    assert fn.__text_signature__ == sig
    inspect.signature(fn)


TEXT_ARGUMENT_CASES = [
    ("pack", ("q",), {"bytes_per_token": 0.5}, ValueError, "bytes_per_token must be between 1.0 and 20.0, got 0.5"),
    ("pack", ("q",), {"bytes_per_token": 25}, ValueError, "bytes_per_token must be between 1.0 and 20.0, got 25"),
    ("pack", ("q",), {"bytes_per_token": float("nan")}, ValueError, "bytes_per_token must be between 1.0 and 20.0, got NaN"),
    ("pack", ("q",), {"bytes_per_token": float("inf")}, ValueError, "bytes_per_token must be between 1.0 and 20.0, got inf"),
    ("pack", ("q",), {"bytes_per_token": 1e-7}, ValueError, "bytes_per_token must be between 1.0 and 20.0, got 0.0000001"),
    ("pack", ("q",), {"bytes_per_token": "3"}, TypeError, "argument 'bytes_per_token':"),
    ("pack", ("q",), {"budget": -1}, OverflowError, ""),
    ("pack", ("q",), {"preset": 1}, TypeError, "argument 'preset':"),
    ("pack_ids", ("1",), {}, TypeError, "argument 'node_ids':"),
    ("pack_ids", ([-1],), {}, OverflowError, ""),
    ("pack_ids", ([1],), {"seeds": 3}, TypeError, "pack_ids() got an unexpected keyword argument 'seeds'"),
    ("dense_text_subset", ([1],), {"full": 1}, TypeError, "argument 'full':"),
    ("prose", ("12",), {}, TypeError, "argument 'node_ids':"),
    ("prose", ([1.5],), {}, TypeError, "argument 'node_ids':"),
]


@pytest.mark.parametrize("name,args,kwargs,exc,fragment", TEXT_ARGUMENT_CASES)
def test_text_argument_checks(graph, name, args, kwargs, exc, fragment):
    with pytest.raises(exc) as info:
        getattr(graph, name)(*args, **kwargs)
    assert str(info.value).startswith(fragment)


def test_pack(graph):
    p = graph.pack("loadOrders", budget=2000)
    assert list(p) == ["query", "text", "budget_tokens", "used_tokens", "bytes", "bytes_per_token", "candidates",
                       "nodes", "dropped", "rerenders", "absence"]
    assert p["absence"] is None and p["bytes_per_token"] == "3.7"
    seed = p["nodes"][0]
    assert seed["qname"].endswith("loadOrders") and seed["reason"] == "seed" and seed["fidelity"] == "full"
    assert "func loadOrders()" in p["text"] and p["used_tokens"] <= 2000
    assert graph.pack("loadOrders", bytes_per_token=3.75)["bytes_per_token"] == "3.8"
    assert graph.pack("loadOrders", bytes_per_token=20)["bytes_per_token"] == "20.0"
    # By id: a repeated id is packed once; no id is an absence, not an error.
    by_id = graph.pack_ids([seed["id"], seed["id"]], budget=2000)
    assert [n["id"] for n in by_id["nodes"]].count(seed["id"]) == 1
    none = graph.pack_ids([])
    assert none["nodes"] == [] and none["absence"]["reason"] == "no_match" and none["absence"]["unparsed_files"] == 0


def test_dense_text_and_prose(graph):
    nodes = json.loads(graph.nodes_json())
    ids = [n["id"] for n in nodes]
    assert graph.dense_text_subset(ids) == graph.dense_text()
    assert graph.dense_text_subset(ids, full=True) == graph.dense_text_full()
    empty = graph.dense_text_subset([])
    assert graph.dense_text_subset([2**64 - 1]) == empty and "loadOrders" not in empty
    load = next(n for n in nodes if n["name"] == "loadOrders")
    part = graph.dense_text_subset([load["id"], load["id"], 2**64 - 1])
    assert "loadOrders" in part and "listOrders" not in part
    prose = graph.prose([load["id"]])
    assert "main::loadOrders" in prose and "listOrders" not in prose
    assert graph.prose([]) == graph.prose([2**64 - 1])


def test_layout_paths(tmp_path):
    assert tarv_py.default_gmap_dir("/r") == "/r/.tarv/graph" == tarv_py.default_gmap_dir("/r/")
    repo = write_tree(tmp_path / "orders", GO_SERVICE)
    assert tarv_py.default_gmap_dir(str(repo)) == str(repo / ".tarv" / "graph")
    assert not (repo / ".tarv").exists()
    # No layout at all is stale.
    assert tarv_py.is_stale(tarv_py.default_gmap_dir(str(repo)), str(repo)) is True
    for call in (lambda: tarv_py.default_gmap_dir(repo), lambda: tarv_py.is_stale("d", None)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(ValueError, match="embedded null character"):
        tarv_py.is_stale("d\0", str(repo))


def test_answers_go_through_the_hosts_json_module(graph, monkeypatch):
    monkeypatch.setitem(__import__("sys").modules, "json", None)
    with pytest.raises(ImportError):
        graph.find("loadOrders")
    assert graph.node_count() > 0
    assert isinstance(graph.edges_json(), str)
