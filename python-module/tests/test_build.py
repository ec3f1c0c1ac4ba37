import json
import os
import pathlib

import pytest
import tarv_py
from tree_files import write_tree


def test_purge_parse_cache(tmp_path):
    cache = tmp_path / ".tarv" / "graph" / "parse_cache.bin"
    cache.parent.mkdir(parents=True)
    cache.write_bytes(b"x")
    assert tarv_py.purge_parse_cache(str(tmp_path)) is None
    assert not cache.exists()
    assert tarv_py.purge_parse_cache(str(tmp_path)) is None
    assert tarv_py.purge_parse_cache(str(tmp_path / "no" / "such")) is None


def test_purge_parse_cache_reports_file_system_errors(tmp_path):
    plain = tmp_path / "plain"
    plain.write_text("x")
    with pytest.raises(OSError) as info:
        tarv_py.purge_parse_cache(str(plain))
    msg = f"purge_parse_cache({plain}): Not a directory"
    assert str(info.value) == msg
    assert info.value.args == (msg,)


@pytest.mark.parametrize("lang", ["cobol", "Python", "Go", "javascript", ""])
def test_parse_file_to_json_unsupported(lang):
    with pytest.raises(ValueError) as info:
        tarv_py.parse_file_to_json("x = 1\n", "a.x", lang)
    assert str(info.value) == f"unsupported language: {lang}"


@pytest.mark.parametrize(
    "lang,path,src",
    [("go", "cmd/main.go", "package main\nfunc main() {}\n"), ("typescript", "src/a.ts", "export function f() {}\n"),
     ("js", "src/a.js", "function f() {}\n"), ("python", "app/a.py", "def f():\n    pass\n"),
     ("java", "src/A.java", "package p;\nclass A { void f() {} }\n"),
     ("kotlin", "src/a.kt", "package p\n\nfun f() {}\n"), ("dart", "lib/a.dart", "void f() {}\n"),
     ("swift", "Sources/A.swift", "func f() {}\n"), ("c_cpp", "src/a.h", "struct S { int x; };\n"),
     ("rust", "src/lib.rs", "fn f() {}\n"), ("csharp", "src/A.cs", "class A { void F() {} }\n"),
     ("solidity", "c/T.sol", "contract T {}\n"), ("terraform", "infra/main.tf", "variable \"x\" {}\n"),
     ("php", "src/a.php", "<?php\nfunction f() {}\n"), ("ruby", "lib/a.rb", "def f\nend\n"),
     ("scala", "app/A.scala", "class A { def f() = 1 }\n"), ("clojure", "src/a.clj", "(ns a)\n(defn f [] 1)\n"),
     ("elixir", "lib/a.ex", "defmodule A do\n  def f, do: 1\nend\n")],
)
def test_parse_file_to_json_records(lang, path, src):
    text = tarv_py.parse_file_to_json(src, path, lang)
    nodes = json.loads(text)
    assert isinstance(text, str) and nodes
    for n in nodes:
        assert list(n) == ["id", "kind", "name", "qname", "confidence"]
        assert n["confidence"] in ("strong", "medium", "weak")
    assert nodes[0]["kind"] == 1  # the module node comes first


@pytest.mark.parametrize(
    "call,fragment",
    [
        (lambda: tarv_py.parse_file_to_json(None, "a.go", "go"), "argument 'source'"),
        (lambda: tarv_py.parse_file_to_json("", b"a.go", "go"), "argument 'path'"),
        (lambda: tarv_py.parse_file_to_json("", "a.go", lang=1), "argument 'lang'"),
        (lambda: tarv_py.purge_parse_cache(pathlib.Path(".")), "argument 'repo_path'"),
        (lambda: tarv_py.purge_parse_cache(), "purge_parse_cache() missing required argument 'repo_path'"),
        (lambda: tarv_py.parse_file_to_json("", "a"), "missing required argument 'lang'"),
        (lambda: tarv_py.purge_parse_cache("a", "b"), "purge_parse_cache() takes at most 1 argument"),
        (lambda: tarv_py.purge_parse_cache(path="a"), "unexpected keyword argument 'path'"),
        (lambda: tarv_py.parse_file_to_json("", "a", "go", source=""), "given by name ('source') and position"),
    ],
)
def test_argument_errors(call, fragment):
    with pytest.raises(TypeError) as info:
        call()
    msg = str(info.value)
    assert fragment in msg
    if fragment.startswith("argument '"):
        assert msg.startswith(fragment + ":")


