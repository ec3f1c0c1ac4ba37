"""check, gaps and overlay_delta over one small Go repository whose overlay
declares layers and a forbidden dependency that the code breaks, with an
HTTP client that has no server and a co-change pair with no static link."""
import json

import pytest
import tarv_py
from tree_files import write_tree

CATEGORIES = [
    "unpaired_endpoint", "ambiguous_endpoint", "unresolved_endpoint", "wrapped_sink",
    "unpaired_route", "tag_only_queue", "dead_symbol", "cochange_no_edge", "suspected_edge",
    "orphaned_rule", "redundant_rule", "orphaned_cell",
]

SHOP = {
    "go.mod": "module example.com/shop\n\ngo 1.21\n",
    "api/handler.go": (
        "package api\n\n"
        "import (\n\t\"net/http\"\n\n\t\"example.com/shop/core\"\n)\n\n"
        "func Register() {\n\thttp.HandleFunc(\"/orders\", createOrder)\n}\n\n"
        "func createOrder(w http.ResponseWriter, r *http.Request) {\n"
        "\tcore.Save()\n"
        "\thttp.Get(\"http://billing/invoices\")\n"
        "}\n"
    ),
    "core/store.go": (
        "package core\n\n"
        "import \"example.com/shop/api\"\n\n"
        "func Save() {\n\tapi.Register()\n}\n\n"
        "func unused() {}\n"
    ),
    ".tarv/overlay.toml": (
        "version = 1\n\n"
        "[[component]]\nname = \"api\"\npaths = [\"api\"]\n\n"
        "[[component]]\nname = \"core\"\npaths = [\"core\"]\n\n"
        "[[layer]]\nname = \"top\"\ncomponents = [\"api\"]\n\n"
        "[[layer]]\nname = \"bottom\"\ncomponents = [\"core\"]\n\n"
        "[[constraint]]\nid = \"no-core-to-api\"\nkind = \"forbid_edge\"\nfrom = \"core\"\nto = \"api\"\n\n"
        "[[edge]]\nfrom = \"gone::thing\"\nto = \"api::handler::createOrder\"\ncategory = \"CALLS\"\n"
    ),
    ".tarv/cells.jsonl": "{\"qname\":\"gone::fn\",\"cell\":\"DOC\",\"entry\":\"x\"}\n",
}


@pytest.fixture(scope="module")
def repo(tmp_path_factory):
    return write_tree(tmp_path_factory.mktemp("rules") / "shop", SHOP)


@pytest.fixture(scope="module")
def graph(repo):
    return tarv_py.generate(str(repo))


def rows_of(report, category):
    return [r for r in report["rows"] if r["category"] == category]


def test_gaps_rows_field_by_field(graph, repo):
    report = graph.gaps()
    assert list(report) == ["counts", "skipped", "rows"]
    assert report["skipped"] == []
    assert list(report["counts"]) == sorted(CATEGORIES)
    for row in report["rows"]:
        assert list(row)[:9] == ["id", "category", "qname", "kind", "file", "line", "detail", "suggest", "tier"]
        assert row["id"].startswith("gap:") and len(row["id"]) == 20
    (endpoint,) = rows_of(report, "unpaired_endpoint")
    assert endpoint["qname"] == "endpoint:GET:/invoices"
    assert endpoint["kind"] == "ENDPOINT"
    assert endpoint["file"] == "api/handler.go"
    assert endpoint["detail"] == "no HTTP_CALLS target; caller=api::handler::createOrder; host=billing"
    assert (endpoint["suggest"], endpoint["tier"]) == ("edge", "heuristic")
    (dead,) = rows_of(report, "dead_symbol")
    assert (dead["qname"], dead["file"], dead["line"]) == ("core::store::unused", "core/store.go", 9)
    (rule,) = rows_of(report, "orphaned_rule")
    assert rule["file"] == ".tarv/overlay.toml" and rule["kind"] == "edge" and rule["suggest"] == "remove"
    assert rule["detail"].endswith("edge#1 from=gone::thing to=api::handler::createOrder category=CALLS "
                                   "(no node: from)")
    (cell,) = rows_of(report, "orphaned_cell")
    assert (cell["qname"], cell["kind"], cell["file"], cell["line"]) == ("gone::fn", "DOC", ".tarv/cells.jsonl", 1)
    # Ids are stable across reports and rebuilds.
    again = tarv_py.generate(str(repo)).gaps()
    assert [r["id"] for r in again["rows"]] == [r["id"] for r in report["rows"]]


def test_gaps_arguments(graph):
    only = graph.gaps(category="dead_symbol")
    assert {r["category"] for r in only["rows"]} == {"dead_symbol"}
    assert only["counts"] == graph.gaps()["counts"]
    assert all(len(rows_of(graph.gaps(top_k=0), c)) == 0 for c in CATEGORIES)
    with pytest.raises(ValueError) as err:
        graph.gaps(category="Dead_Symbol")
    assert str(err.value) == ("unknown gaps category `Dead_Symbol` (one of: " + ", ".join(CATEGORIES) + ")")
    with pytest.raises(TypeError):
        graph.gaps(top_k="1")


