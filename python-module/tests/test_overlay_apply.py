"""A repository's own `.tarv/overlay.toml` applied by `generate`: declared
entry points, edges, the architecture model and its rules, and what a bad
stanza or the overlay switch changes."""
import json

import pytest
import tarv_py

FILES = {
    "orders/go.mod": "module example.com/orders\n\ngo 1.21\n",
    "orders/main.go": (
        "package main\n\n"
        "import \"net/http\"\n\n"
        "func main() {\n"
        "\thttp.HandleFunc(\"/orders\", listOrders)\n"
        "\thttp.ListenAndServe(\":8080\", nil)\n"
        "}\n\n"
        "func loadOrders() []string { return nil }\n\n"
        "func listOrders(w http.ResponseWriter, r *http.Request) {\n"
        "\t_ = loadOrders()\n"
        "\tw.WriteHeader(200)\n"
        "}\n\n"
        "func notify() {\n"
        "\tpublish(\"orders.created\", nil)\n"
        "\t_ = loadDoc(\"users\")\n"
        "}\n\n"
        "func publish(topic string, v interface{}) {}\n\n"
        "func loadDoc(name string) interface{} { return nil }\n"
    ),
    "web/package.json": "{\"name\": \"web\", \"version\": \"1.0.0\"}\n",
    "web/src/app.ts": (
        "export async function showOrders(): Promise<void> {\n"
        "  const orders = await apiGet(\"/orders\");\n"
        "  render(orders);\n"
        "}\n\n"
        "function render(v: unknown): void {\n"
        "  console.log(v);\n"
        "}\n"
    ),
}

OVERLAY = """version = 1

[entrypoints]
qnames = ["orders::main::loadOrders"]

[[edge]]
from = "web::src::app::showOrders"
to = "orders::main::listOrders"
category = "HTTP_CALLS"
origin = "human"
note = "through the gateway"

[[wrapper]]
call = "apiGet"
kind = "http"
method = "GET"
path_arg = 0

[[wrapper]]
call = "publish"
kind = "queue_producer"
topic_arg = 0
broker = "Kafka"
origin = "human"

[[wrapper]]
call = "loadDoc"
kind = "data_entity"
name_arg = 0

[[component]]
name = "web"
paths = ["web"]

[[component]]
name = "orders"
paths = ["orders"]

[[layer]]
name = "front"
components = ["web"]

[[layer]]
name = "back"
components = ["orders"]

[[constraint]]
id = "no-calls-back"
kind = "forbid_edge"
from = "orders"
to = "web"
"""

BAD_STANZA = """
[[edge]]
from = "orders::main::main"
to = "web::src::app::render"
category = "DEFINES"
"""

CODE, ENTRYPOINT, CONSTRAINT, ORIGIN = 1, 24, 10, 15
CALLS, USES, HTTP_CALLS, ACCESSES_DATA = 4, 5, 10, 18


def build(tmp_path, text=None, **kwargs):
    root = tmp_path / "repo"
    for rel, source in FILES.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(source)
    if text is not None:
        (root / ".tarv").mkdir(exist_ok=True)
        (root / ".tarv" / "overlay.toml").write_text(text)
    return tarv_py.generate(str(root), **kwargs)


def ids(g):
    return {n["qname"]: n["id"] for n in json.loads(g.nodes_json())}


def cells(g, node_id, cell_type):
    return [json.loads(p) for t, p in g.node_cells(node_id) if t == cell_type]


def has_edge(g, a, b, category):
    return any((e["from"], e["to"], e["category"]) == (a, b, category) for e in json.loads(g.edges_json()))


