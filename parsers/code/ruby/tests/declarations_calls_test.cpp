// The entry, declarations and requires; call sites and instance-variable
// types.
#include "parsers/code/ruby/src/parse.h"
#include "parsers/code/ruby/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_ruby::testing {
namespace declarations_calls_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_rb{parse_file, "app::models::foo", "app/models/foo.rb"};

const std::string kM = "app::models::foo";

TEST(RubyEntry, EmptyFileHasOnlyItsModule) {
  auto r = parse_rb("");
  ASSERT_EQ(r.nodes(), Lines{"MODULE app::models::foo"});
  EXPECT_EQ(cell_text(r.fp.nodes[0], ct::CODE), "");
  EXPECT_TRUE(r.fp.edges.empty());
  EXPECT_EQ(r.fp.nav.node_names.at(id_of(nk::MODULE, kM)), "foo");
  EXPECT_EQ(r.err, "");
}

TEST(RubyEntry, Declarations) {
  struct Case {
    std::string src;
    Lines nodes, edges;
    Lines docs = {};  // "qname: doc" of every node with a DOC cell
  } cases[] = {
      {"class Foo; end", {"MODULE " + kM, "CLASS " + kM + "::Foo"}, {"DEFINES " + kM + " -> " + kM + "::Foo"}},
      {"module A; class B; def run; end; end; end",
       {"MODULE " + kM, "PACKAGE " + kM + "::A", "CLASS " + kM + "::A::B", "METHOD " + kM + "::A::B::run"},
       {"CONTAINS " + kM + " -> " + kM + "::A", "DEFINES " + kM + "::A -> " + kM + "::A::B",
        "DEFINES " + kM + "::A::B -> " + kM + "::A::B::run"}},
      {"def setup; end\nclass K\n  def self.build; end\n  class << self\n    def hidden; end\n  end\n"
       "  if x\n    def nope; end\n  end\nend\nmodule M; def helper; end; end",
       {"MODULE " + kM, "FUNCTION " + kM + "::setup", "CLASS " + kM + "::K", "METHOD " + kM + "::K::build",
        "PACKAGE " + kM + "::M", "METHOD " + kM + "::M::helper"},
       {"DEFINES " + kM + " -> " + kM + "::setup", "DEFINES " + kM + " -> " + kM + "::K",
        "DEFINES " + kM + "::K -> " + kM + "::K::build", "CONTAINS " + kM + " -> " + kM + "::M",
        "DEFINES " + kM + "::M -> " + kM + "::M::helper"}},
      // A `def` handed to a call as its argument still defines the method.
      {"module U\n  module_function def server; end\nend\nclass P\n  private def secret = 1\n"
       "  private_class_method def self.make; end\n  x(y(def no; end))\nend",
       {"MODULE " + kM, "PACKAGE " + kM + "::U", "METHOD " + kM + "::U::server", "CLASS " + kM + "::P",
        "METHOD " + kM + "::P::secret", "METHOD " + kM + "::P::make"},
       {"CONTAINS " + kM + " -> " + kM + "::U", "DEFINES " + kM + "::U -> " + kM + "::U::server",
        "DEFINES " + kM + " -> " + kM + "::P", "DEFINES " + kM + "::P -> " + kM + "::P::secret",
        "DEFINES " + kM + "::P -> " + kM + "::P::make"}},
      // The comment above the call documents the `def` it is handed, as it
      // documents a plain `def`; a later `def` among the arguments takes only
      // the comment right before it, and a class comment stays the class's.
      {"class P\n  # Hidden.\n  private def a; end\n  # Guarded.\n  protected def b; end\n"
       "  # Built.\n  private_class_method def self.c; end\n  # Cached.\n  memoize def d; end\n"
       "  # Plain.\n  def e; end\n  # Reader.\n  attr_reader :f\n"
       "  private def g; end,\n    # H doc.\n    def h; end, def i; end\nend\n"
       "module U\n  # Shared.\n  module_function def j; end\nend\n"
       "# The Q class.\nclass Q\n  private def k; end\nend\n",
       {"MODULE " + kM, "CLASS " + kM + "::P", "METHOD " + kM + "::P::a", "METHOD " + kM + "::P::b",
        "METHOD " + kM + "::P::c", "METHOD " + kM + "::P::d", "METHOD " + kM + "::P::e", "METHOD " + kM + "::P::g",
        "METHOD " + kM + "::P::h", "METHOD " + kM + "::P::i", "PACKAGE " + kM + "::U", "METHOD " + kM + "::U::j",
        "CLASS " + kM + "::Q", "METHOD " + kM + "::Q::k"},
       {"DEFINES " + kM + " -> " + kM + "::P",         "DEFINES " + kM + "::P -> " + kM + "::P::a",
        "DEFINES " + kM + "::P -> " + kM + "::P::b",   "DEFINES " + kM + "::P -> " + kM + "::P::c",
        "DEFINES " + kM + "::P -> " + kM + "::P::d",   "DEFINES " + kM + "::P -> " + kM + "::P::e",
        "DEFINES " + kM + "::P -> " + kM + "::P::g",   "DEFINES " + kM + "::P -> " + kM + "::P::h",
        "DEFINES " + kM + "::P -> " + kM + "::P::i",   "CONTAINS " + kM + " -> " + kM + "::U",
        "DEFINES " + kM + "::U -> " + kM + "::U::j",   "DEFINES " + kM + " -> " + kM + "::Q",
        "DEFINES " + kM + "::Q -> " + kM + "::Q::k"},
       {kM + "::P::a: Hidden.", kM + "::P::b: Guarded.", kM + "::P::c: Built.", kM + "::P::d: Cached.",
        kM + "::P::e: Plain.", kM + "::P::h: H doc.", kM + "::U::j: Shared.", kM + "::Q: The Q class."}},
  };
  for (const auto& c : cases) {
    auto r = parse_rb(c.src);
    EXPECT_EQ(r.nodes(), c.nodes) << c.src;
    EXPECT_EQ(r.edges(), c.edges) << c.src;
    Lines docs;
    for (const auto& n : r.fp.nodes)
      if (std::string doc = cell_text(n, ct::DOC); doc != "<none>")
        docs.push_back(std::string(r.fp.nav.node_qnames.at(n.id)) + ": " + doc);
    EXPECT_EQ(docs, c.docs) << c.src;
  }
}