def test_keywords_and_signatures(tmp_path):
    assert tarv_py.purge_parse_cache(repo_path=os.fspath(tmp_path)) is None
    assert tarv_py.purge_parse_cache.__text_signature__ == "(repo_path)"
    assert tarv_py.parse_file_to_json.__text_signature__ == "(source, path, lang)"


def test_parse_file_to_json_parse_budget(monkeypatch):
    deep = "const x = " + "[" * 100000 + "]" * 100000 + ";\n"
    monkeypatch.setenv("TARV_PARSE_BUDGET_MS", "1")
    with pytest.raises(ValueError) as info:
        tarv_py.parse_file_to_json(deep, "deep.ts", "typescript")
    assert str(info.value) == "parse cancelled after 1 ms"
    monkeypatch.setenv("TARV_PARSE_BUDGET_MS", "0")
    assert json.loads(tarv_py.parse_file_to_json(deep, "deep.ts", "typescript"))


def test_purge_parse_cache_refuses_a_nul_and_deletes_nothing(tmp_path):
    notes = tmp_path / "notes.md"
    notes.write_text("keep")
    for arg in (str(notes) + "\0", str(tmp_path) + "\0/x"):
        with pytest.raises(ValueError) as info:
            tarv_py.purge_parse_cache(arg)
        assert str(info.value) == "embedded null character"
    assert notes.read_text() == "keep"


def test_purge_parse_cache_refuses_an_empty_path():
    with pytest.raises(ValueError) as info:
        tarv_py.purge_parse_cache("")
    assert str(info.value) == "argument 'repo_path': the repository path is empty"


@pytest.mark.parametrize("link", [".tarv", ".tarv/graph"])
def test_purge_parse_cache_never_follows_a_link_out_of_the_repository(tmp_path, link):
    repo, outside = tmp_path / "repo", tmp_path / "outside"
    (outside / "graph").mkdir(parents=True)
    (outside / "parse_cache.bin").write_bytes(b"x")
    (outside / "graph" / "parse_cache.bin").write_bytes(b"x")
    (repo / ".tarv").mkdir(parents=True)
    if link == ".tarv":
        (repo / ".tarv").rmdir()
        (repo / ".tarv").symlink_to(outside)
    else:
        (repo / ".tarv" / "graph").symlink_to(outside)
    with pytest.raises(OSError) as info:
        tarv_py.purge_parse_cache(str(repo))
    assert str(info.value) == f"purge_parse_cache({repo}): refusing to follow the symbolic link {repo / link}"
    assert (outside / "parse_cache.bin").exists() and (outside / "graph" / "parse_cache.bin").exists()


def test_generate_knows_the_repository_proto_services(tmp_path, capfd):
    (tmp_path / "api.proto").write_text(
        'syntax = "proto3";\npackage shop.v1;\nservice Orders {\n  rpc Get (Req) returns (Res);\n}\n')
    (tmp_path / "main.go").write_text("package main\n\nfunc main() {}\n")
    capfd.readouterr()
    tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    assert "from 1 known services" in err
    assert "rpc-needles 0 files" in err


def test_two_folders_of_one_name_stay_two_repositories(tmp_path, capfd):
    for w, body in (("w1", "return 1"), ("w2", "return 2")):
        (tmp_path / w / "api").mkdir(parents=True)
        (tmp_path / w / "api" / "main.py").write_text(f"def handler():\n    {body}\n")
    g = tarv_py.generate_many([str(tmp_path / "w1" / "api"), str(tmp_path / "w2" / "api")])
    capfd.readouterr()
    handlers = [n for n in json.loads(g.nodes_json()) if n["qname"] == "main::handler"]
    assert len(handlers) == 2
    assert len({n["id"] for n in handlers}) == 2


