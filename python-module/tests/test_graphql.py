"""GraphQL on real code: Debian's graphene sources and its example schemas."""
import json
import os

import pytest

import tarv_py

GRAPHENE = "/usr/lib/python3/dist-packages/graphene"
EXAMPLES = "/usr/lib/python3/dist-packages/examples"

GRAPHQL_RESOLVER = 15


def qnames(graph, kind):
    return {n["qname"] for n in json.loads(graph.nodes_json()) if n["kind"] == kind}


@pytest.mark.skipif(not os.path.isdir(GRAPHENE), reason="python3-graphene not installed")
def test_graphene_sources_build(capfd):
    g = tarv_py.generate(GRAPHENE)
    capfd.readouterr()
    assert g.node_count() > 0
    assert g.parse_errors == []


@pytest.mark.skipif(not os.path.isdir(os.path.join(EXAMPLES, "starwars")), reason="graphene examples not installed")
def test_graphene_example_schemas(capfd):
    g = tarv_py.generate(EXAMPLES)
    capfd.readouterr()
    resolvers = qnames(g, GRAPHQL_RESOLVER)
    # starwars: the Query root and its fields; starwars_relay: a relay node
    # field and a mutation field given by a mutation class's Field().
    assert {"graphql_resolver:Query", "graphql_resolver:hero", "graphql_resolver:human",
            "graphql_resolver:droid"} <= resolvers
    assert {"graphql_resolver:Mutation", "graphql_resolver:introduceShip", "graphql_resolver:node"} <= resolvers


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


GIN_USERS = ('package main\n\nimport "github.com/gin-gonic/gin"\n\nfunc users(c *gin.Context) {}\n\n'
             'func main() {\n\tr := gin.Default()\n\tr.GET("/users", users)\n\tr.Run()\n}\n')
MONOREPO = {
    # Two projects serve the same field, and a client names one by its host.
    "graphql": {
        "api-a/package.json": '{"name":"api-a","dependencies":{"@apollo/server":"4.0.0"}}',
        "api-a/schema.graphql": "type Query {\n  users: [String]\n}\n",
        "api-b/package.json": '{"name":"api-b","dependencies":{"@apollo/server":"4.0.0"}}',
        "api-b/schema.graphql": "type Query {\n  users: [String]\n}\n",
        "web/package.json": '{"name":"web","dependencies":{"@apollo/client":"3.8.0"}}',
        "web/src/client.ts": ("import { ApolloClient, InMemoryCache, gql } from '@apollo/client';\n\n"
                              "export const client = new ApolloClient({\n  uri: 'http://api-b:4000/graphql',\n"
                              "  cache: new InMemoryCache(),\n});\n\n"
                              "export const USERS = gql`\n  query Users {\n    users\n  }\n`;\n"),
    },
    # The same with one route.
    "http": {
        "api-a/go.mod": "module example.com/api-a\n\ngo 1.21\n\nrequire github.com/gin-gonic/gin v1.9.1\n",
        "api-a/main.go": GIN_USERS,
        "api-b/go.mod": "module example.com/api-b\n\ngo 1.21\n\nrequire github.com/gin-gonic/gin v1.9.1\n",
        "api-b/main.go": GIN_USERS,
        "web/package.json": '{"name":"web","dependencies":{"axios":"1.6.0"}}',
        "web/src/api.ts": ("import axios from 'axios';\n\nexport async function loadUsers() {\n"
                           "  const res = await axios.get('http://api-b:8080/users');\n  return res.data;\n}\n"),
    },
}
COMPOSE = ("services:\n  api-a:\n    build: ./api-a\n  api-b:\n    build: ./api-b\n"
           "  web:\n    build: ./web\n")


@pytest.mark.parametrize("compose", [False, True], ids=["bare", "root-compose"])
@pytest.mark.parametrize("family,category", [("graphql", 13), ("http", 10)])
def test_a_client_host_picks_its_project_beside_a_root_compose_file(tmp_path, capfd, family, category, compose):
    for rel, text in MONOREPO[family].items():
        write(tmp_path, rel, text)
    if compose:
        write(tmp_path, "docker-compose.yml", COMPOSE)
    g = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    nodes = {n["id"]: n for n in json.loads(g.nodes_json())}
    targets = [nodes[e["to"]]["qname"] for e in json.loads(g.edges_json())
               if e["category"] == category and e["to"] in nodes]
    assert len(targets) == 1 and targets[0].endswith(" @api-b"), (targets, err)
