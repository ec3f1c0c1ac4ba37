"""The README's examples, run as written against a small shop repository.

Every ```python block of README.md runs in order in one namespace, with the
example path "path/to/repo" standing for a copy of `readme_shop/` made into a
git repository: three commits, then the uncommitted change the README
describes. Beyond running, each query an example shows must find something
there, each answer must hold the keys the README tells a reader to look at
(and the values it quotes), and each qname it writes a cell for must be a node
of the graph, so that an example cannot drift into one that answers nothing.
"""
import ast
import pathlib
import re
import shutil
import subprocess

import pytest
import tarv_py

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURE = pathlib.Path(__file__).resolve().parent / "readme_shop"
EXAMPLE_PATH = "path/to/repo"
# Queries whose answer must not be empty for the example repository.
ANSWERING = {"find", "blast_radius", "pack", "entry_flows", "cross_stack_trace"}

# The keys the README names for each answer: (present and not empty, present).
# A list answer is checked on its first row. Every call listed here must
# appear in the README's examples.
KEYS = {
    "diff_impact_vs_rev": ("changed edges_added impact", "edges_removed"),
    "tests_for_rev": ("tests test_files", "untested"),
    "review_vs_rev": ("new_violations blocking", "check_errors"),
    "tests_for": ("tests test_files", "untested"),
    "tests_for_diff": ("tests test_files", "untested"),
    "tests_ingest": ("cases failed", ""),
    "history_sync": ("", ""),
    "hotspots": ("modules", ""),
    "cochange": ("rows", ""),
    "timeline_build": ("revs", ""),
    "timeline_as_of": ("nodes edges by_category", ""),
    "serves": ("results", ""),
    "implementors": ("results", ""),
    "why": ("path", "edges"),
    "service_map": ("services links", ""),
    "contracts": ("topic producer consumer status", ""),
    "check": ("rules violations", ""),
    "gaps": ("rows", ""),
    "overlay_propose": ("rows guide", ""),
    "overlay_try": ("verdict closed", ""),
    "overlay_accept": ("diff", ""),
    "cycles": ("kind members witness", ""),
    "communities": ("communities", ""),
    "hubs": ("fan_in fan_out", "cross_service"),
    "contract_breaks_vs_rev": ("schemas breaking", "orphaned_clients"),
}
# Row keys the README names beside the answer keys above.
ROW_KEYS = {
    "diff_impact_vs_rev": ("changed", "seed"),
    "tests_for": ("tests", "tier reason path"),
    "hotspots": ("modules", "churn"),
    "cochange": ("rows", "file support confidence_permille link"),
    "serves": ("results", "handlers"),
    "why": ("path", "tier"),
    "service_map": ("links", "mechanism"),
    "check": ("violations", "evidence"),
    "gaps": ("rows", "id category suggest"),
    "overlay_propose": ("rows", "snippet"),
    "communities": ("communities", "label size top_members"),
    "contract_breaks_vs_rev": ("schemas", "status changes"),
}


def first_tests(answers):
    return [a["tests"][0] for a in answers if a["tests"]]


# The values the README quotes, as (call, what, holds(answers of that call)).
QUOTED = [
    ("review_vs_rev", "the review blocks on the new call into legacy",
     lambda xs: any(isinstance(a, dict) and a["blocking"] and a["new_violations"][0]["rule_id"] == "orders-not-legacy"
                    for a in xs)),
    ("review_vs_rev", "the markdown review is a report",
     lambda xs: any(isinstance(a, str) and a.startswith("## ") and "orders-not-legacy" in a for a in xs)),
    ("tests_ingest", "one failed case", lambda xs: [a["failed"] for a in xs] == [1]),
    ("tests_for", "the failing test ranks first after the ingest",
     lambda xs: any(t["fails"] and "failed_last_run" in t["signals"] for t in first_tests(xs))),
    ("serves", "the route and the queue consumer",
     lambda xs: {a["results"][0]["kind"] for a in xs} == {"ROUTE", "QUEUE_CONSUMER"}),
    ("implementors", "the subclass", lambda xs: xs[0]["results"][0]["qname"] == "orders::gift::GiftOrderService"),
    ("why", "the witness path runs page call, HTTP pairing, handler",
     lambda xs: [s["category"] for s in xs[0]["path"]] == ["CALLS", "HTTP_CALLS", "HANDLED_BY"]),
    ("contracts", "the topic without message types", lambda xs: xs[0][0]["status"] == "unknown"),
    ("cycles", "the import cycle", lambda xs: xs[0][0]["kind"] == "import_cycle"),
    ("overlay_try", "the entry point is kept", lambda xs: xs[0]["verdict"] == "keep"),
    ("overlay_accept", "the stanza is written", lambda xs: xs[0]["written"] and "send_receipts" in xs[0]["diff"]),
    ("contract_breaks_vs_rev", "the removed response field breaks the contract",
     lambda xs: xs[0]["schemas"][0]["status"] == "breaking"
     and xs[0]["schemas"][0]["changes"][0]["rule"] == "response_field_removed"),
]