def test_generate_applies_the_declared_overlay(tmp_path, capfd):
    g = build(tmp_path, OVERLAY)
    err = capfd.readouterr().err.splitlines()
    n = ids(g)
    assert ("[overlay] loaded .tarv/overlay.toml repo=repo version=1 (walk=0 project=0 entrypoints=1 constants=0 "
            "route_prefix=0 wrapper=3 edge=1 constraint=1 decision=0 note=0 component=2 layer=2) errors=0") in err
    assert "[overlay] edges repo=repo declared=1 applied=1 redundant=0 orphaned=0 rejected=0 (llm=0 human=1)" in err
    assert has_edge(g, n["web::src::app::showOrders"], n["orders::main::listOrders"], HTTP_CALLS)

    # The wrapper's call site becomes a client endpoint of its caller.
    assert ("[overlay] wrappers repo=repo stanzas=3 sites=3 minted=3 duplicate=0 skipped_nonliteral=0 "
            "skipped_comment=0 skipped_invalid=0 (http=1 queue_producer=1 queue_consumer=0 data_entity=1 "
            "receiver=0)") in err
    endpoint = n["endpoint:GET:/orders @web"]
    assert has_edge(g, n["web::src::app::showOrders"], endpoint, CALLS)
    assert {"provenance": "overlay:llm", "rule": "wrapper#1"} in cells(g, endpoint, ORIGIN)
    # Queue and data-entity wrappers mint their nodes, owned by the calling function.
    queue = n["queue_producer:orders.created @orders"]
    assert cells(g, queue, CODE) == [
        {"framework": "Kafka", "family": "kafka", "sites": [{"file": "orders/main.go", "line": 17}]}]
    assert {"provenance": "overlay:human", "rule": "wrapper#2"} in cells(g, queue, ORIGIN)
    assert has_edge(g, n["orders::main::notify"], queue, USES)
    assert has_edge(g, n["orders::main::notify"], n["data_entity:nosql:users"], ACCESSES_DATA)

    assert "[entrypoints] declared repo=repo patterns=1 matched_nodes=1 unmatched_patterns=0" in err
    assert cells(g, n["orders::main::loadOrders"], ENTRYPOINT) == [
        {"decl": ".tarv/overlay.toml:4", "pattern": "orders::main::loadOrders", "source": "config"}]

    assert "[declared] repo=repo constraint=1 decision=0 note=0 anchored=1 orphaned=0 (anchor_qname=0 anchor_project=1)" in err
    assert "[declared] model repo=repo components=2 layers=2 allows=0 anchored=4 orphaned=0" in err
    assert "[declared] rules=1 (forbid_edge=1 no_cycle=0 invariant=0)" in err
    web = {e["id"] for e in cells(g, n["project:web"], CONSTRAINT)[0]}
    orders = {e["id"]: e for e in cells(g, n["project:orders"], CONSTRAINT)[0]}
    assert web == {"component:web", "layer:front"}
    assert set(orders) == {"component:orders", "layer:back", "no-calls-back"}
    assert (orders["no-calls-back"]["from"], orders["no-calls-back"]["to"]) == ("orders", "web")
    assert orders["layer:back"]["rank"] == 1


def test_a_bad_stanza_is_reported_and_changes_nothing(tmp_path, capfd):
    good = build(tmp_path / "good", OVERLAY)
    capfd.readouterr()
    bad = build(tmp_path / "bad", OVERLAY + BAD_STANZA)
    err = capfd.readouterr().err.splitlines()
    line = OVERLAY.count("\n") + 2
    assert (f"[overlay] error: .tarv/overlay.toml:{line}: [[edge]] category \"DEFINES\" is not declarable "
            "(DEFINES / CONTAINS are structural, CO_CHANGES is history-owned) (stanza dropped)") in err
    assert "[overlay] edges repo=repo declared=2 applied=1 redundant=0 orphaned=0 rejected=1 (llm=0 human=1)" in err
    assert bad.nodes_json() == good.nodes_json()
    assert bad.edges_json() == good.edges_json()


def test_overlay_off_keeps_declared_edges_out(tmp_path, capfd):
    g = build(tmp_path, OVERLAY, overlay=False)
    err = capfd.readouterr().err.splitlines()
    n = ids(g)
    assert "[overlay] disabled (--no-overlay) repo=repo" in err
    assert not has_edge(g, n["web::src::app::showOrders"], n["orders::main::listOrders"], HTTP_CALLS)
    # Entry points and the model do not depend on the switch.
    assert cells(g, n["orders::main::loadOrders"], ENTRYPOINT)
    assert cells(g, n["project:orders"], CONSTRAINT)


def test_no_overlay_file_prints_nothing_of_it(tmp_path, capfd):
    build(tmp_path)
    err = capfd.readouterr().err
    assert "[overlay]" not in err and "[declared]" not in err and "[entrypoints]" not in err


