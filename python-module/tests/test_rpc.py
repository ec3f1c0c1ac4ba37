"""gRPC on real code: the examples and sources of Debian's gRPC Go package."""
import json
import os

import pytest

import tarv_py

EXAMPLES = "/usr/share/doc/golang-google-grpc-dev/examples"
SOURCES = "/usr/share/gocode/src/google.golang.org/grpc"

GRPC_SERVICE, GRPC_CLIENT, GRPC_SERVER = 11, 12, 47


def qnames(graph, kind):
    return {n["qname"] for n in json.loads(graph.nodes_json()) if n["kind"] == kind}


@pytest.mark.skipif(not os.path.isdir(EXAMPLES), reason="golang-google-grpc-dev examples not installed")
def test_grpc_examples_services_servers_and_clients(capfd):
    g = tarv_py.generate(EXAMPLES)
    capfd.readouterr()
    services = {"grpc:helloworld.Greeter", "grpc:routeguide.RouteGuide", "grpc:grpc.examples.echo.Echo"}
    assert services <= qnames(g, GRPC_SERVICE)
    assert {"grpc_server:Greeter", "grpc_server:RouteGuide", "grpc_server:Echo"} <= qnames(g, GRPC_SERVER)
    assert {"grpc_client:Greeter", "grpc_client:RouteGuide", "grpc_client:Echo"} <= qnames(g, GRPC_CLIENT)
    nodes = {n["id"]: n for n in json.loads(g.nodes_json())}
    paired = {(nodes[e["from"]]["qname"], nodes[e["to"]]["qname"]) for e in json.loads(g.edges_json())
              if e["from"] in nodes and e["to"] in nodes}
    assert ("grpc_client:Greeter", "grpc:helloworld.Greeter") in paired
    assert ("grpc:helloworld.Greeter", "grpc_server:Greeter") in paired


@pytest.mark.skipif(not os.path.isdir(SOURCES), reason="golang-google-grpc-dev not installed")
def test_grpc_go_sources_build(capfd):
    g = tarv_py.generate(SOURCES)
    capfd.readouterr()
    assert g.node_count() > 0
    assert "grpc:grpc.reflection.v1alpha.ServerReflection" in qnames(g, GRPC_SERVICE)
    assert "grpc_server:ServerReflection" in qnames(g, GRPC_SERVER)
