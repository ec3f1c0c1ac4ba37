// Classes, their members and fields, dependency injection and TypeORM.
#include "code-domain/src/di_stats.h"
#include "parsers/code/typescript/tests/fixture.h"

namespace class_test {

namespace {

using namespace ts_test;
using tarv_code_domain::NavFact;
namespace di = tarv_code_domain::di_stats;

std::vector<std::string> refs(const Parsed& p, tarv_core::EdgeCategoryId category) {
  std::vector<std::string> out;
  for (const auto& r : p.fp.unresolved)
    if (r.category == category) out.push_back(p.qname(r.from) + " " + qualifier_text(r.qualifier));
  return out;
}

std::string field_type(const Parsed& p, std::string_view cls, std::string_view field) {
  auto it = p.fp.nav.field_types.find(id_of(nk::CLASS, cls));
  if (it == p.fp.nav.field_types.end()) return "<none>";
  auto f = it->second.find(field);
  return f == it->second.end() ? "<none>" : std::string(f->second);
}

uint64_t count(di::DiShape s) { return di::COUNTS[static_cast<size_t>(s)].load(); }

TEST(Classes, NodesHeritageAndMembers) {
  Parsed p = parse(
      "export default class { m() { x(); } }\n"
      "@Dec() export class A extends ns.Base<T> implements I, J<K>, x.Y<Z>, a.b.C {\n"
      "  get v() { return 1 }\n"
      "  set v(x) {}\n"
      "  #run() {}\n"
      "  [Symbol.iterator]() {}\n"
      "  @One()\n  @Two() save() {}\n"
      "  overload(): void;\n"
      "}\n"
      "abstract class B {\n"
      "  abstract first(): void;\n"
      "  second() {}\n"
      "  abstract second(): void;\n"
      "  abstract third(): void;\n"
      "  third() {}\n"
      "}\n"
      "function f() { class Inner { m() {} } }\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::a", "CLASS src::a::A", "METHOD src::a::A::v", "METHOD src::a::A::v",
                           "METHOD src::a::A::#run", "METHOD src::a::A::[Symbol.iterator]", "METHOD src::a::A::save",
                           "CLASS src::a::B", "METHOD src::a::B::first", "METHOD src::a::B::second",
                           "METHOD src::a::B::third", "METHOD src::a::B::third", "FUNCTION src::a::f"}));
  // A base behind one plain qualifier keeps it; a longer path is its last name.
  EXPECT_EQ(refs(p, ec::INHERITS_FROM),
            (std::vector<std::string>{R"(src::a::A Attribute { base: "ns", name: "Base" })"}));
  EXPECT_EQ(refs(p, ec::IMPLEMENTS),
            (std::vector<std::string>{R"(src::a::A Bare("I"))", R"(src::a::A Bare("J"))",
                                      R"(src::a::A Attribute { base: "x", name: "Y" })", R"(src::a::A Bare("C"))"}));
  // The class's cells start at the class; a method's at its first decorator.
  EXPECT_TRUE(cell_text(*p.node(nk::CLASS, "src::a::A"), ct::CODE).starts_with("class A"));
  EXPECT_TRUE(cell_text(*p.node(nk::METHOD, "src::a::A::save"), ct::CODE).starts_with("@One()\n  @Two() save"));
  EXPECT_EQ(cell_text(*p.node(nk::METHOD, "src::a::A::save"), ct::POSITION),
            R"({"file":"src/a.ts","start_line":6,"end_line":7})");
  // Getter and setter share one id, which is an accessor of the parse.
  NodeId v = id_of(nk::METHOD, "src::a::A::v");
  EXPECT_TRUE(p.fp.accessors.contains(v));
  EXPECT_EQ(p.fp.accessors.size(), 1u);
  // Abstract signatures are marked; one after a concrete method makes nothing.
  EXPECT_EQ(p.fp.nav.facts.at(id_of(nk::METHOD, "src::a::B::first")),
            (std::vector<NavFact>{NavFact{NavFact::ClassMethod{}}}));
  EXPECT_FALSE(p.fp.nav.facts.contains(id_of(nk::METHOD, "src::a::B::second")));
  EXPECT_EQ(p.lines("[ts-abstract]"),
            (std::vector<std::string>{"[ts-abstract] classes=1 abstract_methods=2 file=src/a.ts"}));
}

// A base written as a call or another expression names no class.
TEST(Classes, BasesThatAreNoNames) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"class A extends Base {}", R"(src::a::A Bare("Base"))"},
      {"class A extends a.b.Base<T> {}", R"(src::a::A Bare("Base"))"},
      {"class A extends mix(Base) {}", ""},
      {"class A extends ns.mix(Base, Other) {}", ""},
      {"class A extends mix(Base).with(Other) {}", ""},
      {"class A extends (cond ? Base : Other) {}", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = refs(parse(c.src), ec::INHERITS_FROM);
    EXPECT_EQ(got, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want}) << c.src;
  }
}

