"""Contract answers from Python: message contracts, field diffs and spec
status over a built graph, and the contract comparison against a revision
on a scripted git repository."""
import json
import os
import subprocess

import pytest

import tarv_py


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def git(root, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.com", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@example.com")
    subprocess.run(["git", "-C", str(root), *args], check=True, env=env, capture_output=True)


OPENAPI_V1 = """openapi: 3.0.0
info:
  title: orders
  version: "1"
paths:
  /orders/{id}:
    get:
      responses:
        "200":
          description: one order
          content:
            application/json:
              schema:
                type: object
                properties:
                  id:
                    type: integer
                  note:
                    type: string
  /orders:
    post:
      requestBody:
        content:
          application/json:
            schema:
              type: object
              properties:
                qty:
                  type: number
              required: [qty]
      responses:
        "201":
          description: created
"""

OPENAPI_V2 = OPENAPI_V1.replace("""                  note:
                    type: string
""", "").replace("""                qty:
                  type: number""", """                qty:
                  type: integer""")

PROTO_V1 = 'syntax = "proto3";\npackage shop;\nmessage Order {\n  string id = 1;\n  int64 qty = 2;\n}\n'
PROTO_V2 = PROTO_V1.replace("qty = 2", "qty = 3")

AVRO_V1 = ('{"type":"record","name":"OrderEvent","namespace":"shop","fields":'
           '[{"name":"id","type":"string"}]}')
AVRO_V2 = ('{"type":"record","name":"OrderEvent","namespace":"shop","fields":'
           '[{"name":"id","type":"string"},{"name":"coupon","type":["null","string"],"default":null}]}')


SERVER_V1 = """const express = require('express');
const app = express();
app.get('/orders/:id', function getOrder(req, res) { res.json({}); });
app.post('/orders', function createOrder(req, res) { res.json({}); });
"""
SERVER_V2 = SERVER_V1.replace("app.get('/orders/:id', function getOrder(req, res) { res.json({}); });\n", "")

CLIENT = """export async function loadOrder(id) {
  return fetch(`/orders/${id}`);
}
export async function placeOrder() {
  return fetch('/orders', { method: 'POST' });
}
"""


@pytest.fixture
def shop(tmp_path):
    root = tmp_path / "shop"
    root.mkdir()
    git(root, "init", "-q")
    write(root, "api/openapi.yaml", OPENAPI_V1)
    write(root, "proto/order.proto", PROTO_V1)
    write(root, "schema/order_event.avsc", AVRO_V1)
    write(root, "server/app.js", SERVER_V1)
    write(root, "web/client.js", CLIENT)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "v1")
    write(root, "api/openapi.yaml", OPENAPI_V2)
    write(root, "proto/order.proto", PROTO_V2)
    write(root, "schema/order_event.avsc", AVRO_V2)
    write(root, "server/app.js", SERVER_V2)
    git(root, "commit", "-q", "-am", "v2")
    return root


def rule_words(row):
    return sorted(c["rule"] for c in row["changes"])


def test_breaks_against_the_previous_commit(shop, capfd):
    out = tarv_py.contract_breaks_vs_rev(str(shop), "HEAD~1")
    err = capfd.readouterr().err
    assert list(out) == ["base", "schemas", "orphaned_clients", "breaking", "absence"]
    assert out["base"] == "HEAD~1"
    rows = {(r["kind"], r["key"]): r for r in out["schemas"]}
    assert rows[("operation", "GET /orders/{id}")]["status"] == "breaking", rows
    assert rule_words(rows[("operation", "GET /orders/{id}")]) == ["response_field_removed"]
    assert rule_words(rows[("operation", "POST /orders")]) == ["request_type_changed"]
    assert rule_words(rows[("message", "shop.Order")]) == ["proto_number_changed"]
    avro = rows[("message", "shop.OrderEvent")]
    assert (avro["status"], rule_words(avro)) == ("compatible", ["avro_reader_field_default"])
    # The client whose call lost its route.
    assert [(o["client_qname"], o["category"], o["target_qname"], o["reason"], o["tier"])
            for o in out["orphaned_clients"]] == [
        ("endpoint:GET:/orders/${\u2026}", "HTTP_CALLS", "GET /orders/:id", "target_removed", "fact")]
    assert out["orphaned_clients"][0]["file"] == "web/client.js"
    assert out["breaking"] == 4
    assert out["absence"] is None
    assert "[contract-breaks] base=HEAD~1 " in err

    only = tarv_py.contract_breaks_vs_rev(str(shop), base="HEAD~1", breaking_only=True)
    assert sorted(r["key"] for r in only["schemas"]) == ["GET /orders/{id}", "POST /orders", "shop.Order"]
    assert all(r["status"] == "breaking" for r in only["schemas"])
    assert len(only["orphaned_clients"]) == 1 and only["breaking"] == 4
    # Forward mode reads the Avro change from the other side: an old reader
    # ignores the new writer's field.
    fwd = tarv_py.contract_breaks_vs_rev(str(shop), "HEAD~1", avro="forward")
    avro = {r["key"]: r for r in fwd["schemas"]}["shop.OrderEvent"]
    assert rule_words(avro) == ["avro_writer_field_ignored"]
    # Nothing is written into the repository but the parse cache.
    status = subprocess.run(["git", "-C", str(shop), "status", "--porcelain", "--ignored"], capture_output=True,
                            text=True).stdout
    assert all(".tarv/" in line for line in status.splitlines()), status