def test_a_scope_naming_one_repositorys_project_keeps_that_repository(tmp_path, capfd):
    # Both repositories' root projects lie at ".", and both hold svc/util.go.
    for repo, callers in (("api", ["ApiA", "ApiB"]), ("web", ["WebA"])):
        calls = "".join(f"func {c}() int {{ return Helper() }}\n" for c in callers)
        write_tree(tmp_path / repo, {
            "go.mod": f"module example.com/{repo}mod\n\ngo 1.21\n",
            "svc/util.go": "package svc\n\nfunc Helper() int { return 1 }\n",
            "svc/util_test.go": "package svc\n\nimport \"testing\"\n\nfunc TestHelper(t *testing.T) { Helper() }\n",
            f"svc/{repo}.go": f"package svc\n\n{calls}"})
    g = tarv_py.generate_many([str(tmp_path / "api"), str(tmp_path / "web")])
    helpers = [n["id"] for n in json.loads(g.nodes_json()) if n["qname"] == "svc::util::Helper"]
    own = dict(zip(("api", "web"), helpers))  # nodes come in build order
    answers = {
        "find": lambda s: [r["id"] for r in g.find("Helper", scope=s)["results"] if r["name"] == "Helper"],
        "blast_radius": lambda s: [r["qname"] for r in
                                   g.blast_radius(["svc::util::Helper"], direction="backward", scope=s)["results"]],
        "hubs": lambda s: g.hubs(scope=s)["nodes"],
        "communities": lambda s: g.communities(scope=s)["nodes"],
        # The seed is api's Helper (it has more callers): web's scope holds none of its tests.
        "tests_for": lambda s: [r["qname"] for r in g.tests_for(["svc::util::Helper"], scope=s)["tests"]],
    }
    api = {"find": [own["api"]], "blast_radius": ["svc::api::ApiA", "svc::api::ApiB", "svc::util_test::TestHelper"],
           "hubs": 7, "communities": 9, "tests_for": ["svc::util_test", "svc::util_test::TestHelper"]}
    both = dict(api, find=sorted(own.values()), hubs=11, communities=15)
    wanted = {
        "apimod": api,
        "webmod": {"find": [own["web"]], "blast_radius": ["svc::util_test::TestHelper", "svc::web::WebA"], "hubs": 6,
                   "communities": 8, "tests_for": []},
        "project:.": both,  # the qname of both roots
        ".": both,
    }
    got = {s: {name: (a(s) if name in ("hubs", "communities") else sorted(a(s))) for name, a in answers.items()}
           for s in wanted}
    capfd.readouterr()
    assert got == wanted


@pytest.mark.parametrize("spelling", ["same", "slash", "dot", "relative", "link"])
def test_a_directory_given_twice_is_built_once(tmp_path, monkeypatch, capfd, spelling):
    a, b = tmp_path / "api", tmp_path / "web"
    for d in (a, b):
        d.mkdir()
        (d / "main.py").write_text("def handler():\n    return helper()\n\ndef helper():\n    return 1\n")
    (tmp_path / "alias").symlink_to(a)
    monkeypatch.chdir(tmp_path)
    again = {"same": str(a), "slash": f"{a}/", "dot": f"{a}/.", "relative": "api", "link": "alias"}[spelling]
    once = tarv_py.generate_many([str(a), str(b)])
    capfd.readouterr()
    for incremental in (False, True):
        twice = tarv_py.generate_many([str(a), str(b), again], incremental=incremental)
        err = capfd.readouterr().err
        assert f"[build] skipped: {again}: the same directory as {a}" in err
        assert err.count("[timing] repo=") == 2
        assert json.loads(twice.nodes_json()) == json.loads(once.nodes_json())
        assert json.loads(twice.edges_json()) == json.loads(once.edges_json())
    # The first spelling is the one kept, and the graph saved is the single one.
    first = tarv_py.generate_many([again, str(a)])
    assert f"[build] skipped: {a}: the same directory as {again}" in capfd.readouterr().err
    first.save_to(str(tmp_path / "layout"))
    back = tarv_py.load_from_gmap(str(tmp_path / "layout"))
    assert back.node_count() == tarv_py.generate(str(a)).node_count()