TEST(Classes, AbstractMethodsWithoutAbstractClassStillReport) {
  Parsed p = parse("class C { abstract m(): void; }\n");
  EXPECT_EQ(p.lines("[ts-abstract]"),
            (std::vector<std::string>{"[ts-abstract] classes=0 abstract_methods=1 file=src/a.ts"}));
}

TEST(ClassFields, FunctionAndStateFields) {
  Parsed p = parse(
      "import { inject as di } from '@angular/core';\n"
      "class C {\n"
      "  onSave = () => { this.load(); };\n"
      "  #handler = function () { go(); };\n"
      "  shadowed = () => 1;\n"
      "  count = signal(0);\n"
      "  name = input.required<string>();\n"
      "  data = this.load();\n"
      "  cast = (make() as Foo);\n"
      "  store = di(Store);\n"
      "  plain = inject(Plain);\n"
      "  wrapped = inject(Foo) as Foo;\n"
      "  'quoted' = () => 1;\n"
      "  literal = 1;\n"
      "  dup = a();\n"
      "  dup = b();\n"
      "  load() { return 1; }\n"
      "  shadowed() {}\n"
      "}\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::a", "CLASS src::a::C", "METHOD src::a::C::onSave", "METHOD src::a::C::#handler",
                           "STATE_VAR src::a::C::count", "STATE_VAR src::a::C::name", "STATE_VAR src::a::C::data",
                           "STATE_VAR src::a::C::cast", "STATE_VAR src::a::C::dup", "METHOD src::a::C::load",
                           "METHOD src::a::C::shadowed"}));
  // A call through this binds to a method, also from an arrow-function field.
  EXPECT_EQ(p.edges(ec::CALLS), (std::vector<std::string>{"CALLS src::a::C::onSave -> src::a::C::load",
                                                          "CALLS src::a::C::data -> src::a::C::load"}));
  EXPECT_EQ(p.lines("[ts-fields]"),
            (std::vector<std::string>{
                "[ts-fields] function fields=2 (arrow=1 function=1) calls=2 shadowed=1 file=src/a.ts"}));
  EXPECT_EQ(p.lines("[ts-state]"),
            (std::vector<std::string>{"[ts-state] call fields=5 (signal=2 other=3) calls=5 file=src/a.ts"}));
}

TEST(ClassFields, DeclaredAndConstructedTypes) {
  Parsed p = parse(
      "class C {\n"
      "  api: ApiClient;\n"
      "  repo: Repository<User>;\n"
      "  maybe: Foo | null;\n"
      "  n: number;\n"
      "  client = new ns.ApiClient(cfg);\n"
      "  typed: Http = new Other();\n"
      "}\n");
  EXPECT_EQ(field_type(p, "src::a::C", "api"), "ApiClient");
  EXPECT_EQ(field_type(p, "src::a::C", "repo"), "Repository");
  EXPECT_EQ(field_type(p, "src::a::C", "maybe"), "Foo");
  EXPECT_EQ(field_type(p, "src::a::C", "n"), "<none>");
  EXPECT_EQ(field_type(p, "src::a::C", "typed"), "Http");
  EXPECT_EQ(field_type(p, "src::a::C", "client"), "<none>");  // kept in the member types, read by the gate
}

TEST(Injection, ConstructorInjectionByDecorators) {
  uint64_t ctor0 = count(di::DiShape::TsCtor), nest0 = count(di::DiShape::TsNestCtor);
  Parsed p = parse(
      "@Injectable()\n"
      "export class S { constructor(private api: ApiClient, @Inject(TOKEN) cfg: Config, n: number, o?: Maybe | null) {} }\n"
      "@Injectable() @Controller('users') class U { constructor(svc: UsersService) {} }\n"
      "class Plain { constructor(private repo: Repository<User>) {} }\n"
      "class Opt { constructor(@Optional() svc?: Service) {} }\n");
  EXPECT_EQ(refs(p, ec::INJECTS),
            (std::vector<std::string>{R"(src::a::S Bare("ApiClient"))", R"(src::a::S Bare("Config"))",
                                      R"(src::a::S Bare("Maybe"))", R"(src::a::U Bare("UsersService"))",
                                      R"(src::a::Opt Bare("Service"))"}));
  EXPECT_EQ(count(di::DiShape::TsCtor) - ctor0, 4u);
  EXPECT_EQ(count(di::DiShape::TsNestCtor) - nest0, 1u);
  EXPECT_EQ(field_type(p, "src::a::S", "api"), "ApiClient");
  EXPECT_EQ(field_type(p, "src::a::S", "cfg"), "Config");
  EXPECT_EQ(field_type(p, "src::a::S", "o"), "Maybe");
  EXPECT_EQ(field_type(p, "src::a::Plain", "repo"), "Repository");
}

