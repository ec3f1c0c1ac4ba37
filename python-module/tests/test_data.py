"""Data entities, migrations and schemas: a fixture repository and Debian's Django and SQLAlchemy sources."""
import json
import os

import pytest

import tarv_py

DATABASE, DATA_ENTITY, MESSAGE_TYPE = 23, 36, 46
ACCESSES_DATA = 18
DJANGO = "/usr/lib/python3/dist-packages/django"
SQLALCHEMY = "/usr/lib/python3/dist-packages/sqlalchemy"

GO_SERVICE = """package main

import "database/sql"

func saveOrder(db *sql.DB, id string) error {
\t_, err := db.Exec("INSERT INTO orders (id) VALUES ($1)", id)
\treturn err
}
"""

PY_SERVICE = """from django.db import models


class Order(models.Model):
    class Meta:
        db_table = "orders"


def recent(cursor):
    cursor.execute("SELECT id FROM orders ORDER BY id")
    return cursor.fetchall()
"""


def qnames(graph, kind):
    return {n["qname"] for n in json.loads(graph.nodes_json()) if n["kind"] == kind}


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def test_fixture_repository_entities_access_and_link(tmp_path, capfd):
    write(tmp_path, "orders/store.go", GO_SERVICE)
    write(tmp_path, "orders/go.mod", "module example.com/orders\n\ngo 1.21\n")
    write(tmp_path, "orders/db/migrations/V1__create_orders.sql", "CREATE TABLE orders (id text);\n")
    write(tmp_path, "reports/models.py", PY_SERVICE)
    write(tmp_path, "reports/prisma/schema.prisma",
          'datasource db {\n  provider = "postgresql"\n}\nmodel Order {\n  id String @id\n  @@map("orders")\n}\n')
    write(tmp_path, "events/order.avsc",
          '{"type":"record","name":"OrderPlaced","namespace":"shop","fields":[{"name":"id","type":"string"}]}')
    g = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    assert "data_entity:sql:orders" in qnames(g, DATA_ENTITY)
    assert "data_entity:sql:Order" in qnames(g, DATA_ENTITY)
    assert "message:avro:shop.OrderPlaced" in qnames(g, MESSAGE_TYPE)
    assert "data_source:database_sql" in qnames(g, DATABASE)
    assert "[migrations] file=orders/db/migrations/V1__create_orders.sql framework=flyway tables=1 ddl=create" in err

    # Both services reach the one table node of the repository: the Go
    # function writes it, the Python function reads it.
    nodes = {n["id"]: n for n in json.loads(g.nodes_json())}
    table = next(i for i, n in nodes.items() if n["qname"] == "data_entity:sql:orders")
    users = {nodes[e["from"]]["qname"] for e in json.loads(g.edges_json())
             if e["to"] == table and e["category"] == ACCESSES_DATA and e["from"] in nodes}
    assert any(q.endswith("saveOrder") for q in users), users
    assert any(q.endswith("recent") for q in users), users


@pytest.mark.skipif(not os.path.isdir(DJANGO), reason="python3-django not installed")
def test_django_sources_models_and_migrations(capfd):
    g = tarv_py.generate(os.path.join(DJANGO, "contrib"))
    err = capfd.readouterr().err
    entities = qnames(g, DATA_ENTITY)
    # Models declare their tables; migrations create them.
    assert "data_entity:sql:django_session" in entities
    assert "[migrations] dsl framework=django" in err
    assert len(entities) > 20


@pytest.mark.skipif(not os.path.isdir(SQLALCHEMY), reason="python3-sqlalchemy not installed")
def test_sqlalchemy_sources_build(capfd):
    g = tarv_py.generate(SQLALCHEMY)
    capfd.readouterr()
    assert g.node_count() > 0
    assert "data_source:sqlalchemy" in qnames(g, DATABASE)
    assert any(q.startswith("data_entity:sql:") for q in qnames(g, DATA_ENTITY))


def test_module_nodes_of_config_and_data_files_name_their_file(tmp_path):
    files = {
        ".env": "DATABASE_URL=postgres://db/shop\nPORT=8080\n",
        "deploy/app.yaml": "kind: Deployment\nmetadata:\n  name: shop\nspec:\n  image: shop:1\n",
        "Dockerfile": "FROM python:3.12\nENV PORT=8080\n",
        "migrations/001_init.sql": "CREATE TABLE orders (id INT PRIMARY KEY);\n",
        "prisma/schema.prisma": "model User {\n  id Int @id\n}\n",
        "package.json": '{"name": "shop", "dependencies": {"express": "^4"}}\n',
        "main.py": "def main():\n    pass\n",
    }
    for rel, text in files.items():
        write(tmp_path, rel, text)
    graph = tarv_py.generate(str(tmp_path))
    modules = {n["name"]: n for n in json.loads(graph.nodes_json()) if n["kind"] == 1}
    for rel in files:
        # A Python module is named without its extension.
        name = rel.rsplit("/", 1)[-1].removesuffix(".py")
        assert name in modules, sorted(modules)
        assert (modules[name]["path"], modules[name]["start_line"]) == (rel, 1), modules[name]
    row = next(r for r in graph.find(".env")["results"] if r["kind"] == "MODULE")
    assert (row["file"], row["line"]) == (".env", 1)