TEST(RubyEntry, ScopedClassNameCellsAndRequires) {
  auto r = parse_rb(
      "require 'json'\nrequire 'mail/parser.rb', '.rb'\n# The API user.\nclass A::B\n"
      "  require_relative \"../lib/x\", 'y'\nend\n");
  NodeId ab = id_of(nk::CLASS, kM + "::A::B");
  EXPECT_EQ(r.fp.nav.node_names.at(ab), "A::B");
  EXPECT_EQ(r.cell(r.node(nk::CLASS, kM + "::A::B"), ct::DOC), "The API user.");
  EXPECT_EQ(r.cell(r.node(nk::CLASS, kM + "::A::B"), ct::POSITION),
            R"({"file":"app/models/foo.rb","start_line":3,"end_line":5})");
  Lines imports;
  for (const auto& i : r.fp.imports)
    imports.push_back(i.from_module + " " +
                      std::get<tarv_code_domain::ImportTarget::Module>(i.target.v).path + "@" + std::to_string(i.line));
  // A relative require is taken from the requiring file's directory.
  // A written ".rb" names the same file as a plain require without it.
  EXPECT_EQ(imports, (Lines{kM + " json@0", kM + " mail/parser@1", kM + " .rb@1", kM + " app/lib/x@4",
                            kM + " app/models/y@4"}));
  EXPECT_EQ(r.sites_from(ab), Lines{"Bare(\"require_relative\")@4"});
}

