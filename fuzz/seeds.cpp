// Writes seed corpora of valid inputs: <dir>/<fuzzer without the fuzz_ prefix>/seed-N.
#include <fmt/format.h>
#include <lz4.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/code_span.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/file_parse_compact.h"
#include "code-domain/src/file_parse_stored.h"
#include "core/src/compact.h"
#include "engine/src/pipeline/steps/build_snapshot.h"
#include "fuzz/all_parse.h"
#include "fuzz/answers_input.h"
#include "fuzz/section.h"
#include "fuzz/snapshot_input.h"

namespace {

using namespace tarv_core;
using namespace tarv_code_domain;

void put(const std::filesystem::path& dir, int n, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ("seed-" + std::to_string(n)), std::ios::binary) << bytes;
}

// A file of declarations nested `kNestDepth` deep: `head`, each level's
// `open` (its "{}" the level's number) indented by `indent` once per level,
// `core` innermost, then each level's `close`.
struct Nesting {
  std::string_view word;
  std::string_view head;
  std::string_view open;
  std::string_view core;
  std::string_view close;
  std::string_view indent;
};

constexpr int kNestDepth = 160;

std::string nested(const Nesting& n) {
  std::string out(n.head);
  for (int i = 0; i < kNestDepth; ++i) {
    for (int j = 0; j < i; ++j) out += n.indent;
    out += fmt::format(fmt::runtime(n.open), i, i);
  }
  for (int j = 0; j < kNestDepth; ++j) out += n.indent;
  out += n.core;
  for (int i = 0; i < kNestDepth; ++i) out += n.close;
  return out;
}

