// Local variable types of function and method bodies.
#include <gtest/gtest.h>

#include "parsers/code/rust/tests/rust_fixture.h"

namespace rust_test {
namespace locals_test {

TEST(RustLocals, ParametersAndBindings) {
  Parsed p = parse(R"(impl Store { fn f(&self, repo: &Repo, n: u32, cfg: Arc<Config>, (a, b): (A, B), client: Client) {
  let c = Client::new();
  let c2 = Arc::new(Client::new());
  let m = HashMap::new();
  let s = Self::default();
  let t = String::from("x");
  let pt = Point { x: 1, y: 2 };
  let col = Color::Red;
  let sh = Shape::Circle(1.0);
  let db = self.db.clone();
  let db2 = &self.db;
  let early = later;
  let later = Client::new();
  let b2 = c;
  let v: Vec<Item> = load();
  let mut conn = pool.get()?;
  if let Some(user) = find() {}
  for (i, item) in v.iter().enumerate() {}
  match r { Ok(val) => 1, Err(e) => 2 }
  let add = |x| x + 1;
  let Foo { fa, fb: fc } = foo;
  let client = Other::new();
  fn nested(inner: Inner) {}
} }
)");
  auto f = p.id(nk::METHOD, "src::lib::Store::f");
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"self", "<absent>"}, {"repo", "Repo"},    {"n", ""},       {"cfg", "Config"},   {"a", ""},
      {"b", ""},            {"c", "Client"},     {"c2", "Client"}, {"m", ""},          {"s", "Store"},
      {"t", "String"},      {"pt", "Point"},     {"col", "Color"}, {"sh", "Shape"},    {"db", "self.db"},
      {"db2", "self.db"},   {"early", ""},       {"later", "Client"}, {"b2", "Client"}, {"v", ""},
      {"conn", ""},         {"user", ""},        {"i", ""},        {"item", ""},       {"val", ""},
      {"e", ""},            {"x", ""},           {"fa", ""},       {"fc", ""},         {"fb", "<absent>"},
      {"Foo", "<absent>"},  {"Some", "<absent>"}, {"Ok", "<absent>"}, {"client", ""},  {"inner", "<absent>"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.local_type(f, c.name), c.type) << c.name;
}

TEST(RustLocals, PathsToANamesakeOrTheStandardLibraryAreUntyped) {
  Parsed p = parse(R"(impl Builder { fn f(&self, a: conn::Builder, b: Builder, c: &conn::Config) {
  let d = conn::Builder::new();
  let e = Builder::<u8>::new();
  let g: conn::Builder = make();
  let h = Self::new();
  let i = conn::Builder { x: 1 };
  let j = Arc::new(conn::Builder::new());
}
fn g(&self, cmd: &mut std::process::Command) { let k = std::fs::DirBuilder::new(); let l = Command::new(); } }
)");
  auto f = p.id(nk::METHOD, "src::lib::Builder::f");
  for (auto [name, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"a", ""}, {"b", "Builder"}, {"c", "Config"}, {"d", ""}, {"e", "Builder"}, {"g", ""}, {"h", "Builder"},
           {"i", ""}, {"j", ""}})
    EXPECT_EQ(p.local_type(f, name), type) << name;
  // Nor is a path ending in another type the file declares, unless it may
  // lead back here (`self::`, the module's own name).
  Parsed o = parse("struct Client;\nstruct Config;\n"
                   "fn h(a: conn::Client, b: self::Client, c: Config, l: &lib::Client) { let d = conn::Client::new();\n"
                   "let e: conn::Config = make(); let k = Client::new(); }\n");
  auto h = o.id(nk::FUNCTION, "src::lib::h");
  for (auto [name, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"a", ""}, {"b", "Client"}, {"c", "Config"}, {"l", "Client"}, {"d", ""}, {"e", ""}, {"k", "Client"}})
    EXPECT_EQ(o.local_type(h, name), type) << name;
  // The standard library's types are never the repository's.
  auto g = p.id(nk::METHOD, "src::lib::Builder::g");
  for (auto [name, type] :
       std::initializer_list<std::pair<const char*, const char*>>{{"cmd", ""}, {"k", ""}, {"l", "Command"}})
    EXPECT_EQ(p.local_type(g, name), type) << name;
}

TEST(RustLocals, TypeParametersTypeNothing) {
  // A type parameter of the method or of its impl block stands for any type:
  // `f: F` is not a type named F, whatever impl block is written `for F`.
  Parsed p = parse(R"(impl<T: Read, const N: usize> Store<T> {
fn f<'a, F: Parser>(&self, f: F, t: &T, c: Client, b: Box<F>) {
  let d = F::default();
  let e: T = make();
  let g = |x: F, y: Client| 0;
} }
fn free<G>(g: G, c: Client) { let h = G::new(); }
)");
  auto f = p.id(nk::METHOD, "src::lib::Store::f");
  for (auto [name, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"f", ""}, {"t", ""}, {"c", "Client"}, {"b", ""}, {"d", ""}, {"e", ""}, {"x", ""}, {"y", "Client"}})
    EXPECT_EQ(p.local_type(f, name), type) << name;
  auto free = p.id(nk::FUNCTION, "src::lib::free");
  for (auto [name, type] :
       std::initializer_list<std::pair<const char*, const char*>>{{"g", ""}, {"c", "Client"}, {"h", ""}})
    EXPECT_EQ(p.local_type(free, name), type) << name;
}

}  // namespace locals_test
}  // namespace rust_test