def test_a_source_file_with_latin1_bytes_is_parsed_and_every_text_stays_utf8(tmp_path, capfd):
    # A Latin-1 comment and string, in a Python file and in a C file.
    (tmp_path / "app.py").write_bytes(
        b"# caf\xe9\ndef handler():\n    return 'cr\xe8me'\n\ndef caller():\n    handler()\n")
    (tmp_path / "util.c").write_bytes(b"/* na\xefve */\nint twice(int x) { return 2 * x; }\n")
    g = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    assert "[walk] invalid UTF-8 replaced: files=2" in err
    assert "not_utf8=" not in err
    nodes_text, edges_text = g.nodes_json(), g.edges_json()
    nodes_text.encode("utf-8", "strict")
    names = {n["qname"] for n in json.loads(nodes_text)}
    assert {"app::handler", "app::caller"} <= names
    assert any(q.endswith("twice") for q in names)
    by_id = {n["id"]: n["qname"] for n in json.loads(nodes_text)}
    calls = {(by_id.get(e["from"]), by_id.get(e["to"])) for e in json.loads(edges_text)}
    assert ("app::caller", "app::handler") in calls
    # The answers made from the file are UTF-8 too, and the graph round-trips through a layout.
    json.dumps(g.find("handler"), ensure_ascii=False).encode("utf-8", "strict")
    g.save_to(str(tmp_path / "layout"))
    back = tarv_py.load_from_gmap(str(tmp_path / "layout"))
    assert json.loads(back.nodes_json()) == json.loads(nodes_text)


def test_dart_package_uris_bind_to_the_repository_packages(tmp_path):
    # An app and a package of a monorepo import their own and each other's
    # libraries by package URI; a package the repository lacks binds nothing.
    files = {
        "app/pubspec.yaml": "name: shop\n",
        "app/lib/main.dart": "import 'package:shop/api/client.dart' show fetch;\n"
                             "import 'package:core/models.dart' as core;\n"
                             "import 'package:http/http.dart' as http;\n"
                             "void main() { fetch(); core.load(); }\n",
        "app/lib/api/client.dart": "void fetch() {}\n",
        "packages/core/pubspec.yaml": "name: core\n",
        "packages/core/lib/models.dart": "void load() {}\n",
    }
    g = tarv_py.generate(str(write_tree(tmp_path, files)))
    cats = dict(tarv_py.category_names())
    by_id = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    edges = {(by_id.get(e["from"]), cats[e["category"]], by_id.get(e["to"])) for e in json.loads(g.edges_json())}
    main = "app::lib::main"
    assert (main, "IMPORTS", "app::lib::api::client") in edges
    assert (main, "IMPORTS", "packages::core::lib::models") in edges
    assert ("app::lib::main::main", "CALLS", "app::lib::api::client::fetch") in edges
    assert ("app::lib::main::main", "CALLS", "packages::core::lib::models::load") in edges
    assert not any(f == main and c == "IMPORTS" and "http" in (t or "") for f, c, t in edges)