TEST(Injection, InjectFieldsNeedTheImport) {
  uint64_t fn0 = count(di::DiShape::TsInjectFn);
  Parsed with = parse(
      "import { inject as di } from 'anything';\n"
      "class C {\n"
      "  http = di(HttpClient);\n"
      "  store = di<Store>(STORE_TOKEN);\n"
      "  typed: Api = di(ApiService);\n"
      "  nothing = di(undefined);\n"
      "  text = di('token');\n"
      "  items = toSignal(this.items);\n"
      "}\n");
  EXPECT_EQ(refs(with, ec::INJECTS),
            (std::vector<std::string>{R"(src::a::C Bare("HttpClient"))", R"(src::a::C Bare("STORE_TOKEN"))",
                                      R"(src::a::C Bare("ApiService"))"}));
  EXPECT_EQ(count(di::DiShape::TsInjectFn) - fn0, 3u);
  EXPECT_EQ(field_type(with, "src::a::C", "http"), "HttpClient");
  EXPECT_EQ(field_type(with, "src::a::C", "store"), "Store");
  EXPECT_EQ(field_type(with, "src::a::C", "typed"), "Api");

  Parsed without = parse("class C { http = inject(HttpClient); }\n");
  EXPECT_TRUE(refs(without, ec::INJECTS).empty());
  EXPECT_EQ(field_type(without, "src::a::C", "http"), "<none>");
}

TEST(TypeOrm, EntitiesAndRepositoryAccess) {
  Parsed p = parse(
      "import { Entity, Column } from 'typeorm';\n"
      "import { InjectRepository } from '@nestjs/typeorm';\n"
      "class Svc {\n"
      "  @InjectRepository(entities.Order) orders: Repository<Order>;\n"
      "  constructor(@InjectRepository(User) a: Repository<User>, @InjectRepository(User) b: Repository<User>,\n"
      "              @InjectRepository(User) m: MongoRepository<User>, @InjectRepository('User') s: X) {}\n"
      "  run() { getRepository(Invoice).find(); manager.find(Order); mongoManager.find(Order); repo.find(Order); }\n"
      "}\n"
      "@Entity('users') export class User {}\n"
      "@Entity({ schema: 'x' }) class Order {}\n"
      "@Entity() class Doc { @ObjectIdColumn() id: ObjectId; }\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::a", "CLASS src::a::Svc", "DATA_ENTITY data_entity:sql:Order",
                           "METHOD src::a::Svc::constructor", "DATA_ENTITY data_entity:sql:User",
                           "METHOD src::a::Svc::run", "DATA_ENTITY data_entity:sql:Invoice", "CLASS src::a::User",
                           "CLASS src::a::Order", "CLASS src::a::Doc"}));
  EXPECT_EQ(p.edges(ec::ACCESSES_DATA),
            (std::vector<std::string>{"ACCESSES_DATA src::a::Svc -> data_entity:sql:Order",
                                      "ACCESSES_DATA src::a::Svc::constructor -> data_entity:sql:User",
                                      "ACCESSES_DATA src::a::Svc::run -> data_entity:sql:Order",
                                      "ACCESSES_DATA src::a::Svc::run -> data_entity:sql:Invoice"}));
  // The entity declared after its access gets the table cell appended and
  // is recorded again under its class.
  const auto* user = p.node(nk::DATA_ENTITY, "data_entity:sql:User");
  EXPECT_EQ(cell_text(*user, ct::CODE), R"({"orm":"typeorm","table":"users"})");
  EXPECT_EQ(p.fp.nav.parents.at(user->id), id_of(nk::CLASS, "src::a::User"));
  EXPECT_EQ(p.node(nk::DATA_ENTITY, "data_entity:sql:Order")->cells.size(), 0u);
  EXPECT_EQ(p.lines("[orm-typeorm]"),
            (std::vector<std::string>{"[orm-typeorm] entities=2 table_cells=1 repo_calls=5 file=src/a.ts"}));
}

TEST(TypeOrm, NeedsTheTypeOrmImport) {
  Parsed nest = parse(
      "import { TypeOrmModule } from '@nestjs/typeorm';\n"
      "@Entity('users') class User {}\n"
      "class S { constructor(@InjectRepository(User) r: Repository<User>) {} }\n");
  // The access still names the entity, but no class declares it here.
  EXPECT_FALSE(nest.fp.nav.parents.contains(id_of(nk::DATA_ENTITY, "data_entity:sql:User")));
  EXPECT_EQ(nest.edges(ec::DEFINES).size(), 3u);
  EXPECT_EQ(nest.edges(ec::ACCESSES_DATA).size(), 1u);
  Parsed none = parse("import 'typeorms';\n@Entity('users') class User { m() { getRepository(User); } }\n");
  EXPECT_TRUE(none.edges(ec::ACCESSES_DATA).empty());
  EXPECT_TRUE(none.lines("[orm-typeorm]").empty());
  Parsed sub = parse("import { x } from 'typeorm/browser';\n@Entity() class User {}\n");
  EXPECT_TRUE(sub.has_node(nk::DATA_ENTITY, "data_entity:sql:User"));
}

}  // namespace

}  // namespace class_test