def test_a_renamed_path_parameter_is_no_removal(tmp_path, capfd):
    root = tmp_path / "api"
    root.mkdir()
    git(root, "init", "-q")
    write(root, "api/openapi.yaml", OPENAPI_V1)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "v1")
    write(root, "api/openapi.yaml", OPENAPI_V1.replace("/orders/{id}:", "/orders/{orderId}:"))
    out = tarv_py.contract_breaks_vs_rev(str(root))
    capfd.readouterr()
    assert out["schemas"] == [] and out["breaking"] == 0, out["schemas"]


@pytest.mark.parametrize("target,copy,rows", [
    ("api/orders.yaml", None, []),
    ("docs/v1/orders.yml", None, []),
    # Two documents now declare each operation: neither is the old one.
    ("api/orders.yaml", "api/orders-copy.yaml",
     [("GET /orders/{id}", "removed", "breaking"), ("POST /orders", "removed", "breaking")]
     + [("GET /orders/{id}", "added", "compatible")] * 2 + [("POST /orders", "added", "compatible")] * 2),
])
def test_a_spec_renamed_without_git_add_keeps_its_operations(tmp_path, capfd, target, copy, rows):
    root = tmp_path / "api"
    root.mkdir()
    git(root, "init", "-q")
    write(root, "api/openapi.yaml", OPENAPI_V1)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "v1")
    (root / target).parent.mkdir(parents=True, exist_ok=True)
    os.rename(root / "api/openapi.yaml", root / target)
    if copy:
        write(root, copy, OPENAPI_V1)
    out = tarv_py.contract_breaks_vs_rev(str(root))
    capfd.readouterr()
    assert sorted((r["key"], r["change"], r["status"]) for r in out["schemas"]) == sorted(rows)
    assert out["breaking"] == sum(status == "breaking" for _, _, status in rows)


def test_clean_tree_against_head_has_an_absence(shop, capfd):
    out = tarv_py.contract_breaks_vs_rev(str(shop))
    capfd.readouterr()
    assert out["schemas"] == [] and out["orphaned_clients"] == [] and out["breaking"] == 0
    assert out["absence"]["reason"] == "no_match"
    assert out["absence"]["note"].endswith("none with a changed declaration; no contract added or removed, "
                                           "and no client lost its provider")


def test_repeated_clients_are_built_once(shop, tmp_path, capfd):
    out = tarv_py.contract_breaks_vs_rev(str(shop), "HEAD~1", with_repos=[str(shop), str(shop) + "/."])
    err = capfd.readouterr().err
    assert out["breaking"] == 4
    assert "[contract-breaks] clients=2 built_twice=0" in err


@pytest.mark.parametrize("kwargs,message", [
    (dict(repo_path="/no/such/dir", avro="both"), "unknown avro mode `both`: expected one of backward, forward, full"),
    (dict(repo_path="/no/such/dir", avro="Backward"),
     "unknown avro mode `Backward`: expected one of backward, forward, full"),
    (dict(repo_path="/no/such/dir"), "not a directory: /no/such/dir"),
])
def test_refusals_come_before_any_work(kwargs, message):
    with pytest.raises(ValueError) as e:
        tarv_py.contract_breaks_vs_rev(**kwargs)
    assert str(e.value) == message


