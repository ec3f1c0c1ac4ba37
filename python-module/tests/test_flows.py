import inspect
import json
import math

import pytest
import tarv_py
from tree_files import write_tree

# A TypeScript page posting to a Go route whose handler saves the order.
GO_API = {
    "go.mod": "module example.com/orders\n\ngo 1.21\n",
    "main.go": (
        "package main\n\n"
        "import (\n\t\"database/sql\"\n\t\"net/http\"\n)\n\n"
        "var db *sql.DB\n\n"
        "func main() {\n"
        "\thttp.HandleFunc(\"/orders\", createOrder)\n"
        "\thttp.ListenAndServe(\":8080\", nil)\n"
        "}\n\n"
        "func createOrder(w http.ResponseWriter, r *http.Request) {\n"
        "\tsaveOrder(\"1\")\n"
        "\tw.WriteHeader(201)\n"
        "}\n\n"
        "func saveOrder(id string) {\n"
        "\tdb.Exec(\"INSERT INTO orders (id) VALUES (?)\", id)\n"
        "}\n"
    ),
}

TS_PAGE = {
    "package.json": "{\"name\": \"web\", \"version\": \"1.0.0\"}\n",
    "src/OrderPage.tsx": (
        "export async function submitOrder(): Promise<void> {\n"
        "  await fetch(\"/orders\", { method: \"POST\" });\n"
        "}\n\n"
        "export function OrderPage() {\n"
        "  return <button onClick={() => submitOrder()}>Order</button>;\n"
        "}\n"
    ),
}


@pytest.fixture(scope="module")
def repos(tmp_path_factory):
    base = tmp_path_factory.mktemp("flows")
    return write_tree(base / "orders", GO_API), write_tree(base / "web", TS_PAGE)


@pytest.fixture(scope="module")
def graph(repos):
    return tarv_py.generate_many([str(r) for r in repos])


SIGNATURES = [
    ("feature_flows", "($self, group_by=\"feature\", depth=6, feature=None, scope=None)"),
    ("write_feature_flows", "($self, out_dir=None, group_by=\"feature\", depth=6)"),
    ("duplicate_flows",
     "($self, scope=None, depth=6, threshold=0.8, min_size=3, include_tests=False, keep_hubs=False)"),
    ("entry_flows", "($self, depth=6)"),
    ("cross_stack_trace", "($self, feature, depth=6, to=None, max_paths=10)"),
    ("page_flow", "($self)"),
]


@pytest.mark.parametrize("name,sig", SIGNATURES, ids=[n for n, _ in SIGNATURES])
def test_text_signatures(name, sig):
    fn = getattr(tarv_py.PyGraph, name)
    assert fn.__text_signature__ == sig
    inspect.signature(fn)


def test_entry_flow_of_the_route(graph):
    flows = graph.entry_flows()
    route = [f for f in flows if f["entry"]["kind"] == "ROUTE"]
    assert len(route) == 1
    f = route[0]
    assert f["key"] == "any_/orders"
    # The flow goes down to the table the handler's helper writes.
    assert f["mechanisms"] == ["HANDLED_BY", "CALLS", "ACCESSES_DATA"]
    assert [h["to_qname"] for h in f["hops"]] == ["main::createOrder", "main::saveOrder", "data_entity:sql:orders"]
    assert f["hops"][0]["to_file"] == "main.go" and f["hops"][0]["to_live"]
    assert f["services"] == ["orders"]
    assert graph.entry_flows(depth=0) == []


def test_cross_stack_trace_crosses_from_page_to_route(graph):
    t = graph.cross_stack_trace("submitOrder")
    assert t["resolved_by"] == "name" and t["absence"] is None
    best = t["paths"][0]
    assert best["rank"] == 1 and best["directed"]
    assert best["mechanisms"] == ["CALLS", "HTTP_CALLS", "HANDLED_BY", "ACCESSES_DATA"]
    assert [h["to_qname"] for h in best["hops"]][-2:] == ["main::saveOrder", "data_entity:sql:orders"]
    crossing = [h for h in best["hops"] if h["cross_service"]]
    assert best["cross_service_hops"] == 1 and crossing[0]["cross_repo"]
    assert crossing[0]["to_qname"] == "ANY /orders"

    to = graph.cross_stack_trace("submitOrder", to="saveOrder", max_paths=1)
    assert to["target"]["qname"] == "main::saveOrder" and len(to["paths"]) == 1
    assert to["paths"][0]["length"] == 4

    missing = graph.cross_stack_trace("no-such-feature-anywhere")
    assert missing["seed"] is None and missing["paths"] == []
    assert missing["absence"]["reason"] == "unknown_symbol"