// A superclass and the modules a class or module includes or prepends are
// referred to by the constant as written, from the class or module itself.
TEST(RubyEntry, HeritageReferences) {
  struct Case {
    std::string src;
    Lines refs;
  } cases[] = {
      {"class A < Base; end", {"Bare(\"Base\")@0"}},
      {"class A < ::Rack::Request\nend", {"Bare(\"::Rack::Request\")@0"}},
      {"class A\n  include Comparable, Api::Helpers\n  prepend Logging\nend",
       {"Bare(\"Comparable\")@1", "Bare(\"Api::Helpers\")@1", "Bare(\"Logging\")@2"}},
      {"module M\n  include N\nend", {"Bare(\"N\")@1"}},
      // A value is no constant; a receiver, a method body or the top level
      // includes into no class or module of the file.
      {"class A < Struct.new(:a); end\nclass B < self; end", {}},
      {"class A\n  Other.include Mod\n  def x\n    include Mod\n  end\nend\ninclude Top", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rb(c.src).refs(ec::INHERITS_FROM), c.refs) << c.src;
  auto r = parse_rb("module M\n  class A < B\n    include C\n  end\nend");
  ASSERT_EQ(r.fp.unresolved.size(), 2u);
  for (const auto& ref : r.fp.unresolved) {
    EXPECT_EQ(ref.from, id_of(nk::CLASS, kM + "::M::A"));
    EXPECT_EQ(ref.from_module, id_of(nk::MODULE, kM));
  }
}

TEST(RubyEntry, RelativeRequiresFoldTheirPath) {
  struct Case {
    std::string spec, path;
  } cases[] = {
      {"utils", "app/models/utils"},         {"./a/../b.rb", "app/models/b"},
      {"../../top", "top"},                  {"../../../above", "../../../above"},
      {"sub/", "app/models/sub"},            {"x.rbx", "app/models/x.rbx"},
  };
  for (const auto& c : cases) {
    auto r = parse_rb("require_relative '" + c.spec + "'\n");
    ASSERT_EQ(r.fp.imports.size(), 1u) << c.spec;
    EXPECT_EQ(std::get<tarv_code_domain::ImportTarget::Module>(r.fp.imports[0].target.v).path, c.path) << c.spec;
  }
}

TEST(RubyCalls, Qualifiers) {
  struct Case {
    std::string body;
    Lines sites;  // later statements first
  } cases[] = {
      {"User.find(1)", {"Attribute { base: \"User\", name: \"find\" }@2"}},
      {"user.save; self.save; save(); save",
       {"Bare(\"save\")@2", "SelfMethod(\"save\")@2", "Attribute { base: \"user\", name: \"save\" }@2"}},
      {"@client.fetch(1)", {"ComplexReceiver { receiver: \"@client\", name: \"fetch\" }@2"}},
      {"Api::Client.new.fetch", {}},
      {"Client.new", {"Attribute { base: \"Client\", name: \"new\" }@2"}},
      {"items.each do |i|\n      log(i)\n    end",
       {"Attribute { base: \"items\", name: \"each\" }@2", "Bare(\"log\")@3"}},
      {"\"x\".upcase; [1].map(&:y)", {}},
      // An assignment to an attribute calls its writer; `+=` reads it first.
      {"self.name = n; a, self.b = 1, 2; self.c += 1; user.email = e",
       {"Attribute { base: \"user\", name: \"email=\" }@2", "SelfMethod(\"c\")@2", "SelfMethod(\"b=\")@2",
        "SelfMethod(\"name=\")@2"}},
  };
  for (const auto& c : cases) {
    auto r = parse_rb("class K\n  def run\n    " + c.body + "\n  end\nend\n");
    EXPECT_EQ(r.sites_from(id_of(nk::METHOD, kM + "::K::run")), c.sites) << c.body;
  }
}

TEST(RubyCalls, InstanceVariableReceiversOnlyInInstanceMethods) {
  auto r = parse_rb("class K\n  has_many :posts\n  @x.y\n  def self.s; @client.fetch; end\nend\n");
  EXPECT_EQ(r.sites_from(id_of(nk::CLASS, kM + "::K")), Lines{"Bare(\"has_many\")@1"});
  EXPECT_TRUE(r.sites_from(id_of(nk::METHOD, kM + "::K::s")).empty());
}

TEST(RubyCalls, InstanceVariableTypes) {
  auto r = parse_rb(R"(class K
  def initialize(api = ApiClient.new, store: Store::Disk.new)
    @api = api
    @store = store
    @cache ||= Cache.new
    @count += 1
    @x = A.new
    @y = A.new
    @free = Struct.new(:a)
    @h = self.class::Handler.new
  end
  def other
    @x = B.new
    @y = A.new
    @local = nope
  end
  def self.build
    @single = Single.new
  end
end
module M
  def mod; @m = Mod.new; end
end
)");
  NodeId k = id_of(nk::CLASS, kM + "::K");
  struct Want {
    const char *var, *type;
  } wants[] = {{"@api", "ApiClient"}, {"@store", "Store::Disk"}, {"@cache", "Cache"}, {"@count", ""}, {"@x", ""},
               {"@y", "A"},           {"@free", "Struct"}, {"@h", "Handler"}, {"@local", ""}, {"@single", ""}};
  for (const auto& w : wants) EXPECT_EQ(r.field_type(k, w.var), w.type) << w.var;
  EXPECT_EQ(r.field_type(id_of(nk::PACKAGE, kM + "::M"), "@m"), "");
}

TEST(RubyEntry, DeepNestingDoesNotExhaustTheStack) {
  // Nested declarations repeat their enclosing text in every CODE cell, so
  // their depth stays moderate; expressions go 20,000 deep.
  std::string src;
  for (int i = 0; i < 2000; ++i) src += "module M\n";
  src += "def f; g(h(1)); end\n";
  for (int i = 0; i < 2000; ++i) src += "end\n";
  src += "def k\n  x = ";
  for (int i = 0; i < 20000; ++i) src += "[g(";
  for (int i = 0; i < 20000; ++i) src += ")]";
  src += "\nend\n";
  for (std::string_view path : {"config/routes.rb", "app.rb"}) {
    auto r = parse_rb(src, parse_rb.qname, path);
    EXPECT_EQ(r.count(nk::PACKAGE, kM + "::M"), 1u);
    EXPECT_EQ(r.sites_from(id_of(nk::FUNCTION, kM + "::k")).size(), 20000u);
  }
}

}  // namespace declarations_calls_test
}  // namespace tarv_parser_ruby::testing
