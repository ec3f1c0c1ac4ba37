import json
import warnings

import pytest
import tarv_py
from tree_files import write_tree

# An import ring of three modules; two clusters (billing, shop) of functions
# calling each other, both calling the one helper in util; a third service
# (ring) of its own.
CORE = (
    "from util.log import log\n\n\n"
    "def {m}_one():\n    log(\"1\")\n    {m}_two()\n    {m}_three()\n\n\n"
    "def {m}_two():\n    log(\"2\")\n    {m}_three()\n    {m}_one()\n\n\n"
    "def {m}_three():\n    log(\"3\")\n    {m}_one()\n    {m}_two()\n"
)
FILES = {
    "ring/a.py": "from ring.b import fb\n\n\ndef fa():\n    return fb()\n",
    "ring/b.py": "from ring.c import fc\n\n\ndef fb():\n    return fc()\n",
    "ring/c.py": "from ring.a import fa\n\n\ndef fc():\n    return fa()\n",
    "util/log.py": "def log(msg):\n    return msg\n",
    "billing/core.py": CORE.format(m="billing"),
    "shop/core.py": CORE.format(m="shop"),
}


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    return tarv_py.generate(str(write_tree(tmp_path_factory.mktemp("structure") / "repo", FILES)))


def test_import_cycle_row(graph):
    rows = graph.cycles(kind="import")
    assert isinstance(rows, list) and len(rows) == 1
    row = rows[0]
    assert list(row) == ["kind", "tier", "services", "mechanisms", "channels", "size", "members", "witness", "note"]
    assert row["kind"] == "import_cycle" and row["tier"] == "derived"
    assert row["services"] == ["ring"] and row["mechanisms"] == ["IMPORTS"] and row["channels"] == []
    assert row["size"] == 3 and row["members"] == ["ring::a", "ring::b", "ring::c"]
    assert [(h["from_qname"], h["to_qname"]) for h in row["witness"]] == [
        ("ring::a", "ring::b"), ("ring::b", "ring::c"), ("ring::c", "ring::a")]
    assert row["witness"][0] == {"from_qname": "ring::a", "to_qname": "ring::b", "category": "IMPORTS",
                                 "channel": None, "file": "ring/a.py", "line": 1}
    assert row["note"] is None
    assert graph.cycles(kind="event") == []
    assert graph.cycles(scope="billing") == []


@pytest.mark.parametrize("kind", ["loops", "Event", ""])
def test_cycles_refuses_unknown_kinds(graph, kind):
    with pytest.raises(ValueError, match=f"unknown cycle kind `{kind}` \\(expected event, import or all\\)"):
        graph.cycles(kind=kind)


def test_service_map(graph):
    m = graph.service_map()
    assert m["keying"] == "top_level_dir"
    assert [s["id"] for s in m["services"]] == ["billing", "ring", "shop", "util"]
    billing = m["services"][0]
    assert billing == {"id": "billing", "repo": "repo", "languages": ["python"], "files": 1, "nodes": 4,
                       "routes": 0, "endpoints": 0, "cli_commands": 0, "queue_consumers": 0,
                       "inbound": 0, "outbound": 0}
    assert m["links"] == [] and m["self_links"] == 0


def test_routes_recorded_without_a_position_have_a_service(tmp_path):
    # Sinatra routes carry only their verb; they lie in the file they were
    # declared in, so the service counts them, the client's calls link, and
    # the hub that calls them names their service.
    calls = "".join(f'export async function n{i}() {{\n  return fetch("/notifications", {{ method: "POST" }});\n}}\n'
                    for i in range(7))
    root = write_tree(tmp_path / "mono", {
        "notify/Gemfile": 'source "https://rubygems.org"\ngem "sinatra"\n',
        "notify/app.rb": "require 'sinatra'\n\npost '/notifications' do\n  'ok'\nend\n",
        "web/package.json": '{"name": "web", "version": "1.0.0"}\n',
        "web/client.ts": calls,
    })
    g = tarv_py.generate(str(root))
    m = g.service_map()
    assert m["keying"] == "project_roots"
    notify = next(s for s in m["services"] if s["id"] == "notify")
    assert (notify["routes"], notify["inbound"]) == (1, 1)
    assert [(l["from"], l["to"], l["channel"]) for l in m["links"]] == [("web", "notify", "POST /notifications")]
    [hub] = g.hubs()["fan_in"]
    assert (hub["caller_services"], hub["callee_services"]) == (["web"], ["notify"])