def test_a_changed_side_file_is_never_served_from_the_build_snapshot(tmp_path, capfd):
    build(tmp_path, incremental=True)
    root = tmp_path / "repo"
    row = {"qname": "orders::main::loadOrders", "cell": "DECISION",
           "entry": {"source": "api", "id": "d1", "title": "Cache orders"}}
    (root / ".tarv" / "cells.jsonl").write_text(json.dumps(row) + "\n")
    capfd.readouterr()
    g = tarv_py.generate(str(root), incremental=True)
    err = capfd.readouterr().err
    assert "served from the build snapshot" not in err
    assert "[cells] sidecar repo=repo rows=1 bound=1 rekeyed=0 ambiguous=0 orphaned=0 rejected=0 " in err
    assert [e["id"] for e in cells(g, ids(g)["orders::main::loadOrders"], 11)[0]] == ["d1"]
    # Unchanged since: served, with the cell.
    served = tarv_py.generate(str(root), incremental=True)
    assert "served from the build snapshot" in capfd.readouterr().err
    assert served.node_cells(ids(g)["orders::main::loadOrders"]) == g.node_cells(ids(g)["orders::main::loadOrders"])


STORE_GO = {
    "go.mod": "module example.com/store\n\ngo 1.21\n",
    "store.go": (
        "package store\n\n"
        "func findIn(name string, id string) interface{} {\n"
        "\treturn db.Collection(name).FindOne(id)\n"
        "}\n\n"
        "func loadFrom(\n"
        "\tcoll string, // the collection\n"
        "\tid string,\n"
        ") interface{} {\n"
        "\treturn findIn(coll, id)\n"
        "}\n\n"
        "func viaLoad(kind string) interface{} { return loadFrom(kind, \"1\") }\n\n"
        "func deeper(kind string) interface{} { return viaLoad(kind) }\n\n"
        "func ab(name string) interface{} { return db.Collection(name) }\n\n"
        "func users() {\n"
        "\t_ = findIn(\"users\", \"1\")\n"
        "\t_ = loadFrom(\"orders\", \"2\")\n"
        "\t// _ = findIn(\"ghosts\", \"3\")\n"
        "}\n"
    ),
}


def test_go_collection_wrappers_are_inferred_three_levels_deep(tmp_path, capfd):
    root = tmp_path / "store"
    for rel, source in STORE_GO.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(source)
    (root / ".tarv").mkdir()
    (root / ".tarv" / "overlay.toml").write_text(
        "version = 1\n[[wrapper]]\ncall = \"loadFrom\"\nkind = \"data_entity\"\nname_arg = 0\norigin = \"human\"\n")
    g = tarv_py.generate(str(root))
    err = capfd.readouterr().err.splitlines()
    # findIn (direct), loadFrom and viaLoad (forwarding); deeper is a fourth level; ab is too short.
    # Its sites: the users call, two forwarding calls that pass a variable, one commented call.
    assert ("[wrappers] inferred repo=store wrappers=3 (direct=1 forwarding=2) sites=4 minted=1 duplicate=0 "
            "skipped_nonliteral=2 skipped_comment=1 skipped_invalid=0 shadowed_by_overlay=1 skipped_ambiguous=1 "
            "skipped_unparsed=0") in err
    # The declared loadFrom is scanned once, as the declared stanza.
    assert ("[overlay] wrappers repo=store stanzas=1 sites=2 minted=1 duplicate=0 skipped_nonliteral=1 "
            "skipped_comment=0 skipped_invalid=0 (http=0 queue_producer=0 queue_consumer=0 data_entity=1 "
            "receiver=0)") in err
    n = ids(g)
    users = n["data_entity:nosql:users"]
    assert {"provenance": "inferred:wrapper", "rule": "inferred:findIn", "def": "store.go:3"} in cells(g, users, ORIGIN)
    orders = n["data_entity:nosql:orders"]
    assert {"provenance": "overlay:human", "rule": "wrapper#1"} in cells(g, orders, ORIGIN)
    assert has_edge(g, n["store::users"], users, ACCESSES_DATA)