GIT_ENV = {"GIT_AUTHOR_NAME": "shop", "GIT_AUTHOR_EMAIL": "shop@example.com", "GIT_COMMITTER_NAME": "shop",
           "GIT_COMMITTER_EMAIL": "shop@example.com", "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null",
           "PATH": "/usr/bin:/bin"}

# The uncommitted change the README describes: (file, old text, new text).
WORKING_CHANGE = [
    ("orders/service.py", "from flask import Flask, jsonify\n",
     "from flask import Flask, jsonify\n\nfrom legacy.billing import charge\n"),
    ("orders/service.py", '        order["paid"] = True\n',
     '        order["paid"] = True\n        order["receipt"] = charge(order)\n'),
    ("api/openapi.yaml", "      required: [id, paid]\n", "      required: [id]\n"),
    ("api/openapi.yaml", "        paid:\n          type: boolean\n", ""),
]


def git(repo, *args):
    subprocess.run(["git", "-C", str(repo), *args], check=True, env=GIT_ENV, capture_output=True)


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```", (ROOT / "README.md").read_text(), re.S | re.M)


def calls_of(tree, names):
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr in names:
            yield node


class Recorder(ast.NodeTransformer):
    """Wraps each watched call as `__answer__(name, call)`, so every answer is
    kept as the example computes it, without running the call twice."""

    def __init__(self, names):
        self.names = names

    def visit_Call(self, node):
        self.generic_visit(node)
        if isinstance(node.func, ast.Attribute) and node.func.attr in self.names:
            wrapped = ast.Call(func=ast.Name("__answer__", ast.Load()),
                               args=[ast.Constant(node.func.attr), node], keywords=[])
            return ast.copy_location(wrapped, node)
        return node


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
    # conftest.py only keeps pytest out of the shop; it is no part of the shop.
    shutil.copytree(FIXTURE, repo, ignore=shutil.ignore_patterns("conftest.py", "__pycache__"))
    git(repo, "init", "-q", "-b", "main")
    service, page = repo / "orders/service.py", repo / "web/checkout.ts"
    service_text, page_text = service.read_text(), page.read_text()
    for i in (1, 2, 3):
        # Three commits that change the service and the page together; the
        # last one leaves both as the fixture holds them.
        service.write_text(service_text + (f"# draft {i}\n" if i < 3 else ""))
        page.write_text(page_text + (f"// draft {i}\n" if i < 3 else ""))
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", f"change {i}")
    for rel, old, new in WORKING_CHANGE:
        text = (repo / rel).read_text()
        assert text.count(old) == 1, f"{rel} no longer holds {old!r}"
        (repo / rel).write_text(text.replace(old, new))
    return repo


def test_readme_blocks_run_and_answer(shop, capfd):
    blocks = python_blocks()
    assert len(blocks) >= 3
    answers = {}

    def record(name, answer):
        answers.setdefault(name, []).append(answer)
        return answer

    ns = {"__answer__": record}
    for i, block in enumerate(blocks):
        assert EXAMPLE_PATH in block or i == 0, f"block {i} names no example repository"
        code = block.replace(f'"{EXAMPLE_PATH}', '"' + str(shop))
        tree = Recorder(ANSWERING | set(KEYS)).visit(ast.parse(code))
        exec(compile(ast.fix_missing_locations(tree), f"README.md block {i}", "exec"), ns)
        for call in calls_of(ast.parse(code), {"write_cell"}):
            qname = ast.literal_eval(call.args[1])
            found = ns["g"].find(qname)["results"]
            assert any(r["qname"] == qname for r in found), f"write_cell names no node: {qname}"
    capfd.readouterr()

    for name in sorted(ANSWERING):
        for answer in answers.get(name, []):
            assert not is_empty(answer), f"{name} answers nothing: {answer!r}"[:2000]
    for name, (filled, present) in KEYS.items():
        assert name in answers, f"the README shows no {name}"
        for answer in answers[name]:
            if isinstance(answer, str):
                continue  # the markdown review, checked below
            row = answer[0] if isinstance(answer, list) else answer
            for key in filled.split():
                assert row.get(key), f"{name}: {key} is empty or missing in {row!r}"[:2000]
            for key in present.split():
                assert key in row, f"{name}: no {key} in {row!r}"[:2000]
    for name, (key, row_keys) in ROW_KEYS.items():
        for answer in answers[name]:
            if answer[key]:
                missing = set(row_keys.split()) - set(answer[key][0])
                assert not missing, f"{name}: {key} rows lack {missing}"
    for name, what, holds in QUOTED:
        assert holds(answers[name]), f"{name}: {what}"


def test_readme_names_the_keys_it_checks_and_shows_the_shop_overlay():
    text = (ROOT / "README.md").read_text()
    named = set(re.findall(r"`([a-z_]+)`", text))
    keys = {k for filled, present in KEYS.values() for k in (filled + " " + present).split()}
    keys |= {k for _, row_keys in ROW_KEYS.values() for k in row_keys.split()}
    assert not keys - named, f"keys checked but not named in the README: {sorted(keys - named)}"
    tomls = re.findall(r"^```toml\n(.*?)^```", text, re.S | re.M)
    assert (FIXTURE / ".tarv/overlay.toml").read_text() in tomls