def test_feature_flows_and_grouping_words(graph):
    flows = graph.feature_flows()
    assert [f["feature"] for f in flows] == ["orders"]
    entry = flows[0]["entries"][0]
    assert entry["entry"]["qname"] == "ANY /orders" and entry["entry"]["via"] is None
    assert entry["callers"][0]["via"] == "HTTP_CALLS"
    assert [s["qname"] for s in entry["steps"]] == ["main::createOrder", "main::saveOrder", "data_entity:sql:orders"]
    assert flows[0]["services"] == ["orders", "web"]
    assert graph.feature_flows(group_by="  Entry ")[0]["feature"] == "any_-orders"
    assert graph.feature_flows(feature="Orders ") == flows
    for bad in ["", "features", "a\"b"]:
        with pytest.raises(ValueError) as e:
            graph.feature_flows(group_by=bad)
        assert str(e.value) == "feature_flows: group_by must be \"feature\" or \"entry\", not " + json.dumps(bad)


def test_write_feature_flows(graph, repos, tmp_path):
    with pytest.raises(ValueError, match="this graph holds 2 repos, so there is no single default flows dir"):
        graph.write_feature_flows()
    with pytest.raises(ValueError, match=r"^write_feature_flows\(.*src\): feature flows: refusing to write to"):
        graph.write_feature_flows(out_dir=str(repos[0] / "src"))
    out = tmp_path / "flows"
    first = graph.write_feature_flows(out_dir=str(out))
    assert first == {"written": 1, "unchanged": 0, "removed": 0, "dir": str(out)}
    text = (out / "orders.yaml").read_text()
    assert text.startswith("# generated by tarv " + tarv_py.version() + " (build ")
    assert "feature: \"orders\"\ngrouping: feature\nservices: [\"orders\",\"web\"]\nentries:\n" in text
    assert "      - {\"qname\":\"main::saveOrder\"," in text
    index = json.loads((out / "index.json").read_text())
    # Callers: submitOrder, and OrderPage, whose JSX calls it.
    assert index["features"] == [{"feature": "orders", "file": "orders.yaml", "entries": 1, "callers": 3,
                                  "steps": 3, "data_sources": 2, "weakest": "medium"}]
    again = graph.write_feature_flows(out_dir=str(out))
    assert again["written"] == 0 and again["unchanged"] == 1


def test_write_feature_flows_refuses_an_empty_dir(graph, tmp_path, monkeypatch):
    # An empty path is no directory: the files must not land in the working directory.
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=r"^argument 'out_dir': the directory path is empty$"):
        graph.write_feature_flows(out_dir="")
    assert list(tmp_path.iterdir()) == []


def test_write_feature_flows_default_dir(repos):
    g = tarv_py.generate(str(repos[0]))
    result = g.write_feature_flows()
    flows_dir = repos[0] / ".tarv" / "graph" / "flows"
    assert result["dir"] == str(flows_dir)
    assert (flows_dir / "orders.yaml").is_file()
    assert g.write_feature_flows()["written"] == 0


@pytest.mark.parametrize("threshold,message", [
    (0, "threshold must be in (0, 1], got 0"),
    (1.5, "threshold must be in (0, 1], got 1.5"),
    (math.nan, "threshold must be in (0, 1], got NaN"),
    (math.inf, "threshold must be in (0, 1], got inf"),
    # Plain decimals, never an exponent.
    (-1e-7, "threshold must be in (0, 1], got -0.0000001"),
    (2e20, "threshold must be in (0, 1], got 200000000000000000000"),
])
def test_duplicate_flows_refuses_thresholds(graph, threshold, message):
    with pytest.raises(ValueError) as e:
        graph.duplicate_flows(threshold=threshold)
    assert str(e.value) == message


def test_duplicate_flows_and_page_flow(graph, capfd):
    d = graph.duplicate_flows(threshold=1.0)
    assert d["groups"] == [] and d["absence"]["reason"] == "no_match"
    assert d["absence"]["unparsed_files"] == 0
    assert d["absence"]["query"] == "duplicate flows depth=6 threshold=1 min_size=3"
    assert graph.page_flow() == {"pages": [], "links": [], "dead": [], "unlinked": []}
    err = capfd.readouterr().err
    assert "[pages] surface=python repos=2 pages=0 links=0 dead=0 unlinked=0" in err
    assert "surface=py\n" in err