def test_refusals_of_the_repository(shop):
    with pytest.raises(ValueError, match="^not a directory: /no/such/dir$"):
        tarv_py.contract_breaks_vs_rev(str(shop), with_repos=["/no/such/dir"])
    with pytest.raises(ValueError, match="^not a git work tree or unknown rev no-such-rev: "):
        tarv_py.contract_breaks_vs_rev(str(shop), "no-such-rev")


def test_graph_methods(shop, tmp_path, capfd):
    write(shop, "publish.go",
          'package main\n\nimport "github.com/segmentio/kafka-go"\n\n'
          "func publish() {\n"
          '\tw := &kafka.Writer{Addr: kafka.TCP("kafka:9092"), Topic: "orders"}\n'
          "\t_ = w\n}\n")
    g = tarv_py.generate(str(shop))
    capfd.readouterr()
    rows = g.contracts()
    err = capfd.readouterr().err
    assert "[contracts] surface=python repos=1" in err
    assert [r["topic"] for r in rows] == ["orders"]
    row = rows[0]
    assert list(row) == ["topic", "topic_is_tag", "pattern", "producer", "consumer", "status", "confidence", "note"]
    assert row["consumer"] is None and row["status"] == "unknown" and row["note"] == "no counterpart for this topic"
    assert list(row["producer"])[:4] == ["node_id", "repo_id", "qname", "topic"]

    assert g.contract_fields() == []
    assert capfd.readouterr().err.endswith("[contract-fields] surface=python rows=0\n")

    status = g.spec_status()
    assert list(status) == ["rows", "by_feature", "governed_services", "ungoverned_routes"]
    # The working tree serves POST /orders only; the feature is the file's stem.
    assert [(r["method"], r["path"], r["status"], r["pairing"]) for r in status["rows"]] == [
        ("POST", "/orders", "implemented", "exact"), ("GET", "/orders/{id}", "declared_missing", None)]
    assert status["rows"][0]["route"]["qname"] == "POST /orders"
    assert status["by_feature"] == {"openapi": {"declared": 2, "implemented": 1, "declared_missing": 1}}
    assert status["governed_services"] == ["server"] and status["ungoverned_routes"] == 0
    assert g.spec_status(None) == status
    assert g.spec_status(feature="no-such-feature")["rows"] == []
    with pytest.raises(TypeError):
        g.spec_status(feature=3)


def test_a_client_repository_loses_its_provider(tmp_path, capfd):
    provider, client = tmp_path / "orders", tmp_path / "web"
    write(provider, "server/app.js",
          "const express = require('express');\nconst app = express();\n"
          "app.get('/api/orders/:id', function getOrder(req, res) { res.json({}); });\n")
    write(client, "web/client.js",
          "export async function loadOrder(id) {\n  return fetch(`http://orders-svc/api/orders/${id}`);\n}\n")
    git(provider, "init", "-q")
    git(provider, "add", "-A")
    git(provider, "commit", "-q", "-m", "v1")
    write(provider, "server/app.js", "const express = require('express');\nconst app = express();\n")
    out = tarv_py.contract_breaks_vs_rev(str(provider), with_repos=[str(client), str(client)])
    err = capfd.readouterr().err
    assert [(o["client_qname"], o["file"], o["line"], o["reason"]) for o in out["orphaned_clients"]] == [
        ("endpoint:GET:/api/orders/${\u2026}", "web/client.js", 2, "target_removed")]
    assert out["breaking"] == 1
    assert "[contract-breaks] clients=2 built_twice=1" in err
    # The revision's build wrote nothing: the provider's parse cache holds
    # its working tree, which a second call leaves as it is and a build of
    # the working tree reuses whole.
    cache = provider / ".tarv" / "graph" / "parse_cache.bin"
    kept = (cache.read_bytes(), cache.stat().st_mtime_ns)
    assert tarv_py.contract_breaks_vs_rev(str(provider), with_repos=[str(client)]) == out
    assert (cache.read_bytes(), cache.stat().st_mtime_ns) == kept
    capfd.readouterr()
    tarv_py.generate(str(provider), incremental=True)
    assert "[incremental] repo=orders reused=1 reparsed=0 evicted=0" in capfd.readouterr().err
