"""A call repeated many times leaves nothing behind: no reference to the
argument it was given, accepted or refused, and none of the objects it made
on the way (the items' tuple of a list argument, an answer's objects, the
rows of a list answer), counted as the interpreter's allocated blocks."""
import gc
import json
import sys

import pytest
import tarv_py
from tree_files import write_tree

REPO = {
    "go.mod": "module example.com/leaks\n\ngo 1.21\n",
    "main.go": "package main\n\nfunc main() { helper() }\n\nfunc helper() {}\n",
}


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    return tarv_py.generate(str(write_tree(tmp_path_factory.mktemp("leaks") / "repo", REPO)))


def node_ids(g):
    return [n["id"] for n in json.loads(g.nodes_json())]


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# name: (the argument, made once from the graph; the call that is given it).
# The items of a list argument are counted too: a conversion that fails part
# way must let go of the items it holds.
CASES = {
    "a list item that is not a str": (lambda g: ["FUNCTION", 1000], lambda g, v: g.find("main", kinds=v)),
    "a list item out of range": (lambda g: [1000, 2**70], lambda g, v: g.prose(v)),
    "a category id that names none": (lambda g: [300, 301], lambda g, v: g.bfs(1, categories=v)),
    "qnames of a mixed list": (lambda g: ["main", 1000], lambda g, v: g.blast_radius(v)),
    "a text that is not UTF-8": (lambda g: "\udc80", lambda g, v: g.find(v)),
    "a float for an id": (lambda g: 1.5, lambda g, v: g.node_cells(v)),
    "a path-like giving bytes": (lambda g: [PathLike(b"/x")], lambda g, v: tarv_py.tests_ingest("/", junit=v)),
    "an answer": (lambda g: "main", lambda g, v: g.find(v)),
    "a list of tuples": (node_ids, lambda g, v: g.activate(v)),
    "a node's cells": (lambda g: node_ids(g)[-1], lambda g, v: g.node_cells(v)),
    "a walk": (lambda g: next(i for i in node_ids(g) if g.bfs(i, direction="both")),
               lambda g, v: g.bfs(v, direction="both")),
}


@pytest.mark.parametrize("make,call", CASES.values(), ids=CASES.keys())
def test_repeated_calls_leave_nothing_behind(graph, make, call):
    value = make(graph)

    def once():
        try:
            call(graph, value)
        except (TypeError, ValueError, OverflowError):
            pass

    # The first calls fill caches and the interpreter's free lists: a leak
    # is what the calls after them keep.
    for _ in range(300):
        once()
    gc.collect()
    held = [value] + (list(value) if isinstance(value, list) else [])
    refs, objects, blocks = [sys.getrefcount(o) for o in held], len(gc.get_objects()), sys.getallocatedblocks()
    for _ in range(300):
        once()
    gc.collect()
    assert [sys.getrefcount(o) for o in held] == refs
    assert len(gc.get_objects()) - objects < 100
    assert sys.getallocatedblocks() - blocks < 100
