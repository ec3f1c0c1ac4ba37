# Declarations nested deeper than the shared bound are not recorded: the
# file still parses, the shallower declarations stay, a line on standard
# error names the file, and the output grows with the file, not with the
# square of its depth.
import json

import pytest
import tarv_py

BOUND = 128


def nest(head, open_, core, close, indent, depth):
    out = [head]
    for i in range(depth):
        out.append(indent * i + open_.format(i=i))
    out.append(indent * depth + core)
    out.append(close * depth)
    return "".join(out)


# The proto reader's bound is tested beside the reader: it has no parser
# entry here.
# (lang, path, head, one level's opening with its number as {i}, innermost
# text, one level's closing, indent per level, the marker of a level's name)
CASES = [
    ("java", "src/Deep.java", "", "class C{i} {{ void m() {{}}\n", "", "}\n", "", "C"),
    ("rust", "src/deep.rs", "", "mod m{i} {{ fn f() {{}}\n", "", "}\n", "", "m"),
    ("kotlin", "src/Deep.kt", "", "class C{i} {{ fun m() {{}}\n", "", "}\n", "", "C"),
    ("csharp", "src/Deep.cs", "", "class C{i} {{ void M() {{}}\n", "", "}\n", "", "C"),
    ("c_cpp", "src/deep.cpp", "", "struct S{i} {{ int x;\n", "", "};\n", "", "S"),
    ("python", "app/deep.py", "", "class C{i}:\n", "pass\n", "", " ", "C"),
    ("ruby", "lib/deep.rb", "", "module M{i}\n", "", "end\n", "", "M"),
    ("scala", "app/Deep.scala", "", "object O{i} {{ def f = 1\n", "", "}\n", "", "O"),
    ("swift", "Sources/Deep.swift", "", "class C{i} {{ func f() {{}}\n", "", "}\n", "", "C"),
    ("elixir", "lib/deep.ex", "", "defmodule M{i} do\n", "", "end\n", "", "M"),
]


def parse(lang, path, case, depth):
    head, open_, core, close, indent = case
    return tarv_py.parse_file_to_json(nest(head, open_, core, close, indent, depth), path, lang)


def levels(text, marker):
    """The most nested levels any recorded qname names."""
    deepest = 0
    for n in json.loads(text):
        parts = n["qname"].replace(".", "::").split("::")
        deepest = max(deepest, sum(1 for p in parts if p.startswith(marker) and p[len(marker):].isdigit()))
    return deepest


@pytest.mark.parametrize("lang, path, head, open_, core, close, indent, marker", CASES, ids=[c[0] for c in CASES])
def test_deep_declarations_are_bounded(capfd, lang, path, head, open_, core, close, indent, marker):
    case = (head, open_, core, close, indent)
    at_bound = parse(lang, path, case, BOUND)
    assert capfd.readouterr().err.count("[nesting]") == 0
    assert levels(at_bound, marker) == BOUND

    deep = parse(lang, path, case, 2 * BOUND)
    err = capfd.readouterr().err
    line = f"[nesting] {path}: declarations nested deeper than {BOUND} levels are not recorded"
    assert err.count(line) == 1, err[-2000:]
    assert levels(deep, marker) == BOUND
    # Past the bound the output stops growing with the depth (the text of
    # the deeper levels aside).
    deeper = parse(lang, path, case, 4 * BOUND)
    capfd.readouterr()
    assert len(deeper) < 1.2 * len(deep) + 200 * BOUND
