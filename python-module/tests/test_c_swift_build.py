"""C, C++ and Swift repositories built end to end: includes through the
compilation database's roots, out-of-line members under their classes, and
calls bound through includes, prototypes, namespaces and module types."""
import json

import pytest
import tarv_py
from tree_files import write_tree

IMPORTS, CALLS, DEFINES = 3, 4, 1


def build(root, capfd):
    capfd.readouterr()
    g = tarv_py.generate(str(root))
    err = capfd.readouterr().err
    qname = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    edges = {(qname.get(e["from"]), qname.get(e["to"]), e["category"]) for e in json.loads(g.edges_json())}
    return edges, err


def test_c_project_with_a_compilation_database(tmp_path, capfd):
    root = write_tree(tmp_path / "clib", {
        "include/mylib/api.h": "int api_sum(int a, int b);\nstatic inline int api_twice(int v) { return v * 2; }\n",
        "src/api.c": "#include <mylib/api.h>\nint api_sum(int a, int b) { return a + b; }\n",
        "src/main.c": "#include <mylib/api.h>\nint main(void) { return api_sum(1, 2) + api_twice(3); }\n",
        "tools/gen.c": "static int api_sum(int a, int b) { return 0; }\nint gen(void) { return api_sum(0, 0); }\n",
    })
    (root / "compile_commands.json").write_text(json.dumps([
        {"directory": str(root), "file": "src/main.c", "command": "cc -Iinclude -c src/main.c"},
    ]))
    edges, err = build(root, capfd)
    assert ("src::main.c", "include::mylib::api.h", IMPORTS) in edges
    assert ("src::api.c", "include::mylib::api.h", IMPORTS) in edges
    # The header's prototype leads to the one external definition (the
    # file-local one in tools/ is not a candidate); its inline function
    # binds through the include.
    assert ("src::main.c::main", "src::api.c::api_sum", CALLS) in edges
    assert ("src::main.c::main", "include::mylib::api.h::api_twice", CALLS) in edges
    assert ("tools::gen.c::gen", "tools::gen.c::api_sum", CALLS) in edges
    assert ("src::main.c::main", "tools::gen.c::api_sum", CALLS) not in edges
    assert "[c-includes] search roots=1 (compile_commands=1 " in err
    assert "[c-includes] bare calls bound through a direct #include: 1 (ambiguous=0)" in err
    assert "[cpp-scope] implicit_this=0 qualified=0 receiver_using=0 prototype=1 using=0 ambiguous=0" in err


def test_cpp_project_with_namespaces_and_out_of_line_members(tmp_path, capfd):
    root = write_tree(tmp_path / "cpp", {
        "include/net/socket.h": (
            "#pragma once\n"
            "namespace net {\n"
            "class Socket {\n public:\n  void open();\n  void close();\n  static Socket make() { return Socket(); }\n};\n"
            "void log(const char* m);\n"
            "}\n"
        ),
        "src/net/socket.cpp": (
            "#include \"net/socket.h\"\n"
            "namespace net {\n"
            "static void trace() {}\n"
            "void Socket::open() { trace(); close(); }\n"
            "void Socket::close() { log(\"closed\"); }\n"
            "void log(const char* m) { (void)m; }\n"
            "}\n"
        ),
        "src/app/main.cpp": (
            "#include \"net/socket.h\"\n"
            "using namespace net;\n"
            "int main() {\n"
            "  Socket s = net::Socket::make();\n"
            "  s.open();\n"
            "  log(\"up\");\n"
            "  return 0;\n"
            "}\n"
        ),
        "CMakeLists.txt": "include_directories(include)\n",
    })
    edges, err = build(root, capfd)
    assert ("src::app::main.cpp", "include::net::socket.h", IMPORTS) in edges
    assert ("net::Socket", "net::Socket::open", DEFINES) in edges
    assert ("net::Socket", "net::Socket::close", DEFINES) in edges
    calls = {(a, b) for a, b, c in edges if c == CALLS}
    assert ("net::Socket::open", "src::net::socket.cpp::net::trace") in calls  # defining scope
    assert ("net::Socket::open", "net::Socket::close") in calls  # implicit this
    assert ("net::Socket::close", "src::net::socket.cpp::net::log") in calls  # prototype in the namespace
    assert ("src::app::main.cpp::main", "net::Socket::make") in calls
    assert ("src::app::main.cpp::main", "net::Socket::open") in calls
    assert ("src::app::main.cpp::main", "src::net::socket.cpp::net::log") in calls
    assert "[cpp-members] out-of-line members bound: 2 (by_name=0 renamed=0 " in err
    assert "[cpp-scope] implicit_this=1 " in err