RULES = [
    {"id": "no-core-to-api", "kind": "forbid_edge", "from": "core", "to": "api"},
    {"id": "c-api", "kind": "component", "name": "api", "paths": ["api"]},
    {"id": "c-core", "kind": "component", "name": "core", "paths": ["core"]},
    {"id": "l-top", "kind": "layer", "name": "top", "rank": 0, "components": ["api"]},
    {"id": "l-bottom", "kind": "layer", "name": "bottom", "rank": 1, "components": ["core"]},
    {"id": "ghost", "kind": "allow", "from": "api", "to": "nowhere"},
]


def test_check_reports_the_broken_layering(tmp_path):
    root = write_tree(tmp_path / "shop", SHOP)
    graph = tarv_py.generate(str(root))
    for entry in RULES:  # rules written through the cell interface
        graph.set_cell("core::store::Save", "CONSTRAINT", json.dumps(entry))
    report = graph.check()
    assert list(report) == ["rules", "checked", "unchecked", "errors", "violations", "reflexion"]
    # The overlay's own forbid_edge (its scope has no project: anchored on the
    # root) is checked beside the one written through the cell interface.
    assert (report["rules"], report["checked"], report["unchecked"]) == (3, 2, [])
    assert report["errors"] == [["ghost", "allow names undeclared component `nowhere` (rejected or orphaned at "
                                          "build, or never written); the allow is skipped"]]
    assert [(v["rule_id"], v["decl"]) for v in report["violations"]] == [
        ("no-core-to-api", ".tarv/overlay.toml:19"), ("no-core-to-api", None), ("reflexion:core->api", ".tarv/overlay.toml:7")]
    declared, forbid, divergence = report["violations"]
    assert declared["count"] == 2 and declared["evidence"] == forbid["evidence"]
    assert list(forbid) == ["rule_id", "rule_kind", "decl", "severity", "tier", "count", "evidence"]
    assert (forbid["rule_kind"], forbid["severity"], forbid["decl"]) == ("forbid_edge", "VIOLATION", None)
    assert forbid["count"] == 2 and forbid["tier"] == "fact"
    assert forbid["evidence"][0] == {
        "from_qname": "core::store", "to_qname": "api::handler", "category": "IMPORTS", "file": "core/store.go",
        "line": 3, "emitter": "graph:imports", "tier": "fact", "note": None}
    assert forbid["evidence"][1]["category"] == "CALLS" and forbid["evidence"][1]["line"] == 6
    assert divergence["rule_kind"] == "divergence"
    reflexion = report["reflexion"]
    assert list(reflexion) == ["closed", "components", "matrix", "absences", "unmapped", "convergences",
                               "divergences"]
    assert reflexion["closed"] is True
    assert [(c["name"], c["layer"]) for c in reflexion["components"]] == [("api", "top"), ("core", "bottom")]
    cells = {(m["from"], m["to"]): m for m in reflexion["matrix"]}
    assert cells[("api", "core")]["status"] == "convergence"
    assert cells[("api", "core")]["allowed_by"] == "layer:top>bottom"
    assert cells[("core", "api")]["status"] == "divergence" and cells[("core", "api")]["allowed_by"] is None
    assert (reflexion["convergences"], reflexion["divergences"]) == (1, 1)
    assert reflexion["unmapped"] == {"files": 0, "nodes": 0, "edges_to_mapped": 0, "sample": []}


def test_rules_without_a_project_to_sit_on_are_checked(tmp_path, capfd):
    # No manifest anywhere: no PROJECT node, at the root or under the rules' scopes.
    files = {
        "infra/deploy.py": "from api import handlers\n\n\ndef go():\n    handlers.serve()\n",
        "api/handlers.py": "def serve():\n    pass\n",
        "ring/one.py": "from ring import two\n",
        "ring/two.py": "from ring import one\n",
        ".tarv/overlay.toml": (
            "version = 1\n\n"
            "[[constraint]]\nid = \"infra-not-api\"\nkind = \"forbid_edge\"\nfrom = \"infra\"\nto = \"api\"\n\n"
            "[[constraint]]\nid = \"no-cycles\"\nkind = \"no_cycle\"\n"),
    }
    write_tree(tmp_path, files)
    capfd.readouterr()
    graph = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    assert "orphaned constraint" not in err, err
    report = graph.check()
    assert (report["rules"], report["checked"], report["errors"]) == (2, 2, [])
    assert [v["rule_id"] for v in report["violations"]] == ["infra-not-api", "no-cycles"]
    assert rows_of(graph.gaps(category="orphaned_rule"), "orphaned_rule") == []


