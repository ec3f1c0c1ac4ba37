"""Calls beside the host's own threads, interrupts and exit: what runs Python
code inside a call (the answer's json.loads, a path's __fspath__, a sequence's
iteration) must neither block the graph for other threads, nor swallow what
that code raised, nor bring the process down."""
import gc
import json
import subprocess
import sys
import textwrap
import threading

import pytest
import tarv_py
from tree_files import write_tree

SERVICE = {
    "go.mod": "module example.com/orders\n\ngo 1.21\n",
    "main.go": (
        "package main\n\n"
        "import \"net/http\"\n\n"
        "func main() { http.HandleFunc(\"/orders\", listOrders) }\n\n"
        "func listOrders(w http.ResponseWriter, r *http.Request) { w.WriteHeader(loadOrders()) }\n\n"
        "func loadOrders() int { return 200 }\n"
    ),
}

CONSTRAINT = json.dumps({"id": "c1", "kind": "invariant", "text": "orders load once"})


@pytest.fixture()
def graph(tmp_path):
    return tarv_py.generate(str(write_tree(tmp_path / "orders", SERVICE)))


def qname_of(graph, name):
    return graph.find(name)["results"][0]["qname"]


# (the call whose answer is being converted, the call another thread makes meanwhile)
MEANWHILE = [
    ("find", "set_cell"),
    ("set_cell", "find"),
    ("blast_radius", "set_cell"),
    ("set_cell", "save_to"),
]


@pytest.mark.parametrize("first,other", MEANWHILE, ids=[f"{a}-then-{b}" for a, b in MEANWHILE])
def test_another_thread_uses_the_graph_while_an_answer_is_converted(graph, tmp_path, monkeypatch, first, other):
    qname = qname_of(graph, "loadOrders")
    calls = {
        "find": lambda: graph.find("loadOrders"),
        "blast_radius": lambda: graph.blast_radius(qname),
        "set_cell": lambda: graph.set_cell(qname, "CONSTRAINT", CONSTRAINT),
        "save_to": lambda: graph.save_to(str(tmp_path / "layout")),
    }
    loads = json.loads
    outcome = []

    def other_call():
        try:
            calls[other]()
            outcome.append("ok")
        except Exception as e:  # the answer the other thread got
            outcome.append(f"{type(e).__name__}: {e}")

    def converting(text, *args, **kwargs):
        # The interpreter may switch threads anywhere in json.loads; here it does.
        if not outcome:
            outcome.append("started")
            t = threading.Thread(target=other_call)
            t.start()
            t.join()
        return loads(text, *args, **kwargs)

    monkeypatch.setattr(json, "loads", converting)
    assert calls[first]() is not None
    assert outcome == ["started", "ok"]


LISTS = [
    ("bfs", lambda g, nid: g.bfs(nid, direction="both")),
    ("activate", lambda g, nid: g.activate([nid])),
    ("node_cells", lambda g, nid: g.node_cells(nid)),
]


@pytest.mark.parametrize("call", [c for _, c in LISTS], ids=[n for n, _ in LISTS])
def test_another_thread_uses_the_graph_while_a_list_answer_is_made(graph, call):
    # A collection while the list is made runs the host's gc callbacks, and
    # with them, here, another thread's write.
    nid = json.loads(graph.nodes_json())[0]["id"]
    qname = qname_of(graph, "loadOrders")
    armed, outcome = [True], []

    def write():
        try:
            graph.set_cell(qname, "CONSTRAINT", CONSTRAINT)
            outcome.append("ok")
        except Exception as e:
            outcome.append(f"{type(e).__name__}: {e}")

    def collecting(phase, info):
        if armed[0] and phase == "start":
            armed[0] = False
            t = threading.Thread(target=write)
            t.start()
            t.join()

    # Lists and tuples taken from the free lists count for no collection:
    # these empty them, so that the answer's own are new ones.
    held = [(list(), tuple([i] * size)) for i in range(2100) for size in (2, 4)]
    threshold = gc.get_threshold()
    gc.callbacks.append(collecting)
    gc.set_threshold(1)
    try:
        assert call(graph, nid)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(collecting)
        del held
    assert outcome == ["ok"]


DAEMON_AT_EXIT = textwrap.dedent("""
    import json, sys, threading, time, types, tarv_py
    g = tarv_py.generate(sys.argv[1])
    loads = json.loads
    inside = threading.Event()
    def slow(text, *args, **kwargs):
        inside.set()
        time.sleep(0.2)  # the interpreter begins its exit meanwhile
        return loads(text, *args, **kwargs)
    json.loads = slow
    # A module whose teardown takes long enough for the daemon to wake inside it.
    m = types.ModuleType("slow_teardown")
    exec("import time\\nclass S:\\n    def __del__(self, time=time):\\n        time.sleep(0.5)\\nkeep = S()\\n",
         m.__dict__)
    sys.modules["slow_teardown"] = m
    del m
    threading.Thread(target=lambda: g.find("loadOrders"), daemon=True).start()
    inside.wait()
""")


def test_a_daemon_thread_inside_a_call_at_exit_leaves_the_exit_alone(tmp_path):
    # The exiting interpreter ends the daemon thread by unwinding its stack
    # through the call, which the call must let pass.
    repo = write_tree(tmp_path / "orders", SERVICE)
    r = subprocess.run([sys.executable, "-c", DAEMON_AT_EXIT, str(repo)], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-600:]


class Interrupting:
    """A path or a sequence whose own code is interrupted while it is read."""

    def __fspath__(self):
        raise KeyboardInterrupt("in __fspath__")

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise KeyboardInterrupt("in __getitem__")


INTERRUPTED = [
    ("write_feature_flows", lambda g, repo: g.write_feature_flows(Interrupting())),
    ("tests_ingest", lambda g, repo: tarv_py.tests_ingest(repo, junit=[Interrupting()])),
    ("blast_radius", lambda g, repo: g.blast_radius(Interrupting())),
]


@pytest.mark.parametrize("call", [c for _, c in INTERRUPTED], ids=[n for n, _ in INTERRUPTED])
def test_what_an_arguments_own_code_raises_reaches_the_caller(graph, tmp_path, call):
    with pytest.raises(KeyboardInterrupt):
        call(graph, str(tmp_path / "orders"))
    # The shapes the call itself refuses keep their own words.
    with pytest.raises(TypeError, match="argument 'out_dir': must be str or os.PathLike, not int"):
        graph.write_feature_flows(3)
    with pytest.raises(TypeError, match="qnames must be a str or a list of str"):
        graph.blast_radius(3)


@pytest.mark.parametrize("key", ["query\0x", "top_k\0", "\ud800"], ids=["nul-after-name", "nul-at-end", "surrogate"])
def test_a_keyword_names_a_parameter_only_whole(graph, key):
    with pytest.raises(TypeError, match="find\\(\\) got an unexpected keyword argument"):
        graph.find("loadOrders", **{key: 1})