def test_cpp_library_macros_leave_classes_namespaces_and_calls_bound(tmp_path, capfd):
    # Export macros before class names, namespace macros on lines of their
    # own and a macro before a function's return type, as real libraries
    # write them.
    root = write_tree(tmp_path / "lib", {
        "api.h": (
            "#define LIB_API __attribute__((visibility(\"default\")))\n"
            "namespace lib {\n"
            "LIB_NAMESPACE_BEGIN\n"
            "class LIB_API Engine { public: void start(); int speed() const { return 3; } };\n"
            "class Cardinality { public: int n; };\n"
            "LIB_API Cardinality AtLeast(int n);\n"
            "LIB_NAMESPACE_END\n"
            "}\n"
        ),
        "api.cpp": (
            "#include \"api.h\"\n"
            "namespace lib {\n"
            "void Engine::start() { speed(); }\n"
            "LIB_API Cardinality AtLeast(int n) { return Cardinality{n}; }\n"
            "LIB_API Cardinality AnyNumber() { return AtLeast(0); }\n"
            "}\n"
            "void use() { lib::Engine e; e.start(); }\n"
        ),
    })
    edges, _ = build(root, capfd)
    assert ("lib::Engine", "lib::Engine::start", DEFINES) in edges
    calls = {(a, b) for a, b, c in edges if c == CALLS}
    assert ("api.cpp::use", "lib::Engine::start") in calls
    assert ("lib::Engine::start", "lib::Engine::speed") in calls
    assert ("api.cpp::lib::AnyNumber", "api.cpp::lib::AtLeast") in calls


def test_swift_package_with_two_modules(tmp_path, capfd):
    root = write_tree(tmp_path / "pkg", {
        "Package.swift": "// swift-tools-version:5.9\nimport PackageDescription\n",
        "Sources/Core/User.swift": (
            "public struct User {\n  public let name: String\n  func hello() -> String { greet() }\n}\n"
        ),
        "Sources/Core/User+Greeting.swift": (
            "extension User {\n  public func greet() -> String { shout() }\n}\n"
        ),
        "Sources/Core/User+Shout.swift": "extension User {\n  func shout() -> String { name }\n}\n",
        "Sources/Core/Store.swift": "final class Store {\n  static func shared() -> Store { Store() }\n}\n",
        "Sources/Core/Load.swift": "func load() -> User {\n  _ = Store.shared()\n  return User(name: \"a\")\n}\n",
        "Sources/App/main.swift": "import Core\n\nfunc start() {\n  let u = User(name: \"b\")\n  print(u)\n}\n",
    })
    edges, err = build(root, capfd)
    calls = {(a, b) for a, b, c in edges if c == CALLS}
    assert ("Sources::Core::Load::load", "Sources::Core::User") in calls
    assert ("Sources::Core::Load::load", "Sources::Core::Store::shared") in calls
    assert ("Sources::Core::User::greet", "Sources::Core::User::shout") in calls
    assert ("Sources::Core::User::hello", "Sources::Core::User::greet") in calls  # declared in an extension
    # Another module's types are not seen without its module.
    assert not any(a == "Sources::App::main::start" and b.startswith("Sources::Core") for a, b in calls)
    assert "[swift-scope] implicit_self=2 same_module_static=1 same_module_type=1 extension_member=1" in err