def test_check_without_rules(tmp_path):
    (tmp_path / "main.go").write_text("package main\n\nfunc main() {}\n")
    assert tarv_py.generate(str(tmp_path)).check() == {"rules": 0, "checked": 0, "unchecked": [], "errors": [], "violations": [],
                             "reflexion": None}


def test_overlay_delta(repo):
    delta = tarv_py.overlay_delta([str(repo)])
    assert list(delta) == ["rules", "edges_without", "edges_with", "added_by_category", "orphans_without",
                           "orphans_with", "without", "with", "nodes_added_by_kind", "verdict"]
    assert delta["rules"] == 1
    assert list(delta["without"]["gaps_by_category"]) == sorted(CATEGORIES[:3] + CATEGORIES[4:9])
    assert delta["verdict"] in ("keep", "review", "drop")
    # The same repository under a second spelling is built and counted once.
    assert tarv_py.overlay_delta([str(repo), f"{repo}/."]) == delta
    with pytest.raises(ValueError, match="overlay_delta: no repo paths"):
        tarv_py.overlay_delta([])
    with pytest.raises(TypeError):
        tarv_py.overlay_delta(str(repo))


def test_overlay_delta_without_overlay_is_drop(tmp_path):
    (tmp_path / "main.go").write_text("package main\n\nfunc main() {}\n")
    delta = tarv_py.overlay_delta([str(tmp_path)])
    assert delta["rules"] == 0
    assert delta["without"] == delta["with"]
    assert delta["added_by_category"] == {} and delta["nodes_added_by_kind"] == {}
    assert delta["verdict"] == "drop"


# A Go server with three routes and a TypeScript client: two calls pair, the
# third ("/www/orders") does not, though its channel reads like "/orders".
API = {
    "go.mod": "module example.com/api\n\ngo 1.21\n",
    "main.go": (
        "package main\n\nimport \"net/http\"\n\n"
        "func main() {\n"
        "\thttp.HandleFunc(\"/alpha\", alpha)\n"
        "\thttp.HandleFunc(\"/beta\", beta)\n"
        "\thttp.HandleFunc(\"/orders\", orders)\n"
        "\thttp.ListenAndServe(\":8080\", nil)\n"
        "}\n\n"
        "func alpha(w http.ResponseWriter, r *http.Request)  {}\n"
        "func beta(w http.ResponseWriter, r *http.Request)   {}\n"
        "func orders(w http.ResponseWriter, r *http.Request) {}\n"
    ),
}
WEB = {
    "package.json": "{\"name\": \"web\", \"version\": \"1.0.0\"}\n",
    "src/client.ts": (
        "export async function a(): Promise<void> {\n  await fetch(\"/alpha\");\n}\n"
        "export async function b(): Promise<void> {\n  await fetch(\"/beta\");\n}\n"
        "export async function o(): Promise<void> {\n  await fetch(\"/www/orders\");\n}\n"
    ),
}


def test_suspected_edge_draft_closes_the_gap(tmp_path):
    roots = []
    for name, files in (("api", API), ("web", WEB)):
        roots.append(str(write_tree(tmp_path / name, files)))
    graph = tarv_py.generate_many(roots)
    (row,) = graph.gaps(category="suspected_edge")["rows"]
    assert list(row) == ["id", "category", "qname", "kind", "file", "line", "detail", "suggest", "tier", "draft"]
    assert (row["qname"], row["kind"], row["file"]) == ("endpoint:GET:/www/orders", "ENDPOINT", "src/client.ts")
    assert row["detail"] == ("HTTP_CALLS -> `ANY /orders` (main.go:8) score=0.70 channel=1.00 aa=0 ra=0 cochange=no "
                             "target_unpaired=yes triple=ENDPOINT-HTTP_CALLS->ROUTE seen 2x")
    assert (row["suggest"], row["tier"]) == ("edge", "heuristic")
    assert row["draft"] == ("# gap: " + row["id"] + "\n[[edge]]\nfrom = \"endpoint:GET:/www/orders\"\n"
                            "to = \"ANY /orders\"\ncategory = \"HTTP_CALLS\"\n"
                            "note = \"tarv suspected_edge score=0.70\"\n")
    # The draft pasted into the client's overlay pairs the endpoint.
    (tmp_path / "web" / ".tarv").mkdir()
    (tmp_path / "web" / ".tarv" / "overlay.toml").write_text("version = 1\n\n" + row["draft"])
    delta = tarv_py.overlay_delta(roots)
    assert delta["rules"] == 1
    assert delta["added_by_category"] == {"HTTP_CALLS": 1}
    assert (delta["orphans_without"], delta["orphans_with"]) == (1, 0)
    assert delta["edges_with"] == delta["edges_without"] + 1
    assert delta["with"]["gaps_by_category"]["suspected_edge"] == 0
    assert delta["nodes_added_by_kind"] == {}
    assert delta["verdict"] == "keep"