def test_dart_parameter_hides_the_field_of_its_name(tmp_path):
    # A call through a parameter or local is bound through its own class, not
    # through a field that bears the same name but another type.
    files = {
        "pubspec.yaml": "name: shop\n",
        "lib/page.dart": "class ApiClient { void fetch() {} }\n"
                         "class OtherApi { void fetch() {} }\n"
                         "class Page {\n"
                         "  final ApiClient api;\n"
                         "  Page(this.api);\n"
                         "  void viaField() { api.fetch(); }\n"
                         "  void viaParam(OtherApi api) { api.fetch(); }\n"
                         "  void viaLocal() { final api = OtherApi(); api.fetch(); }\n"
                         "}\n",
    }
    g = tarv_py.generate(str(write_tree(tmp_path, files)))
    cats = dict(tarv_py.category_names())
    by_id = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    calls = {(by_id.get(e["from"]), by_id.get(e["to"])) for e in json.loads(g.edges_json())
             if cats[e["category"]] == "CALLS"}
    page = "lib::page::Page::"
    assert (page + "viaField", "lib::page::ApiClient::fetch") in calls
    assert (page + "viaParam", "lib::page::OtherApi::fetch") in calls
    assert (page + "viaLocal", "lib::page::OtherApi::fetch") in calls
    assert not any(f in (page + "viaParam", page + "viaLocal") and t == "lib::page::ApiClient::fetch" for f, t in calls)


SOL_FILES = {
    "src/lib/Base.sol": "library SafeCast { function toUint48(uint256 v) internal pure returns (uint48) {} }\n"
                        "library SafeLib {\n"
                        "  function safeMove(address t, uint256 v) internal { check(v); }\n"
                        "  function check(uint256 v) internal pure {}\n"
                        "}\n"
                        "contract Base {\n"
                        "  function _mint(address to, uint256 v) internal virtual {}\n"
                        "  function _update(address to, uint256 v) internal virtual { _mint(to, v); }\n"
                        "}\n",
    "src/Token.sol": "import {Base, SafeLib, SafeCast} from \"./lib/Base.sol\";\n"
                     "contract Token is Base {\n"
                     "  using SafeCast for uint256;\n"
                     "  function mint(address to, uint256 v) external {\n"
                     "    SafeLib.safeMove(to, v);\n"
                     "    _mint(to, v);\n"
                     "    v.toUint48();\n"
                     "    this.mint(to, v);\n"
                     "  }\n"
                     "  function _update(address to, uint256 v) internal override { super._update(to, v); }\n"
                     "}\n",
    # Same-named functions of a contract no one inherits from or imports.
    "src/other/Decoy.sol": "contract Decoy {\n"
                           "  function _mint(address to, uint256 v) internal {}\n"
                           "  function safeMove(address t, uint256 v) internal {}\n"
                           "  function toUint48(uint256 v) internal pure returns (uint48) {}\n"
                           "  function _update(address to, uint256 v) internal {}\n"
                           "}\n",
}


@pytest.mark.parametrize(
    "caller,name,target,bound",
    [
        # Calls within one contract or library bind there.
        ("src::Token::Token::mint", "mint", "src::Token::Token::mint", True),
        ("src::lib::Base::SafeLib::safeMove", "check", "src::lib::Base::SafeLib::check", True),
        ("src::lib::Base::Base::_update", "_mint", "src::lib::Base::Base::_mint", True),
        # A library call through an import, an inherited call, a super call and a
        # call through `using ... for` may stay unbound, but never reach a namesake
        # elsewhere, nor the overriding function itself.
        ("src::Token::Token::mint", "safeMove", "src::lib::Base::SafeLib::safeMove", False),
        ("src::Token::Token::mint", "_mint", "src::lib::Base::Base::_mint", False),
        ("src::Token::Token::_update", "_update", "src::lib::Base::Base::_update", False),
        ("src::Token::Token::mint", "toUint48", "src::lib::Base::SafeCast::toUint48", False),
    ],
)
def test_solidity_calls_bind_only_to_the_function_called(tmp_path, caller, name, target, bound):
    g = tarv_py.generate(str(write_tree(tmp_path, SOL_FILES)))
    cats = dict(tarv_py.category_names())
    by_id = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    targets = {by_id.get(e["to"]) for e in json.loads(g.edges_json())
               if cats[e["category"]] == "CALLS" and by_id.get(e["from"]) == caller}
    named = {t for t in targets if t and t.endswith("::" + name)}
    assert named == {target} if bound else named <= {target}
    assert not any(t and t.startswith("src::other::") for t in targets)