def test_hub_is_the_shared_helper(graph):
    h = graph.hubs(min_degree=3)
    assert list(h) == ["fan_in", "fan_out", "cross_service", "nodes", "edges", "p99_in", "p99_out", "absence"]
    top = h["fan_in"][0]
    assert top["qname"] == "util::log::log" and top["kind"] == "FUNCTION"
    assert (top["file"], top["line"]) == ("util/log.py", 1)
    assert top["label"] == "utility" and top["fan_in"] == 6 and top["fan_out"] == 0
    assert top["by_category"] == [["CALLS", 6, 0]]
    assert top["caller_services"] == ["billing", "shop"] and top["callee_services"] == []
    assert top["tier"] == "derived" and h["absence"] is None
    assert any(r["qname"] == "util::log::log" for r in h["cross_service"])
    none = graph.hubs(category="NOPE")
    assert none["absence"]["reason"] == "no_match" and none["absence"]["unparsed_files"] == 0
    assert graph.hubs(category=" calls ", min_degree=3)["fan_in"][0]["by_category"] == [["CALLS", 6, 0]]


def test_communities(graph):
    c = graph.communities()
    assert list(c) == ["method", "seed", "resolution", "modularity", "total", "nodes", "isolated",
                       "communities", "absence"]
    assert c["method"] == "leiden" and c["seed"] == 42 and c["resolution"] == 1.0
    assert c["isolated"] + sum(x["size"] for x in c["communities"]) == c["nodes"]
    labels = [x["label"] for x in c["communities"]]
    assert "ring" in labels
    assert any(l.startswith("billing") for l in labels) and any(l.startswith("shop") for l in labels)
    first = c["communities"][0]
    assert first["tier"] == "heuristic" and 0.0 <= first["cohesion"] <= 1.0
    assert json.dumps(c) == json.dumps(graph.communities())
    assert graph.communities(resolution=1.2344)["resolution"] == 1.234
    assert graph.communities(method="spectral")["absence"]["reason"] == "no_match"
    graph.communities(resolution=5e-324)


@pytest.mark.parametrize("value,text", [(0.0, "0"), (float("nan"), "NaN"), (-0.5, "-0.5"), (float("inf"), "inf")])
def test_communities_refuses_bad_resolution(graph, value, text):
    with pytest.raises(ValueError, match=f"^resolution must be a finite number > 0, got {text}$"):
        graph.communities(resolution=value)


def test_splits(graph):
    s = graph.splits(parts=3)
    assert list(s) == ["mode", "quotient", "units", "parts", "cut_weight", "global_min_weight", "balanced",
                       "cut_edges_total", "cut_edges", "arch", "shared_writes", "cycles", "tier", "absence"]
    assert s["mode"] == "global" and s["quotient"] == "module" and s["absence"] is None
    assert len(s["parts"]) == 3
    assert sum(p["nodes"] for p in s["parts"]) <= 16
    assert [a["verdict"] for a in s["arch"]].count("aligned") >= 1
    assert s["cut_edges_total"] == len(s["cut_edges"])
    none = graph.splits(quotient="package")
    assert none["quotient"] == "none" and none["absence"]["reason"] == "no_match"
    assert none["absence"]["note"] == "no split quotient is named `package`; use module or community"


@pytest.mark.parametrize("kwargs,message", [
    ({"parts": 1}, "parts must be in 2..=8, got 1"),
    ({"parts": 9, "sink": "x"}, "parts must be in 2..=8, got 9"),
    ({"parts": -1}, "parts must be in 2..=8, got -1"),
    ({"parts": 2**70}, "parts must be in 2..=8, got 1180591620717411303424"),
    ({"sink": "x"}, "sink needs source: the source is not set"),
    ({"source": "x"}, "source needs sink: the sink is not set"),
    ({"source": "a", "sink": "b", "min_share": 0.7}, "min_share must be a number in [0, 0.5], got 0.7"),
    ({"min_share": float("nan")}, "min_share must be a number in [0, 0.5], got NaN"),
])
def test_splits_refuses_bad_arguments(graph, kwargs, message):
    with pytest.raises(ValueError) as err:
        graph.splits(**kwargs)
    assert str(err.value) == message


def test_patterns(graph):
    r = graph.patterns()
    assert list(r) == ["delta_mode", "handlers", "judged", "skipped_small", "excluded", "role_sources",
                       "populations", "divergences", "blind"]
    assert r["delta_mode"] is False and r["role_sources"] == {"edge": 0, "kind": 0, "name": 0}
    graph.patterns(min_share=100)
    graph.patterns(min_share=0)
    with pytest.raises(ValueError, match=r"^min_share is a percentage \(0-100\), got 101$"):
        graph.patterns(min_share=101)
    with pytest.raises(ValueError) as err:
        graph.patterns(group_by="Service")
    assert str(err.value) == 'group_by is "service" or "package", got "Service"'
    with pytest.raises(OverflowError):
        graph.patterns(min_share=-1)


