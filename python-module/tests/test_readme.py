"""The README's examples, run as written against a small shop repository.

Every ```python block of README.md runs in order in one namespace, with the
example path "path/to/repo" standing for a copy of `readme_shop/`. Beyond
running, each query an example shows must find something there, and each
qname it writes a cell for must be a node of the graph, so that an example
cannot drift into one that answers nothing.
"""
import ast
import pathlib
import re
import shutil

import pytest
import tarv_py

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURE = pathlib.Path(__file__).resolve().parent / "readme_shop"
EXAMPLE_PATH = "path/to/repo"
# Queries whose answer must not be empty for the example repository.
ANSWERING = {"find", "blast_radius", "pack", "entry_flows", "cross_stack_trace"}


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```", (ROOT / "README.md").read_text(), re.S | re.M)


def calls_of(tree, names):
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr in names:
            yield node


def is_empty(answer):
    if isinstance(answer, dict):
        if answer.get("absence") is not None:
            return True
        lists = [v for v in answer.values() if isinstance(v, list)]
        return bool(lists) and not any(lists)
    return not answer


@pytest.fixture
def shop(tmp_path):
    repo = tmp_path / "shop"
    shutil.copytree(FIXTURE, repo)
    return repo


def test_readme_blocks_run_and_answer(shop, capfd):
    blocks = python_blocks()
    assert len(blocks) >= 3
    ns = {}
    for i, block in enumerate(blocks):
        assert EXAMPLE_PATH in block or i == 0, f"block {i} names no example repository"
        code = block.replace(f'"{EXAMPLE_PATH}"', repr(str(shop)))
        exec(compile(code, f"README.md block {i}", "exec"), ns)
        tree = ast.parse(code)
        for call in calls_of(tree, ANSWERING):
            answer = eval(compile(ast.Expression(call), f"README.md block {i}", "eval"), ns)
            assert not is_empty(answer), f"{ast.unparse(call)} answers nothing: {answer!r}"[:2000]
        for call in calls_of(tree, {"write_cell"}):
            qname = ast.literal_eval(call.args[1])
            found = ns["g"].find(qname)["results"]
            assert any(r["qname"] == qname for r in found), f"write_cell names no node: {qname}"
    capfd.readouterr()