# A plain call of a function's own parameter or local holds no edge to the
# declaration that shares its name; one assigned from a call of that very
# name (`f = f()`) is assigned only after the call, which still calls it.
@pytest.mark.parametrize("path, src, callers", [
    ("m.py", "def f():\n    return 0\n\n\ndef g():\n    return 1\n\n\n"
             "def lam():\n    f = lambda: 0\n    f()\n\n\n"
             "def param(g):\n    g()\n\n\n"
             "def inner():\n    def f():\n        return 2\n    f()\n\n\n"
             "def again():\n    f = f()\n\n\ndef plain():\n    f()\n    g()\n",
     {("m::again", "m::f"), ("m::plain", "m::f"), ("m::plain", "m::g")}),
    ("a.go", "package a\n\nfunc patch() {}\nfunc stack(n int) int { return n }\nfunc read() error { return nil }\n\n"
             "func run() {\n\tpatch := func() {}\n\tpatch()\n\tstack := stack(3)\n\t_ = stack\n}\n\n"
             "func param(read func() error) { read() }\n\nfunc plain() { patch(); _ = read() }\n",
     {("a::run", "a::stack"), ("a::plain", "a::patch"), ("a::plain", "a::read")}),
    ("m.c", "static int f(void) { return 0; }\nstatic int g(void) { return 1; }\n"
            "int param(int (*f)(void)) { return f(); }\nint loc(void) { int (*g)(void) = 0; return g(); }\n"
            "int plain(void) { return f() + g(); }\n",
     {("m.c::plain", "m.c::f"), ("m.c::plain", "m.c::g")}),
    ("m.cpp", "static int f() { return 0; }\nint lam() { auto f = [] { return 1; }; return f(); }\n"
              "int plain() { return f(); }\n",
     {("m.cpp::plain", "m.cpp::f")}),
])
def test_a_call_of_a_local_binds_to_no_declaration_of_its_name(tmp_path, capfd, path, src, callers):
    files = {path: src}
    if path.endswith(".go"):
        files["go.mod"] = "module a\n\ngo 1.21\n"
    root = write_tree(tmp_path / "r", files)
    g = tarv_py.generate(str(root))
    capfd.readouterr()
    qname = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    calls = {(qname.get(e["from"]), qname.get(e["to"])) for e in json.loads(g.edges_json()) if e["category"] == 4}
    assert calls == callers


# A TypeScript or JavaScript parameter or local hides the import of its name
# from a plain call of it and from a call on it; an assignment to the imported
# name does not, nor does a local of another block. A callback passed at the
# top level keeps its parameters too.
@pytest.mark.parametrize("path,body,callers", [
    ("b.ts", "export function f(cb) { cb(); }", set()),
    ("b.ts", "export function f() { const cb = make(); cb(); }", set()),
    ("b.js", "export function f({ cb }) { cb(); }", set()),
    ("b.ts", "export function f() { try { x(); } catch (cb) { cb(); } }", set()),
    ("b.js", "export function f(list) { for (const cb of list) cb(); }", set()),
    ("b.ts", "app.use((req, res, cb) => cb());", set()),
    ("b.vue", "export function f(cb) { cb(); }", set()),
    ("b.ts", "export function f() { cb = wrap(cb); cb(); }", {("src::b::f", "src::a::cb")}),
    ("b.ts", "export function f() { { const cb = 1; } cb(); }", {("src::b::f", "src::a::cb")}),
    ("b.ts", "export function f(o) { const { a = cb() } = o; }", {("src::b::f", "src::a::cb")}),
    ("b.ts", "export function f(ns) { ns.cb(); }", set()),
    ("b.js", "export function f(list) { for (const ns of list) ns.cb(); }", set()),
    ("b.ts", "export function f() { ns.cb(); }", {("src::b::f", "src::a::cb")}),
])
def test_a_ts_call_of_a_local_binds_to_no_import_of_its_name(tmp_path, capfd, path, body, callers):
    src = "import { cb } from './a';\nimport * as ns from './a';\n" + body + "\n"
    if path.endswith(".vue"):
        src = "<script>\n" + src + "</script>\n"
    root = write_tree(tmp_path / "r", {"src/a.ts": "export function cb() {}\n", "src/" + path: src})
    g = tarv_py.generate(str(root))
    capfd.readouterr()
    qname = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    calls = {(qname.get(e["from"]), qname.get(e["to"])) for e in json.loads(g.edges_json()) if e["category"] == 4}
    assert {c for c in calls if c[1] == "src::a::cb"} == callers