def test_patterns_experimental_warns(graph):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            graph.patterns_experimental()
    with pytest.warns(DeprecationWarning, match="patterns_experimental is deprecated"):
        assert graph.patterns_experimental() == graph.patterns()


FLASK_APP = (
    "from flask import Flask\nimport sqlite3\n\napp = Flask(__name__)\ndb = sqlite3.connect(\"x.db\")\n\n\n"
    "def load_order(i):\n    return db.execute(\"SELECT * FROM orders WHERE id = ?\", (i,))\n\n\n"
    "@app.route(\"/a\")\ndef a():\n    return load_order(1)\n\n\n"
    "@app.route(\"/b\")\ndef b():\n    return load_order(2)\n\n\n"
    "@app.route(\"/e\")\ndef e():\n    return load_order(3)\n\n\n"
    "@app.route(\"/c\")\ndef c():\n    return db.execute(\"SELECT * FROM orders\")\n"
)
NEW_HANDLER = "\n\n@app.route(\"/d\")\ndef d():\n    return db.execute(\"SELECT id FROM orders\")\n"


def git(repo, *args):
    import subprocess
    subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True,
                   env={"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@e", "GIT_COMMITTER_NAME": "t",
                        "GIT_COMMITTER_EMAIL": "t@e", "PATH": "/usr/bin:/bin"})


def test_patterns_vs_rev_lists_only_touched_divergences(tmp_path):
    repo = tmp_path / "shop"
    repo.mkdir()
    (repo / "app.py").write_text(FLASK_APP)
    git(repo, "init", "-q")
    git(repo, "add", "-A")
    git(repo, "commit", "-qm", "base")
    (repo / "app.py").write_text(FLASK_APP + NEW_HANDLER)

    r = tarv_py.patterns_vs_rev(str(repo), min_support=1, min_share=50)
    assert r["delta_mode"] is True
    pop = r["populations"][0]
    assert pop["status"] == "judged" and pop["convention"] == "handler>repository>db"
    assert pop["verdict"] == "3/5"
    # Both direct handlers diverge; only the new one was touched by the change.
    assert sorted(e["handler"] for e in pop["exceptions"]) == ["app::c", "app::d"]
    assert [d["handler"] for d in r["divergences"]] == ["app::d"]
    assert r["divergences"][0]["route_path"] == "/d"

    whole = tarv_py.patterns_vs_rev(str(repo), base="HEAD", min_support=1, min_share=50)
    assert whole["populations"] == r["populations"]


def test_patterns_vs_rev_reads_the_shared_revision_delta(tmp_path, capfd):
    repo = tmp_path / "shop"
    repo.mkdir()
    (repo / "app.py").write_text(FLASK_APP)
    git(repo, "init", "-q")
    git(repo, "add", "-A")
    git(repo, "commit", "-qm", "base")
    # One line above the handlers shifts them all; no handler changed.
    (repo / "app.py").write_text("# the shop\n" + FLASK_APP)
    capfd.readouterr()
    r = tarv_py.patterns_vs_rev(str(repo), min_support=1, min_share=50)
    err = capfd.readouterr().err
    assert r["divergences"] == [], r["divergences"]
    assert sorted(e["handler"] for e in r["populations"][0]["exceptions"]) == ["app::c"]
    assert any(line.startswith("[delta] base=HEAD files: ") for line in err.splitlines()), err


def test_patterns_vs_rev_refusals(tmp_path):
    with pytest.raises(ValueError, match=r"^min_share is a percentage \(0-100\), got 150$"):
        tarv_py.patterns_vs_rev(str(tmp_path), min_share=150)
    with pytest.raises(ValueError, match="^not a directory: "):
        tarv_py.patterns_vs_rev(str(tmp_path / "missing"))
    with pytest.raises(ValueError):
        tarv_py.patterns_vs_rev(str(tmp_path), base="no-such-rev")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            tarv_py.patterns_vs_rev_experimental(str(tmp_path))


def test_answers_leave_the_collector_as_they_found_it(graph):
    import gc

    was = gc.isenabled()
    try:
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            assert graph.hubs(min_degree=1)["fan_in"] is not None
            assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
