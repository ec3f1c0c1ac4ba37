import os

import pytest
import tarv_py
from tree_files import write_tree

# A Go service with a route, a store interface and two implementations; a
# Java interface with two implementing classes; a TypeScript client of the Go
# route reading one LaunchDarkly flag in two files, and one file that fails
# to parse (so every absence reports one unparsed file).
GO_API = {
    "go.mod": "module example.com/orders\n\ngo 1.21\n",
    "main.go": (
        "package main\n\n"
        "import (\n\t\"database/sql\"\n\t\"net/http\"\n)\n\n"
        "var db *sql.DB\n\n"
        "type Store interface {\n\tSave(id string) error\n}\n\n"
        "type SQLStore struct{}\n\n"
        "func (s *SQLStore) Save(id string) error {\n\treturn nil\n}\n\n"
        "type MemStore struct{ ids []string }\n\n"
        "func (m *MemStore) Save(id string) error {\n\tm.ids = append(m.ids, id)\n\treturn nil\n}\n\n"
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

JAVA_SHOP = {
    "src/main/java/shop/Repo.java": "package shop;\n\npublic interface Repo {\n    void save(String id);\n}\n",
    "src/main/java/shop/SqlRepo.java": (
        "package shop;\n\npublic class SqlRepo implements Repo {\n    public void save(String id) {}\n}\n"
    ),
    "src/main/java/shop/MemRepo.java": (
        "package shop;\n\npublic class MemRepo implements Repo {\n    public void save(String id) {}\n}\n"
    ),
}

LD_IMPORT = "import * as LaunchDarkly from 'launchdarkly-node-server-sdk';\n\n"

TS_WEB = {
    "package.json": "{\"name\": \"web\", \"version\": \"1.0.0\"}\n",
    "src/OrderPage.tsx": LD_IMPORT + (
        "export async function submitOrder(client: any): Promise<void> {\n"
        "  if (client.variation('new-checkout', {}, false)) {\n"
        "    await fetch(\"/orders\", { method: \"POST\" });\n"
        "  }\n"
        "}\n"
    ),
    "src/Banner.tsx": LD_IMPORT + (
        "export function showBanner(client: any): boolean {\n"
        "  return client.variation('new-checkout', {}, false);\n"
        "}\n"
    ),
    "src/deep.ts": "const x = " + "[" * 100000 + "]" * 100000 + ";\n",
}


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    base = tmp_path_factory.mktemp("questions")
    roots = [write_tree(base / "orders", GO_API), write_tree(base / "web", TS_WEB),
             write_tree(base / "shop", JAVA_SHOP)]
    old = os.environ.get("TARV_PARSE_BUDGET_MS")
    os.environ["TARV_PARSE_BUDGET_MS"] = "100"
    try:
        g = tarv_py.generate_many([str(r) for r in roots])
    finally:
        if old is None:
            del os.environ["TARV_PARSE_BUDGET_MS"]
        else:
            os.environ["TARV_PARSE_BUDGET_MS"] = old
    assert len(g.parse_errors) == 1
    return g


def test_why_explains_the_witness_path(graph):
    a = graph.why("submitOrder", "createOrder")
    assert list(a) == ["found", "edges", "path", "from_nodes", "to_nodes", "note", "absence"]
    assert a["found"] is False and a["edges"] == []
    assert a["from_nodes"] == ["src::OrderPage::submitOrder"]
    assert a["to_nodes"] == ["main::createOrder"]
    assert a["note"].startswith("no direct edge; `path` is a shortest 3-hop carry path")
    hops = [(h["from_qname"], h["category"], h["to_qname"], h["tier"], h["cross_repo"]) for h in a["path"]]
    assert hops == [
        ("src::OrderPage::submitOrder", "CALLS", "endpoint:POST:/orders", "fact", False),
        ("endpoint:POST:/orders", "HTTP_CALLS", "ANY /orders", "derived", True),
        ("ANY /orders", "HANDLED_BY", "main::createOrder", "fact", False),
    ]
    hop = a["path"][1]
    assert list(hop) == ["from_id", "from_qname", "to_id", "to_qname", "category", "confidence", "tier", "emitter",
                         "rule", "basis", "site", "cross_repo", "note"]
    assert hop["emitter"] == "resolver:http" and hop["site"] == {"file": "src/OrderPage.tsx", "line": 5}
    absence = a["absence"]
    assert absence["reason"] == "no_edges" and absence["query"] == "submitOrder -> createOrder"
    assert absence["unparsed_files"] == 1

    direct = graph.why("createOrder", "saveOrder", category=" calls ")
    assert direct["found"] and direct["absence"] is None and direct["note"] is None
    assert [(e["category"], e["tier"]) for e in direct["edges"]] == [("CALLS", "fact")]


def test_why_errors(graph):
    with pytest.raises(ValueError, match="^no node with qname/name `nothingLikeThis`$"):
        graph.why("nothingLikeThis", "createOrder")
    with pytest.raises(ValueError, match="^unknown edge category `callz`; valid: DEFINES, CONTAINS"):
        graph.why("createOrder", "saveOrder", "callz")


def test_implementors_in_go_and_java(graph):
    def rows(answer):
        return [(r["qname"], r["relation"], r["depth"], r["via"], r["tier"]) for r in answer["results"]]

    go = graph.implementors("Store")
    assert rows(go) == [("main::MemStore", "IMPLEMENTS", 1, None, "DERIVED"),
                        ("main::SQLStore", "IMPLEMENTS", 1, None, "DERIVED")]
    assert list(go["results"][0]) == ["id", "qname", "name", "kind", "file", "line", "live", "relation", "depth",
                                      "via", "tier"]
    assert go["results"][0]["file"] == "main.go" and go["absence"] is None

    java = graph.implementors("Repo")
    assert [r[0] for r in rows(java)] == ["src::main::java::shop::MemRepo", "src::main::java::shop::SqlRepo"]
    assert {r[4] for r in rows(java)} == {"FACT"}
    methods = graph.implementors("src::main::java::shop::Repo::save")
    assert [r[0] for r in rows(methods)] == ["src::main::java::shop::MemRepo::save",
                                             "src::main::java::shop::SqlRepo::save"]
    up = graph.implementors("SqlRepo", direction=" UP ", transitive=False)
    assert rows(up) == [("src::main::java::shop::Repo", "IMPLEMENTS", 1, None, "FACT")]

    leaf = graph.implementors("SqlRepo")
    assert leaf["results"] == [] and leaf["absence"]["reason"] == "no_edges"
    assert leaf["absence"]["unparsed_files"] == 1
    with pytest.raises(ValueError, match="^unknown direction 'sideways'; valid: down, up$"):
        graph.implementors("Store", direction=" sideways ")


def test_serves_routes_and_absences(graph):
    a = graph.serves("POST /orders")
    assert [(r["qname"], r["match"], r["confidence"], r["live"]) for r in a["results"]] == [
        ("ANY /orders", "any", "strong", True)]
    row = a["results"][0]
    assert list(row) == ["id", "qname", "kind", "file", "line", "live", "match", "confidence", "handlers",
                         "external_hosts"]
    assert [h["qname"] for h in row["handlers"]] == ["main::createOrder"]
    assert graph.serves("/orders", mechanism=" HTTP ")["results"][0]["qname"] == "ANY /orders"

    missing = graph.serves("orders.created")
    assert missing["results"] == [] and missing["absence"]["reason"] == "unserved_channel"
    assert missing["absence"]["unparsed_files"] == 1
    with pytest.raises(ValueError, match=r"^unknown mechanism 'kafka'; valid: auto, http, queue$"):
        graph.serves("orders.created", mechanism="kafka")


def test_effects_of_the_handler(graph):
    e = graph.effects(["createOrder"])
    assert list(e) == ["seeds", "effects", "counts", "writes", "unresolved", "absence"]
    assert e["seeds"] == ["main::createOrder"] and e["unresolved"] == [] and e["absence"] is None
    (row,) = e["effects"]
    assert (row["class"], row["qname"], row["mode"], row["depth"], row["tier"]) == (
        "db", "data_entity:sql:orders", "write", 2, "derived")
    assert [(h["from_qname"], h["category"], h["site_line"]) for h in row["path"]] == [
        ("main::createOrder", "CALLS", 33), ("main::saveOrder", "ACCESSES_DATA", 38)]
    assert list(e["counts"]) == sorted(e["counts"]) and e["counts"]["db"] == 1 and e["writes"] == 1

    across = graph.effects(["submitOrder"], cross_service=True, classes=["DB"])
    assert [(r["qname"], r["depth"], r["services_crossed"]) for r in across["effects"]] == [
        ("data_entity:sql:orders", 5, 1)]

    nothing = graph.effects(["nothingLikeThis"])
    assert nothing["absence"]["reason"] == "unknown_symbol" and nothing["absence"]["unparsed_files"] == 1
    with pytest.raises(ValueError, match="^effects: no seed qname given$"):
        graph.effects([])
    with pytest.raises(ValueError, match="^effects: 65 seed names, more than the 64 one answer takes; name fewer$"):
        graph.effects([f"n{i}" for i in range(65)])
    with pytest.raises(ValueError, match="^effects: the class filter is empty; valid: db, email"):
        graph.effects(["createOrder"], classes=[])
    with pytest.raises(ValueError, match="^unknown effect class `sql`"):
        graph.effects(["createOrder"], classes=["sql"])


def test_flags_read_twice_defined_nowhere(graph):
    report = graph.flags()
    assert list(report) == ["flags", "definitions_in_graph", "quiet_evaluated", "history_now", "quiet_days",
                            "counts", "absence"]
    (flag,) = report["flags"]
    assert flag["key"] == "new-checkout" and flag["providers"] == ["launchdarkly"]
    assert flag["definitions"] == [] and flag["readers"] == 2 and flag["findings"] == []
    assert [(s["qname"], s["file"], s["line"]) for s in flag["reads"]] == [
        ("src::Banner::showBanner", "src/Banner.tsx", 4), ("src::OrderPage::submitOrder", "src/OrderPage.tsx", 4)]
    assert report["definitions_in_graph"] == 0 and report["history_now"] is None
    assert report["counts"] == {"dead": 0, "quiet": 0, "single_site": 0, "undefined": 0}

    empty = graph.flags(quiet_days=7, scope="nowhere")
    assert empty["flags"] == [] and empty["quiet_days"] == 7
    assert empty["absence"]["reason"] == "no_match" and empty["absence"]["unparsed_files"] == 1


GO_GREETER = ('package {pkg}\n\nimport (\n\t"context"\n\n\tpb "example.com/gen/greet"\n)\n\n{pad}'
              "type server struct {{\n\tpb.UnimplementedGreeterServer\n}}\n\n"
              "func (s *server) SayHello(ctx context.Context, in *pb.HelloRequest) (*pb.HelloReply, error) {{\n"
              "\treturn &pb.HelloReply{{}}, nil\n}}\n")
GRAPHENE_HELLO = ("{pad}import graphene\n\n\nclass Query(graphene.ObjectType):\n    hello = graphene.String()\n\n"
                  "    def resolve_hello(root, info):\n        return \"hi\"\n")
SHARED_NODES = {
    # Two Go servers of one proto service.
    "grpc": ({"proto/greet.proto": ('syntax = "proto3";\npackage greet;\nservice Greeter {\n'
                                    "  rpc SayHello (HelloRequest) returns (HelloReply);\n}\n"
                                    "message HelloRequest { string name = 1; }\n"
                                    "message HelloReply { string message = 1; }\n"),
              "a/server_a.go": GO_GREETER.format(pkg="a", pad=""),
              "b/server_b.go": GO_GREETER.format(pkg="b", pad="// more\n// more\n")},
             "grpc_server:Greeter", "{d}::server_{d}::server::SayHello",
             {"a": ("site", "a/server_a.go", 13), "b": ("site", "b/server_b.go", 15)}),
    # Two graphene schemas with one field.
    "graphql": ({"a/schema_a.py": GRAPHENE_HELLO.format(pad=""),
                 "b/schema_b.py": GRAPHENE_HELLO.format(pad="# pad\n# pad\n")},
                "graphql_resolver:hello", "{d}::schema_{d}::Query::resolve_hello",
                {"a": ("site", "a/schema_a.py", 7), "b": ("site", "b/schema_b.py", 9)}),
}


@pytest.mark.parametrize("family", sorted(SHARED_NODES))
def test_why_cites_each_owner_of_a_shared_node_in_its_own_file(tmp_path, capfd, family):
    files, shared, owner, want = SHARED_NODES[family]
    g = tarv_py.generate(str(write_tree(tmp_path, files)))
    capfd.readouterr()
    sites = {}
    for d in ("a", "b"):
        edges = g.why(shared, owner.format(d=d))["edges"]
        assert [e["category"] for e in edges] == ["HANDLED_BY"], edges
        sites[d] = (edges[0]["basis"], edges[0]["site"]["file"], edges[0]["site"]["line"])
    assert sites == want


# Sinatra and Laravel routes are read from the text and carry only their
# verb; each lies in the file it was declared in, so every answer that shows
# a node's file shows that one (the service map's), with no line. A route
# whose handler is known keeps the handler's file and line, and the outline
# and prose texts, which show positions only, show none for them.
def test_routes_recorded_without_a_position_show_the_file_they_were_declared_in(tmp_path):
    root = write_tree(tmp_path / "mono", {
        "notify/Gemfile": 'source "https://rubygems.org"\ngem "sinatra"\n',
        "notify/app.rb": "require 'sinatra'\n\npost '/notifications' do\n  'ok'\nend\n",
        "web/package.json": '{"name": "web", "version": "1.0.0"}\n',
        "web/client.ts": 'export async function notify() {\n  return fetch("/notifications", { method: "POST" });\n}\n',
        "shop/composer.json": '{"name": "acme/shop", "require": {"laravel/framework": "^10.0"}}\n',
        "shop/routes/api.php": (
            "<?php\nuse Illuminate\\Support\\Facades\\Route;\n\n"
            "Route::get('/orders', function () {\n    return [];\n});\n"
            "Route::post('/orders', 'OrderController@store');\n"
        ),
        "shop/app/Http/Controllers/OrderController.php": (
            "<?php\nnamespace App\\Http\\Controllers;\n\n"
            "class OrderController\n{\n    public function store()\n    {\n        return 1;\n    }\n}\n"
        ),
        "shopweb/package.json": '{"name": "shopweb", "version": "1.0.0"}\n',
        "shopweb/orders.ts": (
            'export async function listOrders() {\n  return fetch("/orders");\n}\n'
            'export async function placeOrder() {\n  return fetch("/orders", { method: "POST" });\n}\n'
        ),
    })
    g = tarv_py.generate(str(root))
    sinatra, laravel = "POST /notifications @notify", "GET /orders @shop"
    at = lambda rows, q: next((r["file"], r["line"]) for r in rows if r["qname"] == q)
    flow = lambda q: next(
        (e["entry"]["file"], e["entry"]["line"]) for f in g.feature_flows() for e in f["entries"]
        if e["entry"]["qname"] == q)
    placed = {
        "find": lambda q: at(g.find(q.split(" @")[0])["results"], q),
        "serves": lambda q: at(g.serves(q.split(" @")[0])["results"], q),
        "blast_radius": lambda q: at(g.blast_radius([q])["seeds"], q),
        "pack": lambda q: at(g.pack(q.split(" @")[0])["nodes"], q),
        "feature_flows": flow,
        "trace": lambda q: next((h["to_file"], h["to_line"]) for h in g.cross_stack_trace(
            "notify" if q == sinatra else "listOrders")["hops"] if h["to_qname"] == q),
    }
    for answer, of in placed.items():
        assert of(sinatra) == ("notify/app.rb", None), answer
        assert of(laravel) == ("shop/routes/api.php", None), answer
    assert at(g.find("POST /orders")["results"], "POST /orders @shop") == (
        "shop/app/Http/Controllers/OrderController.php", 6)
    # A scope now tells where such a route stands.
    assert [r["qname"] for r in g.find("/orders", scope="shop")["results"]] == ["POST /orders @shop", laravel]
    assert sinatra not in [r["qname"] for r in g.find("notifications", scope="web")["results"]]
    assert f"- {sinatra} (ROUTE)\n" in g.pack("notifications")["text"]
    rid = next(r["id"] for r in g.find("notifications")["results"] if r["qname"] == sinatra)
    assert g.prose([rid]).startswith(f"ROUTE {sinatra}\n")
