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