# A local that an import in the same body also binds (`cls = self.client_class`,
# else `from .testing import Client as cls`) may call what the import names.
def test_a_local_that_a_body_import_also_binds_calls_the_import(tmp_path, capfd):
    root = write_tree(tmp_path / "r", {
        "pkg/__init__.py": "",
        "pkg/testing.py": "class Client:\n    pass\n",
        "pkg/app.py": "class App:\n    client_class = None\n\n"
                      "    def test_client(self):\n        cls = self.client_class\n        if cls is None:\n"
                      "            from .testing import Client as cls\n        return cls(self)\n",
    })
    g = tarv_py.generate(str(root))
    capfd.readouterr()
    qname = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    calls = {(qname.get(e["from"]), qname.get(e["to"])) for e in json.loads(g.edges_json()) if e["category"] == 4}
    assert ("pkg::app::App::test_client", "pkg::testing::Client") in calls


def test_every_parsed_node_lists_the_outside_libraries_its_file_imports(tmp_path, capfd):
    write_tree(tmp_path, {
        "go.mod": "module example.com/app\n\ngo 1.21\n",
        "internal/util/u.go": "package util\n\nfunc U() {}\n",
        "main.go": ('package main\n\nimport (\n\t"github.com/pkg/errors"\n\t"example.com/app/internal/util"\n)\n\n'
                    "type T struct{}\n\nfunc main() { util.U(); _ = errors.New(\"x\") }\n"),
    })
    g = tarv_py.generate(str(tmp_path))
    imports = {}
    for n in json.loads(g.nodes_json()):
        cells = [v for t, v in g.node_cells(n["id"]) if t == 16]
        if n.get("path") in ("main.go", "internal/util/u.go"):
            assert len(cells) == 1, n
            imports[n["qname"]] = json.loads(cells[0])
    # The repository's own package is no library; an outside one is.
    assert imports["main::main"] == ["github.com/pkg/errors"]
    assert imports["main::T"] == ["github.com/pkg/errors"]
    assert imports["internal::util::u::U"] == []


# Each parser writes its import paths its own way; the library is named the
# same whatever the spelling, and a path from the file's own directory, or
# the repository's own package, is none.
@pytest.mark.parametrize("files, path, expected", [
    ({"src/a/b/A.java": "package a.b;\nimport java.util.List;\nimport org.slf4j.Logger;\nimport a.b.c.Helper;\n"
                        "class A {}\n",
      "src/a/b/c/Helper.java": "package a.b.c;\npublic class Helper {}\n"},
     "src/a/b/A.java", ["java.util", "org.slf4j"]),
    ({"K.kt": "package k\nimport kotlinx.coroutines.launch\nimport io.ktor.server.*\nclass K\n"},
     "K.kt", ["io.ktor", "kotlinx.coroutines"]),
    ({"lib/x.c": '#include "./alloc.h"\n#include "../up.h"\n#include <zlib.h>\nint f(void) { return 0; }\n'},
     "lib/x.c", ["zlib"]),
    ({"cmd/m.go": 'package main\n\nimport (\n\t"./rel"\n\t"github.com/pkg/errors"\n)\n\nfunc main() {}\n'},
     "cmd/m.go", ["github.com/pkg/errors"]),
])
def test_library_names_do_not_depend_on_how_a_parser_writes_the_path(tmp_path, capfd, files, path, expected):
    write_tree(tmp_path, files)
    g = tarv_py.generate(str(tmp_path))
    capfd.readouterr()
    lists = {v for n in json.loads(g.nodes_json()) if n.get("path") == path
             for t, v in g.node_cells(n["id"]) if t == 16}
    assert [json.loads(v) for v in lists] == [expected]
