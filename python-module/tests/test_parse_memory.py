# Unclosed shapes on which the parser runtime's error recovery takes memory
# as the square of their length (gigabytes at these sizes) are refused once
# the parse passes its memory bound: that file is a parse error, and the
# build goes on with the others. Under the sanitizers the runtime keeps the
# C heap, where no bound applies.
import json

import pytest
import tarv_py
from tree_files import write_tree


def sanitized():
    with open("/proc/self/maps") as maps:
        return any(lib in maps.read() for lib in ("libasan", "libtsan", "libmsan"))


pytestmark = pytest.mark.skipif(sanitized(), reason="the parser runtime keeps the C heap under the sanitizers")

CRAFTED = {"deep/a.go": "%w[" * 20000, "deep/b.cs": "a<" * 20000}
# The bound: 64 MiB and a KiB per byte of text.
REFUSED = {path: f"{path}: parse refused: the parser took more than {64 + len(text) // 1024} MiB"
           for path, text in CRAFTED.items()}


def test_a_parse_past_its_memory_bound_fails_only_its_file(tmp_path, monkeypatch):
    monkeypatch.setenv("TARV_NO_PERSIST", "1")
    monkeypatch.setenv("TARV_THREADS", "1")
    root = write_tree(tmp_path, {**CRAFTED, "ok/main.go": "package main\n\nfunc Handle() int { return 1 }\n"})
    g = tarv_py.generate(str(root))
    assert sorted(g.parse_errors) == sorted(REFUSED.values())
    assert any(n["qname"].endswith("Handle") for n in json.loads(g.nodes_json()))


@pytest.mark.parametrize("path", sorted(CRAFTED))
def test_parse_file_to_json_refuses_past_the_bound(path):
    lang = "go" if path.endswith(".go") else "csharp"
    with pytest.raises(ValueError) as info:
        tarv_py.parse_file_to_json(CRAFTED[path], path, lang)
    assert str(info.value) == REFUSED[path].split(": ", 1)[1]
    assert json.loads(tarv_py.parse_file_to_json("package p\n\nfunc F() {}\n", "p/f.go", "go"))