FileParse sample() {
  FileParse fp;
  fp.nodes.push_back(Node{NodeId(10), RepoId(1), Confidence::Strong,
                          {Cell{1, CellPayload::text("func f() { g() }")}, Cell{3, CellPayload::json("{}")}}});
  fp.nodes.push_back(Node{NodeId(11), RepoId(1), Confidence::Weak, {Cell{14, CellPayload::bytes("\x01\x02")}}});
  fp.edges.push_back(Edge{NodeId(10), NodeId(11), 4, Confidence::Medium, {Cell{21, CellPayload::json("{}")}}});
  fp.imports.push_back({"pkg", ImportTarget::Module{"net/http", "h"}, 1});
  fp.imports.push_back({"pkg", ImportTarget::Symbol{"mod", "x", std::nullopt, 2}, 3});
  fp.calls.push_back({NodeId(10), CallQualifier::Attribute{"os", "getenv"}, 7});
  fp.unresolved.push_back({NodeId(11), NodeId(1), CallQualifier::ComplexReceiver{"a.b", "c"}, 20, 8});
  fp.nav.record(NodeId(11), "g", "pkg::g", 3, NodeId(10));
  fp.nav.record_field_type(NodeId(10), "f", "T");
  fp.nav.record_local_type(NodeId(10), "x", "int");
  fp.nav.record_return_type(NodeId(10), "int");
  fp.nav.record_method_sig(NodeId(10), "()");
  fp.nav.record_fact(NodeId(10), NavFact::MountArg{1, "reg", 0, Mount::Param{"pkg::reg", 1, "/v1"}});
  fp.nav.record_fact(NodeId(10), NavFact::FieldMount{"S", "r", Mount::Field{"S", "root", ""}});
  fp.nav.record_fact(NodeId(10), NavFact::ClassMethod{});
  fp.nav.record_fact(NodeId(10), NavFact::TypeAlias{"ID", "string"});
  fp.accessors.insert(NodeId(11));
  return fp;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const FileParse fp = sample();
  put(root / "file_parse", 0, encode_file_parse(fp));
  put(root / "file_parse", 1, encode_file_parse(FileParse{}));
  put(root / "compact_records", 0, compact_encode(fp.nodes) + compact_encode(fp.edges));

  tarv_fuzz::SectionData d;
  d.nodes = fp.nodes;
  d.edges = fp.edges;
  d.ids = {NodeId(1), NodeId(2)};
  d.kinds = {{NodeId(10), 3}};
  d.parents = {{NodeId(11), NodeId(10)}};
  d.qnames = {{NodeId(10), "pkg::f"}, {NodeId(11), "pkg/long/path.go::g"}};
  d.by_name = {{"a-long-qualified-name", NodeId(10)}};
  d.children = {{NodeId(10), {NodeId(11)}}};
  d.scoped = {{NodeId(10), {{"x", NodeId(11)}, {"longer-name", NodeId(10)}}}};
  d.calls = fp.calls;
  d.refs = fp.unresolved;
  put(root / "archive", 0, tarv_fuzz::write_section(d));
  put(root / "archive", 1, tarv_fuzz::write_section(tarv_fuzz::SectionData{}));

  // Cache entries: the count byte, then per entry the length its path shares
  // with the path before (none), the rest of the path, hash, language,
  // module (its shared start too), side bytes (empty), constants size,
  // record size, block size (as varints, the texts each a varint length and
  // its bytes) and the record and constants as an LZ4 block. The second
  // record adds spelt cells, a template named twice and references to its
  // own nodes; the third constants after the record.
  FileParse spelt_fp = fp;
  for (uint64_t i = 0; i < 2; ++i)
    spelt_fp.nodes.push_back(
        Node{NodeId(20 + i), RepoId(2), Confidence::Strong,
             {Cell{3, cells::stored_payload(3, PayloadKind::Json,
                                            R"({"file":"a.go","start_line":)" + std::to_string(i) + R"(,"end_line":9})")},
              Cell{1, CellPayload::text("x")}}});
  spelt_fp.edges.push_back(Edge{NodeId(20), NodeId(21), 4, Confidence::Weak, {}});
  spelt_fp.nav.record(NodeId(21), "h", "pkg::h", 3, NodeId(20));
  const std::string path = "pkg/a.go", lang = "go", module = "pkg::a";
  auto entry = [&](const FileParse& parse, std::string_view consts = {}) {
    std::string record;
    write_stored(record, parse, nullptr);
    record += consts;
    std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(record.size()))), '\0');
    block.resize(static_cast<size_t>(LZ4_compress_default(record.data(), block.data(), static_cast<int>(record.size()),
                                                          static_cast<int>(block.size()))));
    auto varint = [](std::string& out, uint64_t v) {
      for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
      out.push_back(static_cast<char>(v));
    };
    std::string out;
    varint(out, 0);
    varint(out, path.size());
    out += path;
    const uint64_t hash = 0x1234;
    out.append(reinterpret_cast<const char*>(&hash), 8);
    varint(out, lang.size());
    out += lang;
    varint(out, 0);  // the module qname's shared start
    for (std::string_view text : {std::string_view(module), std::string_view()}) {
      varint(out, text.size());
      out += text;
    }
    varint(out, consts.size());
    varint(out, record.size());
    varint(out, block.size());
    out += block;
    return out;
  };
  put(root / "parse_cache", 0, std::string(1, '\x01') + entry(fp));
  put(root / "parse_cache", 1, std::string(1, '\x01') + entry(spelt_fp));
  put(root / "parse_cache", 2, std::string(1, '\x01') + entry(fp, std::string_view("K\0v", 3)));

  put(root / "ts_parse", 0,
      "import { Router } from 'express';\nconst r = Router();\n"
      "export class Svc { constructor(private db: Db) {} get(id: string) { return this.db.find(id); } }\n"
      "r.get('/users/:id', (req, res) => res.json(new Svc(db).get(req.params.id)));\n"
      "fetch(`https://api.example.com/v1/${id}`);\n");
  put(root / "go_parse", 0,
      "package main\n\nimport (\n\t\"net/http\"\n\tgin \"github.com/gin-gonic/gin\"\n)\n\n"
      "type S struct{ db *DB }\n\nfunc (s *S) Get(c *gin.Context) { s.db.Find(c.Param(\"id\")) }\n\n"
      "func main() {\n\tr := gin.New()\n\tr.GET(\"/u/:id\", (&S{}).Get)\n\thttp.Get(\"http://x/y\")\n}\n");
  put(root / "overlay", 0,
      "[walk]\nskip = [\"vendor/**\"]\n\n[[projects]]\nid = \"api\"\nroot = \"services/api\"\n\n"
      "[constants]\nBASE = \"/v1\"\n");
  put(root / "toml_doc", 0,
      "# overlay\r\nversion = 1\r\n\n[entrypoints]\nqnames = [\n  # gap: gap:00000000000000aa\n  \"a\", # a\n  \"b\",\n]\n"
      "[[edge]]\nfrom = 'x'\nmeta = { a = [1, 2,], b.c = \"\"\"\nml\"\"\" }\n[edge.more]\nk = 1979-05-27T07:32:00Z\n");
  put(root / "junit", 0,
      "<?xml version=\"1.0\"?><testsuites name=\"pytest\"><testsuite name=\"s\"><testcase classname=\"m.C\" "
      "name=\"t\" file=\"m.py\" line=\"7\"><failure message=\"boom\"><![CDATA[trace]]></failure></testcase>"
      "<testcase name=\"u\"><skipped/></testcase></testsuite></testsuites>\n");
  put(root / "ci_log", 0,
      "FAILED tests/a.py::T::t[1] - AssertionError\n--- FAIL: TestA (0.00s)\n    a_test.go:3: no\nFAIL\tpkg\t0.1s\n"
      "test m::t ... FAILED\n---- m::t stdout ----\nthread 'm::t' panicked at a.rs:1:1:\nboom\n\nfailures:\n"
      "FAIL src/a.test.js\n  \xE2\x97\x8F s \xE2\x80\xBA t\n    expect(1)\n");
  put(root / "lcov", 0, "TN:\nSF:./src/a.c\nDA:1,2\nDA:2,0,abc\nend_of_record\nSF:/abs/b.c\nDA:+3,9\nend_of_record\n");
  put(root / "snapshot_jsonl", 0,
      "{\"seq\":0,\"source\":\"junit\",\"report\":\"r.xml\",\"name\":\"t\",\"status\":\"failed\"}\n");
  put(root / "snapshot_jsonl", 1,
      "{\"c\":\"abc\",\"t\":5,\"files\":[{\"p\":\"a\",\"a\":1,\"d\":null,\"from\":\"b\"}]}\n");
  put(root / "snapshot_jsonl", 2,
      "{\"path\":\"a.go\",\"language\":\"go\",\"source_hash\":\"0\",\"defs\":[[0,1,\"F\"]],\"refs\":[[0,2,true]]}\n");

  {
    // Build snapshots in the fuzzer's form: the sample as one repository
    // graph; two graphs, one with code that slices the fuzzer's file; the
    // first again with its body stored as it is. A seed that no longer
    // decodes means the fuzzer's frame has drifted from the format.
    namespace snapshot = tarv_engine::build::snapshot;
    namespace input = tarv_fuzz::snapshot_input;
    namespace ct = tarv_code_domain::cell_type;
    const FileParse fp = sample();
    tarv_graph::merged::MergedGraph g;
    tarv_graph::types::RepoGraph rg;
    rg.repo = RepoId(1);
    rg.nodes = fp.nodes;
    rg.edges = fp.edges;
    rg.unresolved_calls = tarv_code_domain::SiteList(fp.calls);
    rg.unresolved_refs = fp.unresolved;
    rg.nav.record(NodeId(10), "f", "pkg::f", 2, std::nullopt);
    rg.nav.record(NodeId(11), "g", "pkg::g", 3, NodeId(10));
    rg.nav.record(NodeId(99), "h", "pkg/long/path.go::h", 3, NodeId(10));
    rg.symbols.modules.emplace("pkg", NodeId(10));
    rg.symbols.module_members[NodeId(10)].emplace("g", NodeId(11));
    rg.symbols.type_members[NodeId(11)].emplace("m", NodeId(99));
    rg.symbols.import_bindings[NodeId(10)].emplace("h", NodeId(11));
    rg.symbols.home_modules.emplace(NodeId(11), NodeId(10));
    rg.accessors = fp.accessors;
    g.repos.push_back(std::move(rg));
    g.cross_edges = fp.edges;
    g.pass_undo.emplace_back(NodeId(10), Confidence::Strong);
    const std::map<RepoId, std::string> labels{{RepoId(1), "app"}}, roots{{RepoId(1), "/src/app"}};
    const std::vector<std::string> errors{"a.go: no tree"};

    const input::walk::WalkResult walked = input::code_walk();
    tarv_graph::merged::MergedGraph coded = g;
    tarv_graph::types::RepoGraph& second = coded.repos.emplace_back();
    second.repo = RepoId(2);
    // Its first node's id is made from its kind and qname, and so not stored.
    const NodeId made = NodeId::from_parts("code", RepoId(2), 2, "a::F");
    Node n{made, RepoId(2), Confidence::Strong, {}};
    n.cells.push_back(cells::to_cell(cells::Position{std::string(input::kCodePath), 2, 3}));
    n.cells.push_back(Cell{ct::CODE, CellPayload::slice(PayloadKind::Text, walked.files[0].shared, 24, 25)});
    second.nodes.push_back(n);
    second.nodes.push_back(Node{NodeId(21), RepoId(1), Confidence::Weak, {}});
    second.edges.push_back(Edge{made, NodeId(21), 4, Confidence::Medium, {}});
    second.nav.record(made, "F", "a::F", 2, std::nullopt);

    const snapshot::FileTexts texts(walked);
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / "tarv-fuzz-seed-snapshot";
    auto seed = [&](int k, const tarv_graph::merged::MergedGraph& graph, bool raw) {
      std::filesystem::create_directories(tmp);
      const std::optional<std::string> err =
          snapshot::save(tmp.string(), input::kFingerprint, {&graph, &labels, &roots, &errors});
      std::ifstream in(tmp / snapshot::kSnapshotRel, std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::filesystem::remove_all(tmp);
      std::optional<std::string> made = input::input_of(file);
      if (!err && made && raw) {
        // The body between the lead and the tail, behind its meta length.
        const uint64_t meta = input::get_u64(file, file.size() - 24);
        made = std::string(1, static_cast<char>(input::kRaw | ((*made)[0] & input::kCodeFile))) +
               static_cast<char>(meta & 0xFF) + static_cast<char>(meta >> 8) +
               file.substr(input::kLeadSize, file.size() - input::kLeadSize - 40);
      }
      if (err || !made) return false;
      const bool code = (*made)[0] & input::kCodeFile;
      auto decoded = snapshot::decode(input::file_of(*made), input::kFingerprint, code ? &texts : nullptr);
      const auto* parts = std::get_if<snapshot::Parts>(&decoded);
      if (!parts || !(parts->graph == graph)) return false;
      put(root / "build_snapshot", k, *made);
      return true;
    };
    if (!seed(0, g, false) || !seed(1, coded, false) || !seed(2, g, true) ||
        !seed(3, tarv_graph::merged::MergedGraph{}, false)) {
      std::fprintf(stderr, "a build snapshot seed does not decode through the fuzzer's frame\n");
      return 1;
    }
  }

  {
    // The answers index: each section of a saved service as it stands.
    namespace input = tarv_fuzz::answers_input;
    const input::Frame frame = input::make_frame();
    std::error_code ec;
    if (!frame.repo.empty()) std::filesystem::remove_all(frame.repo, ec);
    if (!frame.ok) {
      std::fprintf(stderr, "the answers index seeds could not be made\n");
      return 1;
    }
    for (size_t i = 0; i < frame.sections.size(); ++i)
      put(root / "answers_index", static_cast<int>(i), input::input_of(frame, static_cast<uint8_t>(i)));
  }

  // One small file per language for the all-languages parser, its first
  // byte the selector of the language.
  {
    const std::pair<std::string_view, std::string_view> files[] = {
        {"go", "package p\n\nimport \"net/http\"\n\nfunc H(w http.ResponseWriter) { http.Get(\"http://x/y\") }\n"},
        {"python", "from flask import Flask\napp = Flask(__name__)\n\n@app.route('/u/<id>')\ndef u(id):\n"
                   "    return requests.get(f'http://x/{id}')\n"},
        {"angular", "@Component({selector: 'a', templateUrl: './a.html'})\nexport class A {\n"
                    "  constructor(private http: HttpClient) {}\n  load() { return this.http.get('/api/a'); }\n}\n"},
        {"typescript", "import { x } from './x';\nexport function f(a: number): number { return x(a); }\n"},
        {"react", "export function App() { return <div onClick={() => fetch('/api/a')}>{x}</div>; }\n"},
        {"vue", "<template><div>{{ a }}</div></template>\n<script>\nexport default { methods: { "
                "load() { return axios.get('/api/a'); } } }\n</script>\n"},
        {"kotlin", "@RestController\n@RequestMapping(\"/api\")\nclass C(private val s: S) {\n"
                   "  @GetMapping(\"/u/{id}\") fun get(@PathVariable id: String) = s.find(id)\n}\n"},
        {"java", "@RestController\npublic class C {\n  @GetMapping(\"/u\")\n  public String g() { return s.f(); }\n}\n"},
        {"scala", "object M { def f(x: Int): Int = g(x)\n  class C extends T { def h = f(1) } }\n"},
        {"clojure", "(ns app.core (:require [clojure.string :as s]))\n(defn f [x] (s/join x))\n"},
        {"csharp", "namespace N { [ApiController] public class C : ControllerBase {\n"
                   "  [HttpGet(\"/u\")] public string G() => S.F(); } }\n"},
        {"php", "<?php\nnamespace A;\nclass C { public function f() { return $this->g(); } }\n"
                "Route::get('/u', [C::class, 'f']);\n"},
        {"ruby", "class UsersController < ApplicationController\n  def show\n    @u = User.find(params[:id])\n"
                 "  end\nend\n"},
        {"rust", "use std::io;\nstruct S;\nimpl S { fn f(&self) -> u8 { g() } }\n"},
        {"c_cpp", "#include \"a.h\"\nstatic int g(void);\nint f(int x) { return g() + x; }\n"},
        {"swift", "import Foundation\nclass C { func f() -> Int { return g() } }\n"},
        {"dart", "import 'package:http/http.dart' as http;\nclass C { Future f() => http.get(Uri.parse('/u')); }\n"},
        {"elixir", "defmodule A.B do\n  def f(x), do: g(x)\n  defp g(x), do: x\nend\n"},
        {"solidity", "pragma solidity ^0.8.0;\ncontract C { function f() public returns (uint) { return g(); } }\n"},
        {"terraform", "resource \"aws_s3_bucket\" \"b\" {\n  bucket = var.name\n}\n"},
        {"proto", "syntax = \"proto3\";\nservice S { rpc Get (Req) returns (Res); }\n"},
    };
    int n = 0;
    for (const auto& [word, text] : files)
      put(root / "all_parse", n++, std::string(1, static_cast<char>(tarv_fuzz::selector_of(word))) + std::string(text));

    // Declarations nested past the shared bound, one file per language that
    // nests them: the parsers record the shallow ones and stop.
    const Nesting nests[] = {
        {"proto", "syntax = \"proto3\";\n", "message M{} {{ int32 f = 1;\n", "", "}\n", ""},
        {"java", "", "class C{} {{ void m() {{}}\n", "", "}\n", ""},
        {"kotlin", "", "class C{} {{ fun m() {{}}\n", "", "}\n", ""},
        {"rust", "", "mod m{} {{ fn f() {{}}\n", "", "}\n", ""},
        {"scala", "", "object O{} {{ def f = 1\n", "", "}\n", ""},
        {"swift", "", "class C{} {{ func f() {{}}\n", "", "}\n", ""},
        {"csharp", "", "namespace N{} {{ class C {{ }}\n", "", "}\n", ""},
        {"c_cpp", "", "namespace n{} {{ struct S{} {{ int x;\n", "", "};}\n", ""},
        {"ruby", "", "module M{}\n", "", "end\n", ""},
        {"elixir", "", "defmodule M{} do\n", "", "end\n", ""},
        {"python", "", "class C{}:\n", "pass\n", "", " "},
        {"avro", "", "{{\"type\":\"record\",\"name\":\"R{}\",\"fields\":[{{\"name\":\"f\",\"type\":", "\"int\"",
         "}]}", ""},
    };
    for (const Nesting& nest : nests)
      put(root / "all_parse", n++, std::string(1, static_cast<char>(tarv_fuzz::selector_of(nest.word))) + nested(nest));
  }

  // The contract YAML reader: an OpenAPI document, and block and flow
  // nesting past its bounds.
  put(root / "contract_yaml", 0,
      "openapi: 3.0.0\ninfo:\n  title: T\n  version: '1'\npaths:\n  /users/{id}:\n    get:\n"
      "      operationId: getUser\n      parameters:\n        - name: id\n          in: path\n"
      "      responses:\n        '200':\n          content:\n            application/json:\n"
      "              schema: {type: object, properties: {name: {type: string}}}\n");
  put(root / "contract_yaml", 1, nested({"", "openapi: 3.0.0\npaths:\n", "k{}:\n", "v: 1\n", "", " "}));
  put(root / "contract_yaml", 2, nested({"", "openapi: 3.0.0\nx: ", "{{k{}: [", "1", "]}}", ""}));

  code_span::CodeSpan s{"src/b.ts", 120, 480, 0xff};
  put(root / "code_span", 0, s.encode(1));
  put(root / "code_span", 1, s.to_json());
  return 0;
}
