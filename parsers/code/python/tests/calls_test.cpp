// Call sites with their qualifiers and callers, and the local and field types
// receiver typing reads.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "parsers/code/python/tests/py_parse.h"

namespace calls_test {

namespace {

using namespace py_test;

std::string call_lines(const Parsed& p) {
  std::string out;
  for (const auto& c : p.fp.calls)
    out +=
        p.qname(c.from) + "@" + std::to_string(c.line) + " " + tarv_parser_testing::qualifier_text(c.qualifier) + "\n";
  return out;
}

TEST(PyCalls, QualifiersAndCallers) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"def f():\n  g()", "app::f@1 Bare(\"g\")\n"},
      {"class A:\n  def m(self):\n    self.n()\n    cls.k()",
       "app::A::m@2 SelfMethod(\"n\")\napp::A::m@3 SelfMethod(\"k\")\n"},
      {"class A(B):\n  def m(self):\n    super().m()\n    super(A, self).m()",
       "app::A::m@2 SuperMethod(\"m\")\napp::A::m@3 SuperMethod(\"m\")\n"},
      {"def f():\n  os.path.join(a)\n  mod.f()",
       "app::f@1 ComplexReceiver { receiver: \"os.path\", name: \"join\" }\n"
       "app::f@2 Attribute { base: \"mod\", name: \"f\" }\n"},
      {"def f():\n  self.client.get(x)\n  Foo().bar()",
       "app::f@1 ComplexReceiver { receiver: \"self.client\", name: \"get\" }\n"
       "app::f@2 ComplexReceiver { receiver: \"Foo()\", name: \"bar\" }\napp::f@2 Bare(\"Foo\")\n"},
      // Arguments, nested defs and lambdas count for the enclosing function;
      // module and class-body code for the module and the class.
      {"def f():\n  g(h())\n  def inner():\n    k()\n  fn = lambda: j()",
       "app::f@1 Bare(\"g\")\napp::f@1 Bare(\"h\")\napp::f@3 Bare(\"k\")\napp::f@4 Bare(\"j\")\n"},
      {"setup()\nclass A:\n  x = make()", "app@0 Bare(\"setup\")\napp::A@2 Bare(\"make\")\n"},
      // Decorators and parameter defaults are not call sites; a callee that is
      // a subscript or a call result has no qualifier.
      {"@cache()\ndef f(x=default()):\n  handlers[0]()\n  g()()", "app::f@3 Bare(\"g\")\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_lines(parse(c.src)), c.want) << c.src;
}

// A call on self of a name the class body gives calls what the name holds,
// as the body stood where it gave it: a class or function of the module
// (also one the body later shadows with a def), a name of a module, or the
// class's own method defined above. A name the class also gives another
// value, sets on self, or declares a method of keeps its call on self.
TEST(PyCalls, CallsOnSelfOfANameTheClassBodyGives) {
  Parsed p = parse(
      "class A:\n"
      "  session_class = Session\n"
      "  loads = json.loads\n"
      "  queues_cls = Queues\n"
      "  def Queues(self):\n"
      "    return self.queues_cls()\n"
      "  def reorder(self):\n"
      "    pass\n"
      "  _reorder = reorder\n"
      "  twice = One\n"
      "  twice = Two\n"
      "  reset = Fresh\n"
      "  run = Runner\n"
      "  def run(self):\n"
      "    pass\n"
      "  def m(self):\n"
      "    self.session_class()\n"
      "    self.loads(x)\n"
      "    self._reorder()\n"
      "    self.twice()\n"
      "    self.reset()\n"
      "    self.run()\n"
      "    self.reset = other\n");
  EXPECT_EQ(call_lines(p),
            "app::A::Queues@5 Bare(\"Queues\")\n"
            "app::A::m@16 Bare(\"Session\")\n"
            "app::A::m@17 Attribute { base: \"json\", name: \"loads\" }\n"
            "app::A::m@18 SelfMethod(\"reorder\")\n"
            "app::A::m@19 SelfMethod(\"twice\")\n"
            "app::A::m@20 SelfMethod(\"reset\")\n"
            "app::A::m@21 SelfMethod(\"run\")\n");
}

std::string types_of(const Parsed& p, const absl::flat_hash_map<tarv_core::NodeId, tarv_code_domain::TextMap>& t) {
  std::map<std::string, std::string> sorted;
  for (const auto& [id, vars] : t)
    for (const auto& [v, type] : vars) sorted[p.qname(id) + "." + std::string(v)] = std::string(type);
  std::string out;
  for (const auto& [k, v] : sorted) out += k + "=" + v + "\n";
  return out;
}

// A constructor's name starts with an upper-case letter, past the
// underscores of a private class (`_Console`).
TEST(PyCalls, LocalAndFieldTypes) {
  Parsed p = parse(
      "from svc import Repo\n"
      "client = ApiClient()\n"
      "class Service:\n"
      "  cache: Optional['Cache'] = None\n"
      "  limit: int\n"
      "  pool = Pool()\n"
      "  def __init__(self, repo: Repo, db: 'models.Db | None'):\n"
      "    self.repo = repo\n"
      "    self.db = db\n"
      "    self.http = http.Client(base)\n"
      "    self.mailer: Mailer = make_mailer()\n"
      "    self.count = 0\n"
      "    self.console = _Console(db)\n"
      "    self.helper = _make()\n"
      "  def run(self, items: List[Item]):\n"
      "    conn = self.conn\n"
      "    x = Parser(src)\n"
      "    y: Writer = get()\n"
      "    z = build()\n"
      "    with Lock() as lk, open(p) as fh:\n"
      "      pass\n"
      "    v = A()\n"
      "    v = B()\n"
      "    w = _Writer()\n");
  EXPECT_EQ(types_of(p, p.fp.nav.field_types),
            "app::Service.cache=Cache\napp::Service.console=_Console\napp::Service.db=Db\napp::Service.http=Client\n"
            "app::Service.limit=int\n"
            "app::Service.mailer=Mailer\napp::Service.pool=Pool\napp::Service.repo=Repo\n");
  // v got two types: the record keeps the empty type for it. z holds what
  // build returns, for the build to read build's annotation.
  EXPECT_EQ(types_of(p, p.fp.nav.local_types),
            "app.client=ApiClient\napp::Service::__init__.db=Db\napp::Service::__init__.repo=Repo\n"
            "app::Service::run.conn=self.conn\napp::Service::run.items=List\napp::Service::run.lk=Lock\n"
            "app::Service::run.v=\napp::Service::run.w=_Writer\napp::Service::run.x=Parser\n"
            "app::Service::run.y=Writer\napp::Service::run.z=build()\n");
}

// A local assigned what a method of the caller's own class returns takes
// the class of that method's annotation, wherever the method is written in
// the class and through `self` or `cls`. A method without an annotation, one
// of another class, a name assigned something else as well and a plain
// function's `self` parameter type nothing.
TEST(PyCalls, LocalsTypedByAnOwnMethodsReturnAnnotation) {
  Parsed p = parse(
      "class Service:\n"
      "  def run(self):\n"
      "    ctx = self.context()\n"
      "    parser = self.make_parser(ctx)\n"
      "    plain = self.untyped()\n"
      "    both = self.context()\n"
      "    both = other()\n"
      "    def inner():\n"
      "      cmd = self.command('x')\n"
      "  @classmethod\n"
      "  def build(cls):\n"
      "    made = cls.context()\n"
      "  def context(self) -> 'Context':\n"
      "    pass\n"
      "  def make_parser(self, ctx) -> parser.OptionParser:\n"
      "    pass\n"
      "  def command(self, name) -> t.Optional['Command']:\n"
      "    pass\n"
      "  def untyped(self):\n"
      "    pass\n"
      "class Other:\n"
      "  def go(self):\n"
      "    ctx = self.make_parser(1)\n"
      "def helper(self):\n"
      "  ctx = self.context()\n");
  EXPECT_EQ(types_of(p, p.fp.nav.local_types),
            "app::Service::build.made=Context\napp::Service::run.cmd=Command\napp::Service::run.ctx=Context\n"
            "app::Service::run.parser=OptionParser\n");
}

// A class named through a name the file imports, made or written in an
// annotation, is recorded as the call (`models.User()`), for the build to
// read through the import; through a name the function binds, or one no
// import binds, by its own name.
TEST(PyCalls, ObjectsMadeThroughAnImportedName) {
  Parsed p = parse(
      "from app import models\n"
      "import app.forms as forms\n"
      "class View:\n"
      "  def run(self, mods, e: Optional['models.Entry'], f: other.Form, g: t.Dict[str, int]):\n"
      "    a = models.User()\n"
      "    b = forms.Form(data)\n"
      "    c = mods.User()\n"
      "    d = other.User()\n"
      "    self.user = models.User()\n");
  EXPECT_EQ(types_of(p, p.fp.nav.local_types),
            "app::View::run.a=models.User()\napp::View::run.b=forms.Form()\napp::View::run.c=User\n"
            "app::View::run.d=User\napp::View::run.e=models.Entry()\napp::View::run.f=Form\napp::View::run.g=Dict\n");
  EXPECT_EQ(types_of(p, p.fp.nav.field_types), "app::View.user=models.User()\n");
}

// A view declared in a function reads the function's names, whatever they
// hold by the time it runs: the names its calls are made on take the
// function's types, unless the view binds them itself.
TEST(PyCalls, NestedViewsSeeTheirFunctionsNames) {
  Parsed p = parse(
      "from flask import Flask\n"
      "def create_app(repo: Repo):\n"
      "  app = Flask(__name__)\n"
      "  svc = OrderService(repo)\n"
      "  made = make()\n"
      "  @app.route('/a')\n"
      "  def a():\n"
      "    svc.place()\n"
      "    made.run()\n"
      "    late.go()\n"
      "    other.x()\n"
      "  @app.route('/b')\n"
      "  def b(svc):\n"
      "    svc.place()\n"
      "    made = 1\n"
      "    made.run()\n"
      "  late = Later()\n"
      "  return app\n");
  EXPECT_EQ(types_of(p, p.fp.nav.local_types),
            "app::create_app.app=Flask\napp::create_app.late=Later\napp::create_app.made=make()\n"
            "app::create_app.repo=Repo\napp::create_app.svc=OrderService\n"
            "app::create_app::a.late=Later\napp::create_app::a.made=make()\napp::create_app::a.svc=OrderService\n");
}

// A call of a classmethod's first parameter makes an instance of its class,
// when the class is declared at module level (its module names it); a plain
// method's parameter of that name and a nested class's classmethod keep the
// call as written.
TEST(PyCalls, AClassmethodsReceiverMakesItsClass) {
  Parsed p = parse(
      "class A:\n"
      "  @classmethod\n"
      "  def make(cls):\n"
      "    obj = cls()\n"
      "    obj.setup()\n"
      "  def plain(cls):\n"
      "    cls()\n"
      "class B:\n"
      "  class C:\n"
      "    @classmethod\n"
      "    def make(klass):\n"
      "      klass()\n");
  EXPECT_EQ(call_lines(p),
            "app::A::make@3 Bare(\"A\")\napp::A::make@4 Attribute { base: \"obj\", name: \"setup\" }\n"
            "app::A::plain@6 Bare(\"cls\")\napp::B::C::make@11 Bare(\"klass\")\n");
  EXPECT_EQ(types_of(p, p.fp.nav.local_types), "app::A::make.obj=A\n");
}

// A field given objects of two classes has no one type, unless a written
// annotation declares it; one class given twice keeps it.
TEST(PyCalls, FieldsGivenTwoClassesAreUntyped) {
  Parsed p = parse(
      "class Plugin:\n"
      "  def __init__(self, on):\n"
      "    if on:\n"
      "      self.h = Stream()\n"
      "      self.d: Base = Stream()\n"
      "      self.s = Stream()\n"
      "    else:\n"
      "      self.h = Null()\n"
      "      self.d = Null()\n"
      "      self.s = Stream()\n"
      "  def close(self):\n"
      "    self.h = Stream()\n");
  EXPECT_EQ(types_of(p, p.fp.nav.field_types), "app::Plugin.d=Base\napp::Plugin.s=Stream\n");
}

// A call of a name the function bound itself makes an instance of whatever
// the name holds: no type is recorded from it. Names bound outside the
// function, or only after the call, still name their class.
TEST(PyCalls, NoTypeFromANameTheFunctionBinds) {
  Parsed p = parse(
      "class S:\n"
      "  def start(self, Factory, Made=None, *Extra, Kind: type = None):\n"
      "    Pool = self.Blocking if x else self.Pool\n"
      "    self.a = Pool(4)\n"
      "    self.b = Factory()\n"
      "    self.c = Made()\n"
      "    self.d = Extra()\n"
      "    self.e = Kind()\n"
      "    for Item, (Other, *Rest) in rows:\n"
      "      self.f = Item()\n"
      "      self.g = Rest()\n"
      "    with opener() as Handle:\n"
      "      self.h = Handle()\n"
      "    class Local:\n"
      "      pass\n"
      "    self.i = Local()\n"
      "    local = Pool()\n"
      "    self.j = Real(1)\n"
      "    self.k = Later()\n"
      "    Later = None\n"
      "  def stop(self):\n"
      "    self.l = Pool()\n");
  EXPECT_EQ(types_of(p, p.fp.nav.field_types), "app::S.j=Real\napp::S.k=Later\napp::S.l=Pool\n");
  EXPECT_EQ(p.local_type(p.node(tarv_code_domain::node_kind::METHOD, "app::S::start")->id, "local"), "<absent>");
}

}  // namespace

}  // namespace calls_test
