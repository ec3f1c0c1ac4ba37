// What the language builds bind, end to end from real parser output: service
// monorepos that repeat a class name, and the Python calls and routes a user
// expects to find.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "code-domain/src/edge_category.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::build::lang_build {
namespace binding_test {

using tarv_code_domain::FileParse;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::Contains;
namespace ec = tarv_code_domain::edge_category;

using Files = std::vector<std::pair<std::string, std::string>>;

// Every group of the files built; edges rendered "CATEGORY from -> to" by qname.
std::set<std::string> build_edges(const Files& files, const std::vector<std::string>& project_dirs = {},
                                  const std::vector<std::string>& package_names = {}) {
  Groups groups;
  for (const auto& [path, src] : files) {
    const std::string lang(extract::detect_language(path).value_or("java"));
    auto r = extract::parse_one(src, path, lang);
    if (auto* err = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << path << ": " << *err;
      continue;
    }
    // The TypeScript front ends build as one group; Kotlin joins Java there.
    const std::string group(extract::build_group(lang) == "typescript" ? "typescript" : lang);
    groups[group].push_back(std::get<FileParse>(std::move(r)));
  }
  BuildContext ctx{tarv_core::RepoId(1), "r"};
  ctx.project_dirs = project_dirs;
  ctx.package_names = package_names;
  tarv_testing::StderrCapture quiet;
  auto result = build_language_graphs(std::move(groups), ctx);
  if (!result.ok()) ADD_FAILURE() << result.error().message;
  const LanguageGraphs built = result.ok() ? std::move(result).value() : LanguageGraphs{};
  EXPECT_TRUE(built.errors.empty());
  std::set<std::string> out;
  for (const auto& g : built.graphs) {
    auto q = [&](tarv_core::NodeId id) {
      auto it = g.nav.node_qnames.find(id);
      return it == g.nav.node_qnames.end() ? std::string("?") : std::string(it.text());
    };
    for (const auto& e : g.edges) {
      std::string cat = e.category == ec::CALLS        ? "CALLS"
                        : e.category == ec::INJECTS    ? "INJECTS"
                        : e.category == ec::IMPLEMENTS ? "IMPLEMENTS"
                        : e.category == ec::HANDLED_BY ? "HANDLED_BY"
                        : e.category == ec::IMPORTS    ? "IMPORTS"
                        : e.category == ec::INHERITS_FROM ? "INHERITS_FROM"
                                                       : "";
      if (!cat.empty()) out.insert(cat + " " + q(e.from) + " -> " + q(e.to));
    }
  }
  return out;
}

// One Spring service under `root`: a controller in `pkg`.web calling the
// `OrderService` of `pkg`, which implements `Billing` of the same package.
Files service(const std::string& root, const std::string& pkg) {
  std::string dir = root + "/src/main/java/";
  for (char c : pkg) dir += c == '.' ? '/' : c;
  return {
      {dir + "/OrderService.java", "package " + pkg +
                                       ";\n@Service\npublic class OrderService implements Billing {\n"
                                       "  public void place() {}\n}\n"},
      {dir + "/Billing.java", "package " + pkg + ";\npublic interface Billing {\n  void place();\n}\n"},
      {dir + "/web/OrderController.java",
       "package " + pkg + ".web;\nimport " + pkg +
           ".OrderService;\n@RestController\npublic class OrderController {\n"
           "  private final OrderService orders;\n"
           "  public OrderController(OrderService orders) { this.orders = orders; }\n"
           "  public void checkout() { orders.place(); }\n}\n"},
  };
}

std::vector<std::string> service_edges(const std::string& root, const std::string& pkg) {
  std::string q = root + "::src::main::java::";
  for (char c : pkg) q += c == '.' ? std::string("::") : std::string(1, c);
  return {
      "CALLS " + q + "::web::OrderController::checkout -> " + q + "::OrderService::place",
      "INJECTS " + q + "::web::OrderController -> " + q + "::OrderService",
      "IMPLEMENTS " + q + "::OrderService -> " + q + "::Billing",
      "IMPORTS " + q + "::web::OrderController -> " + q + "::OrderService",
  };
}

// Two services that both declare OrderService: each binds its own, whether
// they share the package or not, and neither loses its edges to the other.
TEST(Binding, RepeatedClassNamesBindTheNearest) {
  struct Row {
    const char* name;
    std::string pkg_a, pkg_b;
  };
  const Row rows[] = {{"same package", "com.shop", "com.shop"}, {"other packages", "com.a", "com.b"}};
  for (const auto& row : rows) {
    Files files = service("svc-a", row.pkg_a);
    for (auto& f : service("svc-b", row.pkg_b)) files.push_back(std::move(f));
    auto edges = build_edges(files, {"svc-a", "svc-b"});
    std::vector<std::string> want = service_edges("svc-a", row.pkg_a);
    for (auto& w : service_edges("svc-b", row.pkg_b)) want.push_back(std::move(w));
    EXPECT_THAT(edges, IsSupersetOf(want)) << row.name;
  }
}

// A PHP `use` names its namespace: of the classes bearing the name it binds
// the one that namespace declares, wherever its file lies (the namespace's
// prefix outside the path, `App\` in app/), and never a namesake another
// namespace declares nor the namespace itself.
TEST(Binding, NamespacedUsesBindOnlyInTheirNamespace) {
  const Files files = {
      {"Routing/ControllerDispatcher.php",
       "<?php\nnamespace Illuminate\\Routing;\n\nclass ControllerDispatcher\n{\n    public function dispatch() {}\n}\n"},
      {"Routing/Contracts/ControllerDispatcher.php",
       "<?php\nnamespace Illuminate\\Routing\\Contracts;\n\ninterface ControllerDispatcher\n{\n"
       "    public function dispatch();\n}\n"},
      {"Routing/Route.php",
       "<?php\nnamespace Illuminate\\Routing;\n\nuse Illuminate\\Routing\\Contracts\\ControllerDispatcher as Contract;\n\n"
       "class Route\n{\n    public function run(Contract $dispatcher)\n    {\n        return $dispatcher->dispatch();\n"
       "    }\n}\n"},
      {"app/Models/Order.php", "<?php\nnamespace App\\Models;\n\nclass Order\n{\n    public static function findOrFail($id) {}\n}\n"},
      {"app/Http/Resources/Order.php",
       "<?php\nnamespace App\\Http\\Resources;\n\nclass Order\n{\n    public static function findOrFail($id) {}\n}\n"},
      {"app/Http/Resources/OrderResource.php",
       "<?php\nnamespace App\\Http\\Resources;\n\nuse App\\Models\\Order;\n\nclass OrderResource\n{\n"
       "    public function show($id)\n    {\n        return Order::findOrFail($id);\n    }\n}\n"},
      {"Profiler/Profiler.php", "<?php\nnamespace App\\Profiler;\n\nclass Profiler\n{\n    public function enable() {}\n}\n"},
      {"KernelEvents.php", "<?php\nnamespace App;\n\nfinal class KernelEvents\n{\n}\n"},
      {"EventListener/ProfilerListener.php",
       "<?php\nnamespace App\\EventListener;\n\nuse App\\KernelEvents;\nuse App\\Profiler\\Profiler;\n\n"
       "class ProfilerListener\n{\n    public function __construct(Profiler $profiler)\n    {\n"
       "        $profiler->enable();\n    }\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "IMPORTS Routing::Route -> Routing::Contracts::ControllerDispatcher",
                         "IMPORTS app::Http::Resources::OrderResource -> app::Models::Order",
                         "CALLS app::Http::Resources::OrderResource::show -> app::Models::Order::findOrFail",
                         "IMPORTS EventListener::ProfilerListener -> Profiler::Profiler",
                         "INJECTS EventListener::ProfilerListener -> Profiler::Profiler",
                     }));
  for (const char* wrong : {"IMPORTS Routing::Route -> Routing::ControllerDispatcher",
                            "CALLS Routing::Route::run -> Routing::ControllerDispatcher::dispatch",
                            "IMPORTS app::Http::Resources::OrderResource -> app::Http::Resources::Order",
                            "INJECTS EventListener::ProfilerListener -> App::Profiler"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// `self::m()` and `static::m()` name the method of the class the call is
// written in, as `$this->m()` does; a name the class does not declare (an
// inherited or trait method) stays unbound, and `parent::` is never the class.
TEST(Binding, PhpSelfAndStaticCallsBindTheirOwnClass) {
  const Files files = {
      {"Support/Arr.php",
       "<?php\nnamespace App\\Support;\n\nclass Arr\n{\n    public static function exists($a, $k) { return true; }\n"
       "    public static function get($a, $k)\n    {\n        if (static::exists($a, $k)) {}\n"
       "        return self::wrap($a) + static::missing() + parent::get($a, $k);\n    }\n"
       "    public static function wrap($a) { return [$a]; }\n}\n"},
      {"Support/Str.php",
       "<?php\nnamespace App\\Support;\n\nclass Str\n{\n    public static function exists() {}\n    public static function get() {}\n"
       "    public static function missing() {}\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS Support::Arr::get -> Support::Arr::exists",
                         "CALLS Support::Arr::get -> Support::Arr::wrap",
                     }));
  for (const char* wrong : {"CALLS Support::Arr::get -> Support::Str::exists",
                            "CALLS Support::Arr::get -> Support::Str::missing",
                            "CALLS Support::Arr::get -> Support::Arr::get",
                            "CALLS Support::Arr::get -> Support::Str::get"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A class named without a `use` is the one of the caller's own namespace,
// written statically, as a parameter's type or constructed; a `use` of a
// class the repository does not hold, a qualified name (`new \Client()`
// included, whose call keeps only the last segment) or a namesake in another
// namespace binds none of it. The global namespace is a namespace too.
TEST(Binding, PhpClassesOfTheOwnNamespace) {
  const Files files = {
      {"src/Support/Str.php",
       "<?php\nnamespace App\\Support;\n\nclass Str\n{\n    public static function upper($s) {}\n}\n"},
      {"src/Support/Client.php",
       "<?php\nnamespace App\\Support;\n\nclass Client\n{\n    public function fetch() {}\n}\n"},
      {"src/Support/Stringable.php",
       "<?php\nnamespace App\\Support;\n\nclass Stringable\n{\n"
       "    public function upper(Client $c)\n    {\n        $c->fetch();\n        $n = new Client();\n"
       "        $n->fetch();\n        return Str::upper($this);\n    }\n\n"
       "    public function fmt()\n    {\n        $f = new \\Client();\n        return $f->fetch();\n    }\n}\n"},
      {"src/Other/Str.php",
       "<?php\nnamespace App\\Other;\n\nclass Str\n{\n    public static function upper($s) {}\n}\n"},
      {"src/Other/Client.php",
       "<?php\nnamespace App\\Other;\n\nclass Client\n{\n    public function fetch() {}\n}\n"},
      {"src/Other/Shout.php",
       "<?php\nnamespace App\\Other;\n\nuse Vendor\\Lib\\Client;\n\nclass Shout\n{\n"
       "    public function go(Client $c)\n    {\n        $c->fetch();\n        return Sub\\Str::upper(1);\n    }\n}\n"},
      {"lib/Legacy.php", "<?php\n\nclass Legacy\n{\n    public static function boot() {}\n}\n"},
      {"lib/Runner.php", "<?php\n\nclass Runner\n{\n    public function run()\n    {\n        Legacy::boot();\n"
       "        Str::upper(1);\n    }\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS src::Support::Stringable::upper -> src::Support::Str::upper",
                         "CALLS src::Support::Stringable::upper -> src::Support::Client::fetch",
                         "CALLS lib::Runner::run -> lib::Legacy::boot",
                     }));
  for (const char* wrong : {"CALLS src::Support::Stringable::upper -> src::Other::Str::upper",
                            "CALLS src::Support::Stringable::upper -> src::Other::Client::fetch",
                            "CALLS src::Support::Stringable::fmt -> src::Support::Client::fetch",
                            "CALLS src::Other::Shout::go -> src::Other::Client::fetch",
                            "CALLS src::Other::Shout::go -> src::Other::Str::upper",
                            "CALLS lib::Runner::run -> src::Support::Str::upper",
                            "CALLS lib::Runner::run -> src::Other::Str::upper"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A `use` of a class whose file lies at its namespace's path binds that
// file: the class it names is the one the file declares, written statically,
// as a parameter's type (nullable or in full too), constructed or as a
// route's controller, under its own name or an alias; a namesake of another
// namespace, written qualified or not, binds none of it, nor does a class
// whose file lies at the path but declares another namespace.
TEST(Binding, PhpImportedClassesBindThroughTheirFile) {
  const Files files = {
      {"App/Support/Str.php",
       "<?php\nnamespace App\\Support;\n\nclass Str\n{\n    public static function upper($s) {}\n}\n"},
      {"App/Support/Client.php",
       "<?php\nnamespace App\\Support;\n\nclass Client\n{\n    public function fetch() {}\n}\n"},
      {"App/Other/Str.php", "<?php\nnamespace App\\Other;\n\nclass Str\n{\n    public static function upper($s) {}\n}\n"},
      {"App/Other/Client.php",
       "<?php\nnamespace App\\Other;\n\nclass Client\n{\n    public function fetch() {}\n}\n"},
      {"App/Http/Page.php",
       "<?php\nnamespace App\\Http;\n\nuse App\\Support\\Str;\nuse App\\Support\\Client as Api;\n"
       "\nclass Page\n{\n"
       "    public function show(?Api $c)\n    {\n        $c->fetch();\n"
       "        $n = new Api();\n        $n->fetch();\n        return Str::upper(1);\n    }\n\n"
       "    public function other(\\App\\Other\\Str $s)\n    {\n        return $s->upper(1);\n    }\n\n"
       "    public function again(\\App\\Support\\Str $s)\n    {\n        return $s->upper(1);\n    }\n}\n"},
      {"App/Legacy/Box.php",
       "<?php\nnamespace Vendor\\Boxes;\n\nclass Box\n{\n    public static function open() {}\n}\n"},
      {"App/Http/Shelf.php",
       "<?php\nnamespace App\\Http;\n\nuse App\\Legacy\\Box;\n\nclass Shelf\n{\n"
       "    public function take()\n    {\n        return Box::open();\n    }\n}\n"},
      {"routes/web.php",
       "<?php\n\nuse App\\Support\\Client as Api;\nuse App\\Other\\Client;\n\n"
       "Route::get('/a', [Api::class, 'fetch']);\nRoute::get('/b', [Client::class, 'fetch']);\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "IMPORTS App::Http::Page -> App::Support::Str",
                         "CALLS App::Http::Page::show -> App::Support::Str::upper",
                         "CALLS App::Http::Page::show -> App::Support::Client::fetch",
                         "CALLS App::Http::Page::again -> App::Support::Str::upper",
                         "HANDLED_BY GET /a -> App::Support::Client::fetch",
                         "HANDLED_BY GET /b -> App::Other::Client::fetch",
                     }));
  for (const char* wrong : {"CALLS App::Http::Page::show -> App::Other::Str::upper",
                            "CALLS App::Http::Page::show -> App::Other::Client::fetch",
                            "CALLS App::Http::Page::other -> App::Support::Str::upper",
                            "CALLS App::Http::Shelf::take -> App::Legacy::Box::open"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A `use` that aliases a class named like the file's own (`use
// App\Support\Str as Strings;` in a Str of another namespace) imports it and
// binds its calls; where the repository lacks the class it names, the file's
// own namesake is never taken for it.
TEST(Binding, PhpAliasedUsesOfTheOwnClassName) {
  const Files files = {
      {"App/Support/Str.php",
       "<?php\nnamespace App\\Support;\n\nclass Str\n{\n    public static function upper($s) {}\n}\n"},
      {"App/Text/Str.php",
       "<?php\nnamespace App\\Text;\n\nuse App\\Support\\Str as Strings;\n\nclass Str extends Strings\n{\n"
       "    public static function shout($s)\n    {\n        return Strings::upper($s);\n    }\n}\n"},
      {"App/Http/Kernel.php",
       "<?php\nnamespace App\\Http;\n\nuse Vendor\\Foundation\\Kernel as HttpKernel;\nuse ArrayObject as Base;\n\n"
       "class Kernel extends HttpKernel\n{\n    public function boot()\n    {\n        HttpKernel::start();\n"
       "        Base::start();\n    }\n\n    public static function start() {}\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "IMPORTS App::Text::Str -> App::Support::Str",
                         "CALLS App::Text::Str::shout -> App::Support::Str::upper",
                     }));
  for (const char* wrong : {"IMPORTS App::Http::Kernel -> App::Http::Kernel",
                            "CALLS App::Http::Kernel::boot -> App::Http::Kernel::start"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A namespace segment spelled like a class (`\App\Uuid\Rfc4122\UuidV6` beside
// the class Uuid, `\Carbon\CarbonInterface` beside Carbon) names no class of
// that name written qualified: the calls on the class still bind, through a
// `use` or the own namespace, while the class itself written qualified
// elsewhere keeps them unbound.
TEST(Binding, PhpNamespaceSegmentsSpelledLikeTheClass) {
  const Files files = {
      {"App/Uuid/Uuid.php",
       "<?php\nnamespace App\\Uuid;\n\nclass Uuid\n{\n    public static function fromBytes($b) {}\n}\n"},
      {"App/Uuid/Nonstandard/UuidV6.php",
       "<?php\nnamespace App\\Uuid\\Nonstandard;\n\nuse App\\Uuid\\Uuid;\n\nclass UuidV6\n{\n"
       "    public static function fromUuidV1($u): \\App\\Uuid\\Rfc4122\\UuidV6\n    {\n"
       "        return Uuid::fromBytes($u);\n    }\n\n"
       "    public static function other(\\Vendor\\Uuid $u)\n    {\n        return $u->fromBytes(1);\n    }\n}\n"},
      {"App/Carbon/Carbon.php",
       "<?php\nnamespace Carbon;\n\nclass Carbon\n{\n    public static function parse($s) {}\n}\n"},
      {"App/Carbon/Factory.php",
       "<?php\nnamespace Carbon;\n\nclass Factory\n{\n"
       "    public function make(\\Carbon\\CarbonInterface $d)\n    {\n        return Carbon::parse($d);\n    }\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS App::Uuid::Nonstandard::UuidV6::fromUuidV1 -> App::Uuid::Uuid::fromBytes",
                         "CALLS App::Carbon::Factory::make -> App::Carbon::Carbon::parse",
                     }));
  EXPECT_THAT(edges, Not(Contains(std::string("CALLS App::Uuid::Nonstandard::UuidV6::other -> App::Uuid::Uuid::fromBytes"))));
}

// A file of several braced namespaces (an IDE helper's stubs): each class
// belongs to the namespace around it, not to the file's first, so a class
// named plainly binds in its own namespace and in no other.
TEST(Binding, PhpClassesOfALaterBracedNamespace) {
  const Files files = {
      {"_ide_helper.php",
       "<?php\nnamespace Illuminate\\Support {\n    class Arr\n    {\n        public static function get($a) {}\n"
       "    }\n}\n\nnamespace App\\Jobs {\n    class Mailer\n    {\n        public static function queue($m) {}\n"
       "    }\n}\n"},
      {"app/Http/Report.php",
       "<?php\nnamespace Illuminate\\Support;\n\nclass Report\n{\n    public function run()\n    {\n"
       "        Arr::get(1);\n        return Mailer::queue(1);\n    }\n}\n"},
      {"app/Jobs/Send.php",
       "<?php\nnamespace App\\Jobs;\n\nclass Send\n{\n    public function handle()\n    {\n"
       "        return \\App\\Jobs\\Mailer::queue(2) ?? Mailer::queue(2);\n    }\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS app::Http::Report::run -> Illuminate::Support::Arr::get",
                         "CALLS app::Jobs::Send::handle -> App::Jobs::Mailer::queue",
                     }));
  EXPECT_THAT(edges, Not(Contains(std::string("CALLS app::Http::Report::run -> App::Jobs::Mailer::queue"))));
}

// `use RuntimeException as Base;` names the class of the global namespace: of
// several namesakes the nearest one in a namespace is not it, so neither the
// import nor a call binds there, while a class of the global namespace is
// still found.
TEST(Binding, PhpGlobalUsesBindNoNamespacedNamesake) {
  const Files files = {
      {"Carbon/Exceptions/RuntimeException.php",
       "<?php\nnamespace Carbon\\Exceptions;\n\nclass RuntimeException\n{\n    public static function boom() {}\n}\n"},
      {"Routing/Exception/RuntimeException.php",
       "<?php\nnamespace Routing\\Exception;\n\nclass RuntimeException\n{\n    public static function boom() {}\n}\n"},
      {"Carbon/Exceptions/ImmutableException.php",
       "<?php\nnamespace Carbon\\Exceptions;\n\nuse RuntimeException as BaseRuntimeException;\nuse Legacy;\n\nclass ImmutableException\n{\n"
       "    public function check()\n    {\n        Legacy::boot();\n        return BaseRuntimeException::boom();\n"
       "    }\n}\n"},
      {"Carbon/Exceptions/Legacy.php", "<?php\n\nclass Legacy\n{\n    public static function boot() {}\n}\n"},
      {"Other/Legacy.php", "<?php\nnamespace Other;\n\nclass Legacy\n{\n    public static function boot() {}\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains(std::string("CALLS Carbon::Exceptions::ImmutableException::check -> "
                                           "Carbon::Exceptions::Legacy::boot")));
  for (const char* wrong : {"IMPORTS Carbon::Exceptions::ImmutableException -> Carbon::Exceptions::RuntimeException",
                            "CALLS Carbon::Exceptions::ImmutableException::check -> "
                            "Carbon::Exceptions::RuntimeException::boom",
                            "CALLS Carbon::Exceptions::ImmutableException::check -> Other::Legacy::boot"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// Even a sole namesake in a namespace is not what a one-segment `use` names:
// `use PDO;` is the global class, not the namespace Illuminate\Database\PDO,
// and `use DateTime;` not Nette\Utils\DateTime, nor is `use function chr;` a
// file chr.php; `use Nette;` still names the namespace Nette itself.
TEST(Binding, PhpGlobalUsesBindNoSoleNamespacedNamesake) {
  const Files files = {
      {"Database/PDO/Connection.php", "<?php\nnamespace Database\\PDO;\n\nclass Connection {}\n"},
      {"Utils/DateTime.php",
       "<?php\nnamespace Nette\\Utils;\n\nclass DateTime\n{\n    public static function createFromFormat() {}\n}\n"},
      {"Nette/Loader.php", "<?php\nnamespace Nette;\n\nclass Loader {}\n"},
      {"Lang/chr.php", "<?php\n\nreturn ['months' => []];\n"},
      {"Cron/Expression.php",
       "<?php\nnamespace Cron;\n\nuse PDO;\nuse DateTime;\nuse Nette;\nuse function chr;\n\nclass Expression\n{\n"
       "    public function due()\n    {\n        return DateTime::createFromFormat('U', '0');\n    }\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains(std::string("IMPORTS Cron::Expression -> Nette")));
  for (const char* wrong : {"IMPORTS Cron::Expression -> Database::PDO", "IMPORTS Cron::Expression -> Nette::Utils::DateTime",
                            "IMPORTS Cron::Expression -> Lang::chr",
                            "CALLS Cron::Expression::due -> Nette::Utils::DateTime::createFromFormat"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A one-segment `use` names a file of that name at the repository's top only
// when the file's code sits in the global namespace; a qualified `use` still
// reaches a class whose file lies there.
TEST(Binding, PhpGlobalUsesBindTopFileOnlyInTheGlobalNamespace) {
  struct Case {
    const char* top_file;
    const char* use;
    bool bound;
  };
  const Case cases[] = {
      {"<?php\n\nclass InvalidArgumentException extends \\Exception {}\n", "InvalidArgumentException", true},
      {"<?php\nnamespace GuzzleHttp\\Exception;\n\nclass InvalidArgumentException extends \\InvalidArgumentException {}\n",
       "InvalidArgumentException", false},
      {"<?php\nnamespace GuzzleHttp\\Exception;\n\nclass InvalidArgumentException extends \\InvalidArgumentException {}\n",
       "GuzzleHttp\\Exception\\InvalidArgumentException", true},
  };
  for (const Case& c : cases) {
    const Files files = {
        {"InvalidArgumentException.php", c.top_file},
        {"src/Client.php", std::string("<?php\nnamespace App;\n\nuse ") + c.use +
                               ";\n\nclass Client\n{\n    public function send()\n    {\n"
                               "        throw new InvalidArgumentException('bad');\n    }\n}\n"},
    };
    const auto edges = build_edges(files);
    EXPECT_EQ(edges.count("IMPORTS src::Client -> InvalidArgumentException"), c.bound ? 1u : 0u) << c.use << "\n" << c.top_file;
  }
}

// `use A\B\C;` names C of the namespace A\B wherever its file lies, or the
// namespace A\B\C: a namesake class or namespace that another namespace
// declares is not it, nor are its methods what calls through the alias reach.
TEST(Binding, PhpQualifiedUsesBindOnlyTheirNamespace) {
  const Files files = {
      {"CommonMark/Document.php",
       "<?php\nnamespace League\\CommonMark;\n\nclass Document\n{\n    public static function make() {}\n}\n"},
      {"CommonMark/Embed/Bridge/Adapter.php", "<?php\nnamespace League\\CommonMark\\Embed\\Bridge;\n\nclass Adapter {}\n"},
      {"Collections/Arr.php",
       "<?php\nnamespace Illuminate\\Support;\n\nclass Arr\n{\n    public static function wrap() {}\n}\n"},
      {"Monolog/Handler.php",
       "<?php\nnamespace Monolog;\n\nuse Elastica\\Document;\nuse Symfony\\Translation\\Bridge;\nuse Illuminate\\Support\\Arr;\n\n"
       "class Handler\n{\n    public function send()\n    {\n        Arr::wrap(1);\n        return Document::make();\n    }\n}\n"},
  };
  const auto edges = build_edges(files);
  for (const char* right : {"IMPORTS Monolog::Handler -> Collections::Arr",
                            "CALLS Monolog::Handler::send -> Collections::Arr::wrap"})
    EXPECT_THAT(edges, Contains(std::string(right)));
  for (const char* wrong : {"IMPORTS Monolog::Handler -> CommonMark::Document",
                            "IMPORTS Monolog::Handler -> League::CommonMark::Embed::Bridge",
                            "CALLS Monolog::Handler::send -> CommonMark::Document::make"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A constructor that takes a `Closure` injects no namespace that ends in that
// name, while a class it takes is still injected.
TEST(Binding, PhpInjectsNoNamespace) {
  const Files files = {
      {"Opis/Closure/Box.php", "<?php\nnamespace Opis\\Closure;\n\nclass Box {}\n"},
      {"App/Mailer.php", "<?php\nnamespace App;\n\nclass Mailer {}\n"},
      {"App/ClosureCommand.php",
       "<?php\nnamespace App;\n\nuse Closure;\n\nclass ClosureCommand\n{\n"
       "    public function __construct(Closure $callback, Mailer $mailer) {}\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains(std::string("INJECTS App::ClosureCommand -> App::Mailer")));
  EXPECT_THAT(edges, Not(Contains(std::string("INJECTS App::ClosureCommand -> Opis::Closure"))));
}

// A static call on a class written qualified names it as PHP does: in full
// from a leading `\`, through the namespace a `use` imports (`P\Create` for
// `use App\Promise as P;`), else under the caller's namespace; it binds the
// one class of that name whose file declares the namespace so spelled,
// wherever the file lies, and never a namesake of another namespace.
TEST(Binding, PhpQualifiedStaticCallsBindTheClassTheySpell) {
  const Files files = {
      {"src/Http/Client.php", "<?php\nnamespace App\\Http;\n\nclass Client\n{\n    public static function make() {}\n}\n"},
      {"src/Promise/Create.php",
       "<?php\nnamespace App\\Promise;\n\nclass Create\n{\n    public static function promiseFor($v) {}\n}\n"},
      {"src/Other/Create.php",
       "<?php\nnamespace App\\Other;\n\nclass Create\n{\n    public static function promiseFor($v) {}\n}\n"},
      {"src/Service/Curl/Util.php",
       "<?php\nnamespace App\\Service\\Curl;\n\nclass Util\n{\n    public static function execute() {}\n}\n"},
      {"src/Misc/Util.php", "<?php\nnamespace App\\Misc;\n\nclass Util\n{\n    public static function execute() {}\n}\n"},
      {"src/Service/Runner.php",
       "<?php\nnamespace App\\Service;\n\nuse App\\Promise as P;\n\nclass Runner\n{\n    public function run()\n    {\n"
       "        \\App\\Http\\Client::make();\n        P\\Create::promiseFor(1);\n        Curl\\Util::execute();\n"
       "    }\n\n    public function stray()\n    {\n        \\App\\Nowhere\\Client::make();\n"
       "        Misc\\Util::execute();\n        \\App\\Other\\Create::promiseFor(1);\n    }\n}\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS src::Service::Runner::run -> src::Http::Client::make",
                         "CALLS src::Service::Runner::run -> src::Promise::Create::promiseFor",
                         "CALLS src::Service::Runner::run -> src::Service::Curl::Util::execute",
                         "CALLS src::Service::Runner::stray -> src::Other::Create::promiseFor",
                     }));
  for (const char* wrong : {"CALLS src::Service::Runner::run -> src::Other::Create::promiseFor",
                            "CALLS src::Service::Runner::run -> src::Misc::Util::execute",
                            "CALLS src::Service::Runner::stray -> src::Http::Client::make",
                            "CALLS src::Service::Runner::stray -> src::Misc::Util::execute",
                            "CALLS src::Service::Runner::stray -> src::Promise::Create::promiseFor"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Ruby constant receiver (`Utils.escape(x)`) is looked up as Ruby does,
// from the innermost enclosing class or module outwards: the first scope
// that has the constant decides, in any file that opens it, and a constant
// found there without the method binds to none further out. The call
// reaches a class's `def self.m`, never its instance method, and a module's
// method unless that is the caller itself.
TEST(Binding, RubyConstantReceiversBindThroughTheLexicalScope) {
  const Files files = {
      {"lib/shop/utils.rb", "module Shop\n  module Utils\n    def self.escape(s)\n      s\n    end\n  end\nend\n"},
      {"lib/shop/utils/more.rb", "module Shop\n  module Utils\n    def self.unescape(s)\n      s\n    end\n  end\nend\n"},
      {"lib/shop/options.rb", "module Shop\n  class Options\n    def self.from(x)\n    end\n  end\nend\n"},
      {"lib/other/utils.rb", "module Other\n  module Utils\n    def self.escape(s)\n    end\n  end\nend\n"},
      {"lib/shop/scope.rb", "module Shop\n  class Scope\n    def new(h)\n    end\n\n    def self.build\n    end\n  end\n\n"
       "  module Tracker\n    class << self\n      def all(k)\n      end\n    end\n\n"
       "    def all\n      Tracker.all(self)\n    end\n  end\nend\n"},
      {"lib/shop/adapter/patron.rb",
       "module Shop\n  module Adapter\n    class Patron\n      class Options\n      end\n\n"
       "      def configure(x)\n        Utils.escape(x)\n        Utils.unescape(x)\n        Options.from(x)\n"
       "        Other.nothing(x)\n        Scope.new(x)\n        Scope.build\n        Tracker.all(x)\n"
       "      end\n    end\n  end\nend\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS lib::shop::adapter::patron::Shop::Adapter::Patron::configure -> "
                         "lib::shop::utils::Shop::Utils::escape",
                         "CALLS lib::shop::adapter::patron::Shop::Adapter::Patron::configure -> "
                         "lib::shop::utils::more::Shop::Utils::unescape",
                         "CALLS lib::shop::adapter::patron::Shop::Adapter::Patron::configure -> "
                         "lib::shop::scope::Shop::Scope::build",
                         // The module's method from another caller, asked before its own call.
                         "CALLS lib::shop::adapter::patron::Shop::Adapter::Patron::configure -> "
                         "lib::shop::scope::Shop::Tracker::all",
                     }));
  for (const char* wrong : {"CALLS lib::shop::adapter::patron::Shop::Adapter::Patron::configure -> "
                            "lib::other::utils::Other::Utils::escape",
                            "CALLS lib::shop::adapter::patron::Shop::Adapter::Patron::configure -> "
                            "lib::shop::options::Shop::Options::from",
                            "CALLS lib::shop::adapter::patron::Shop::Adapter::Patron::configure -> "
                            "lib::shop::scope::Shop::Scope::new",
                            "CALLS lib::shop::scope::Shop::Tracker::all -> lib::shop::scope::Shop::Tracker::all"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A call on self, `self.m` or a plain `m(...)`, in a method of a class or
// module reaches the method its class or module declares, in the file that
// makes the call or in any other file that opens the same constant; a
// namesake under another constant, an opening's method of the other kind
// (an instance method for a `def self.` caller) and a name two openings
// declare are not taken.
TEST(Binding, RubySelfCallsReachEveryOpeningOfTheirClassOrModule) {
  const Files files = {
      {"lib/shop/cart.rb",
       "module Shop\n  class Cart\n    def total\n      sum(1)\n      self.tax\n      twice(1)\n    end\n\n"
       "    def self.build\n      fresh(1)\n    end\n  end\nend\n"},
      {"lib/shop/cart/pricing.rb",
       "module Shop\n  class Cart\n    def sum(x)\n    end\n\n    def tax\n    end\n\n    def fresh(x)\n    end\n\n"
       "    def twice(x)\n    end\n  end\nend\n"},
      {"lib/shop/cart/again.rb", "module Shop\n  class Cart\n    def twice(x)\n    end\n  end\nend\n"},
      {"lib/other/cart.rb", "module Other\n  class Cart\n    def tax\n    end\n  end\nend\n"},
      {"lib/shop/helpers.rb",
       "module Shop\n  module Helpers\n    def host\n      self.port\n      self.scheme\n    end\n\n"
       "    def port\n    end\n  end\nend\n"},
      {"lib/shop/helpers/scheme.rb", "module Shop\n  module Helpers\n    def scheme\n    end\n  end\nend\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS lib::shop::cart::Shop::Cart::total -> lib::shop::cart::pricing::Shop::Cart::sum",
                         "CALLS lib::shop::cart::Shop::Cart::total -> lib::shop::cart::pricing::Shop::Cart::tax",
                         "CALLS lib::shop::helpers::Shop::Helpers::host -> lib::shop::helpers::Shop::Helpers::port",
                         "CALLS lib::shop::helpers::Shop::Helpers::host -> "
                         "lib::shop::helpers::scheme::Shop::Helpers::scheme",
                     }));
  for (const char* wrong : {"CALLS lib::shop::cart::Shop::Cart::total -> lib::other::cart::Other::Cart::tax",
                            "CALLS lib::shop::cart::Shop::Cart::build -> lib::shop::cart::pricing::Shop::Cart::fresh",
                            "CALLS lib::shop::cart::Shop::Cart::total -> lib::shop::cart::pricing::Shop::Cart::twice",
                            "CALLS lib::shop::cart::Shop::Cart::total -> lib::shop::cart::again::Shop::Cart::twice"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Ruby local assigned a new object, `c = Client.new` (or a parameter
// defaulting to one), types the calls made on it; a local assigned anything
// else as well is not typed. An object of a path, `Shop::Client.new`, types
// it only where the path names the classes of its last name, never as
// `::Remote::Client.new` names a namesake's.
TEST(Binding, RubyLocalsAndInstanceVariablesTypedByTheObjectTheyAreAssigned) {
  const Files files = {
      {"lib/shop/client.rb", "module Shop\n  class Client\n    def fetch(x)\n    end\n  end\nend\n"},
      {"lib/shop/job.rb",
       "module Shop\n  class Job\n    def run\n      c = Client.new\n      c.fetch(1)\n    end\n\n"
       "    def rerun\n      d = Client.new\n      d = other(1)\n      d.fetch(2)\n    end\n\n"
       "    def self.build(opts = Client.new)\n      opts.fetch(3)\n    end\n\n"
       "    def remote\n      r = ::Remote::Client.new\n      r.fetch(4)\n    end\n\n"
       "    def scoped\n      s = Shop::Client.new\n      s.fetch(5)\n    end\n\n"
       "    def initialize\n      @far = ::Remote::Client.new\n      @near = Shop::Client.new\n    end\n\n"
       "    def far\n      @far.fetch(6)\n    end\n\n    def near\n      @near.fetch(7)\n    end\n  end\nend\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS lib::shop::job::Shop::Job::run -> lib::shop::client::Shop::Client::fetch",
                         "CALLS lib::shop::job::Shop::Job::build -> lib::shop::client::Shop::Client::fetch",
                         "CALLS lib::shop::job::Shop::Job::scoped -> lib::shop::client::Shop::Client::fetch",
                         "CALLS lib::shop::job::Shop::Job::near -> lib::shop::client::Shop::Client::fetch",
                     }));
  for (const char* wrong : {"CALLS lib::shop::job::Shop::Job::rerun -> lib::shop::client::Shop::Client::fetch",
                            "CALLS lib::shop::job::Shop::Job::remote -> lib::shop::client::Shop::Client::fetch",
                            "CALLS lib::shop::job::Shop::Job::far -> lib::shop::client::Shop::Client::fetch"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Ruby object typed by its class's name reaches the method that any file
// opening that class declares (`Journey::Router` is opened again for its
// nested `Utils`); with a namesake under another constant it is not bound.
TEST(Binding, RubyTypedReceiversReachEveryOpeningOfTheirClass) {
  const Files files = {
      {"lib/journey/router.rb", "module Journey\n  class Router\n    def serve(req)\n    end\n  end\nend\n"},
      {"lib/journey/router/utils.rb",
       "module Journey\n  class Router\n    class Utils\n    end\n  end\nend\n"},
      {"lib/shop/pool.rb", "module Shop\n  class Pool\n    def drain\n    end\n  end\nend\n"},
      {"lib/shop/pool/size.rb", "module Shop\n  class Pool\n    def size\n    end\n  end\nend\n"},
      {"lib/other/pool.rb", "module Other\n  class Pool\n    def drain\n    end\n  end\nend\n"},
      {"lib/route_set.rb",
       "class RouteSet\n  def initialize\n    @router = Journey::Router.new\n    @pool = Pool.new\n  end\n\n"
       "  def call(req)\n    @router.serve(req)\n    @pool.drain\n  end\n\n"
       "  def again(req)\n    r = Journey::Router.new\n    r.serve(req)\n  end\nend\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS lib::route_set::RouteSet::call -> lib::journey::router::Journey::Router::serve",
                         "CALLS lib::route_set::RouteSet::again -> lib::journey::router::Journey::Router::serve",
                     }));
  EXPECT_THAT(edges, Not(Contains(::testing::HasSubstr("Pool::drain"))));
}

// A Ruby class named bare inside a class that nests one of that name is the
// nested class, as Ruby looks constants up lexically, ahead of a top-level
// namesake.
TEST(Binding, RubyConstantsNamedInsideTheClassThatNestsThem) {
  const Files files = {
      {"lib/checker.rb", "class Checker\n  class Core\n    def start\n    end\n  end\n\n"
                         "  def initialize\n    @core = Core.new\n  end\n\n  def run\n    @core.start\n  end\n\n"
                         "  def again\n    c = Core.new\n    c.start\n  end\nend\n"},
      {"lib/core.rb", "class Core\n  def start\n  end\nend\n"},
  };
  const auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS lib::checker::Checker::run -> lib::checker::Checker::Core::start",
                         "CALLS lib::checker::Checker::again -> lib::checker::Checker::Core::start",
                     }));
  for (const char* wrong :
       {"CALLS lib::checker::Checker::run -> lib::core::Core::start", "CALLS lib::checker::Checker::again -> lib::core::Core::start"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A route's handler names its controller: of the actions bearing the name
// it binds the one of the only controller the name ends (a Rails handler
// gives its modules, `postmark/inbound_emails#create`, but not those its
// scope adds); with two such controllers, or none declaring the action, it
// is left to the name alone.
TEST(Binding, RouteHandlersBindTheNamedController) {
  const Files files = {
      {"config/routes.rb",
       "Rails.application.routes.draw do\n  scope '/hooks', module: 'mail/ingresses' do\n"
       "    post '/postmark' => 'postmark/inbound_emails#create'\n    post '/relay' => 'relay/inbound_emails#create'\n"
       "    post '/any' => 'inbound_emails#create'\n  end\n  get 'users', to: 'users#index'\nend\n"},
      {"app/controllers/mail/ingresses/postmark/inbound_emails_controller.rb",
       "module Mail\n  module Ingresses\n    module Postmark\n      class InboundEmailsController\n"
       "        def create\n        end\n      end\n    end\n  end\nend\n"},
      {"app/controllers/mail/ingresses/relay/inbound_emails_controller.rb",
       "module Mail\n  module Ingresses\n    module Relay\n      class InboundEmailsController\n"
       "        def create\n        end\n      end\n    end\n  end\nend\n"},
      {"app/controllers/users_controller.rb", "class UsersController\n  def index\n  end\nend\n"},
      {"app/controllers/posts_controller.rb", "class PostsController\n  def index\n  end\nend\n"},
      {"routes/web.php",
       "<?php\n\nRoute::get('/orders', [OrderController::class, 'index']);\n"},
      {"app/Http/Controllers/OrderController.php",
       "<?php\nnamespace App\\Http\\Controllers;\n\nclass OrderController\n{\n    public function index() {}\n}\n"},
      {"app/Http/Controllers/CartController.php",
       "<?php\nnamespace App\\Http\\Controllers;\n\nclass CartController\n{\n    public function index() {}\n}\n"},
  };
  const auto edges = build_edges(files);
  const std::string pm = "app::controllers::mail::ingresses::postmark::inbound_emails_controller::";
  const std::string rl = "app::controllers::mail::ingresses::relay::inbound_emails_controller::";
  EXPECT_THAT(edges, IsSupersetOf(std::vector<std::string>{
                         "HANDLED_BY POST /hooks/postmark -> " + pm + "Mail::Ingresses::Postmark::InboundEmailsController::create",
                         "HANDLED_BY POST /hooks/relay -> " + rl + "Mail::Ingresses::Relay::InboundEmailsController::create",
                         "HANDLED_BY GET /users -> app::controllers::users_controller::UsersController::index",
                         "HANDLED_BY GET /orders -> app::Http::Controllers::OrderController::index",
                     }));
  for (const auto& e : edges) EXPECT_FALSE(e.starts_with("HANDLED_BY POST /hooks/any ")) << e;
}

// A Python user base class and its subclass; the calls a test of `greet`
// makes, and the views of an application factory.
TEST(Binding, PythonCallsThroughInheritanceAndConstructors) {
  const Files files = {
      {"app/models.py",
       "class User:\n"
       "    def greet(self):\n        return 'hi'\n"
       "class Admin(User):\n"
       "    def hello(self):\n        return self.greet()\n"
       "    def greet(self):\n        return super().greet()\n"
       "class Guest(User):\n"
       "    def wave(self):\n        return self.greet()\n"},
      {"tests/test_models.py",
       "from app.models import User, Admin, Guest\n"
       "def test_greet():\n    assert User().greet() == 'hi'\n"
       "def test_param(user: User):\n    user.greet()\n"
       "def test_guest(guest: Guest):\n    guest.greet()\n"
       "def test_guest_made():\n    Guest().greet()\n"},
      {"app/__init__.py",
       "from flask import Flask\n"
       "def create_app():\n"
       "    app = Flask(__name__)\n"
       "    @app.route('/hello')\n"
       "    def hello():\n        return 'hello'\n"
       "    return app\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS app::models::Admin::greet -> app::models::User::greet",
                         "CALLS app::models::Guest::wave -> app::models::User::greet",
                         "CALLS tests::test_models::test_greet -> app::models::User::greet",
                         "CALLS tests::test_models::test_param -> app::models::User::greet",
                         "CALLS tests::test_models::test_guest -> app::models::User::greet",
                         "CALLS tests::test_models::test_guest_made -> app::models::User::greet",
                         "HANDLED_BY GET /hello -> app::__init__::create_app::hello",
                     }));
  // `self.greet()` in Admin is Admin's own greet, not the inherited one.
  EXPECT_THAT(edges, Contains("CALLS app::models::Admin::hello -> app::models::Admin::greet"));
  EXPECT_THAT(edges, Not(Contains("CALLS app::models::Admin::hello -> app::models::User::greet")));
}

// An import in a function body binds its name in that function alone: two
// functions importing different classes under one alias each call their
// own, and no function's import changes what the module's names bind for
// the others. A route handler declared inside the function sees it too.
TEST(Binding, PythonImportsInAFunctionBindThereAlone) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/models.py",
       "class Client:\n    def ping(self):\n        pass\n"
       "class Runner:\n    pass\n"
       "def helper():\n    pass\n"},
      // A namesake beside it: only the import names the one `Svc.build` means.
      {"pkg/other.py", "class Client:\n    def ping(self):\n        pass\n"},
      {"pkg/app.py",
       "from flask import Flask\n"
       "from .models import helper as run\n"
       "app = Flask(__name__)\n"
       "def make_client():\n    from .models import Client as cls\n    return cls()\n"
       "def make_runner():\n    from .models import Runner as cls\n    return cls()\n"
       "def plain():\n    return run()\n"
       "def shadowed():\n    from .models import Runner as run\n    return run()\n"
       "class Svc:\n"
       "    def build(self):\n        from .models import Client\n        c = Client()\n        return c.ping()\n"
       "def register():\n"
       "    from .models import helper as h\n"
       "    @app.route('/x')\n"
       "    def view():\n        return h()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::app::make_client -> pkg::models::Client",
                         "CALLS pkg::app::make_runner -> pkg::models::Runner",
                         "CALLS pkg::app::plain -> pkg::models::helper",
                         "CALLS pkg::app::shadowed -> pkg::models::Runner",
                         "CALLS pkg::app::Svc::build -> pkg::models::Client::ping",
                         "CALLS pkg::app::register::view -> pkg::models::helper",
                         "IMPORTS pkg::app -> pkg::models",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::app::make_client -> pkg::models::Runner")));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::app::plain -> pkg::models::Runner")));
}

// A field made by calling a local name, or a name imported from outside the
// repository, has no type: the repository's own class that shares the name
// is not what the field holds. Imported from the repository, it is.
TEST(Binding, PythonFieldTypesNameNoNamesakeOfALocalOrOutsideName) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/components.py", "class Pool:\n    def close(self):\n        pass\n"},
      {"pkg/prefork.py",
       "from multiprocessing import Pool\n"
       "class TaskPool:\n"
       "    def on_start(self):\n        self._pool = Pool(4)\n"
       "    def on_stop(self):\n        self._pool.close()\n"},
      {"pkg/local.py",
       "class Other:\n"
       "    def on_start(self, blocking):\n"
       "        Pool = self.BlockingPool if blocking else self.Pool\n"
       "        self._pool = Pool(4)\n"
       "    def on_stop(self):\n        self._pool.close()\n"},
      {"pkg/own.py",
       "from .components import Pool\n"
       "class Keeper:\n"
       "    def on_start(self):\n        self._pool = Pool()\n"
       "    def on_stop(self):\n        self._pool.close()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains("CALLS pkg::own::Keeper::on_stop -> pkg::components::Pool::close"));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::prefork::TaskPool::on_stop -> pkg::components::Pool::close")));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::local::Other::on_stop -> pkg::components::Pool::close")));
}

// `from datetime import datetime` takes the standard library's class even
// where a module of the repository is named datetime inside one of its
// packages, which no absolute import reaches by that name: a namesake class
// of the repository is no base of the subclass. A directory outside every
// package may be a root of the program, and its modules keep their names.
TEST(Binding, PythonNamesFromModulesOnlyAPackageHoldsAreFromOutside) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/functions/__init__.py", ""},
      {"pkg/functions/datetime.py", "def trunc(v):\n    return v\n"},
      {"pkg/safe.py", "class datetime:\n    def strftime(self, fmt):\n        return fmt\n"},
      {"pkg/tz.py",
       "from datetime import datetime\n"
       "class Stamp(datetime):\n"
       "    def show(self):\n        return self.strftime('%Y')\n"},
      {"src/tools/util.py", "class Base:\n    def ping(self):\n        return 1\n"},
      {"app.py", "from tools.util import Base\nclass Child(Base):\n    def go(self):\n        return self.ping()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, Not(Contains("INHERITS_FROM pkg::tz::Stamp -> pkg::safe::datetime")));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::tz::Stamp::show -> pkg::safe::datetime::strftime")));
  EXPECT_THAT(edges, IsSupersetOf({"INHERITS_FROM app::Child -> src::tools::util::Base",
                                   "CALLS app::Child::go -> src::tools::util::Base::ping"}));
}

// A module's names include those it imports: `checks.Error`, `from .checks
// import Error` and a base `sqltypes.Integer` reach the class a package's
// __init__ or a plain module hands on, through a chain of such imports, even
// where the package declares namesakes. A name the module neither declares
// nor imports binds nothing.
TEST(Binding, PythonNamesAModuleImportsAreItsOwn) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/checks/__init__.py", "from .messages import Error\nfrom .registry import register\n"},
      {"pkg/checks/messages.py", "class Error:\n    pass\n"},
      {"pkg/checks/compat.py", "class Error:\n    pass\nclass Unused:\n    pass\n"},
      {"pkg/checks/registry.py", "def register():\n    pass\n"},
      {"pkg/sql/__init__.py", ""},
      {"pkg/sql/sqltypes.py", "class Integer:\n    def bind(self):\n        pass\n"},
      {"pkg/sql/schema.py", "from .sqltypes import Integer\n"},
      {"pkg/types.py", "from .sql.schema import Integer\n"},
      {"pkg/app.py",
       "from pkg import checks\n"
       "from . import types as sqltypes\n"
       "from .checks import Error\n"
       "def run():\n    checks.register()\n    checks.Error()\n    Error()\n    checks.Unused()\n"
       "class MyInt(sqltypes.Integer):\n    pass\n"
       "def make():\n    from .types import Integer\n    return Integer().bind()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::app::run -> pkg::checks::registry::register",
                         "CALLS pkg::app::run -> pkg::checks::messages::Error",
                         "INHERITS_FROM pkg::app::MyInt -> pkg::sql::sqltypes::Integer",
                         "CALLS pkg::app::make -> pkg::sql::sqltypes::Integer",
                         "CALLS pkg::app::make -> pkg::sql::sqltypes::Integer::bind",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::app::run -> pkg::checks::compat::Error")));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::app::run -> pkg::checks::compat::Unused")));
}

// A package that gathers its modules with `from .forms import *` hands on
// their public names, through chains of such imports: `forms.Form` as a
// base, `forms.CharField()` as a call, `from pkg.forms import Field` and
// `migrations.RunPython()` (a name the gathered package imports itself)
// reach the classes the modules declare, and a namesake in another package
// stays apart. Underscore names are not handed on, and a name the importing
// package declares or imports itself stays its own.
TEST(Binding, PythonStarImportsHandOnTheModulesPublicNames) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/forms/__init__.py", "from pkg.forms.fields import *\nfrom .forms import *\nfrom .widgets import Media\n"},
      {"pkg/forms/fields.py", "class Field:\n    pass\nclass CharField(Field):\n    pass\ndef _clean():\n    pass\n"},
      {"pkg/forms/forms.py", "class Form:\n    pass\nclass Media:\n    pass\n"},
      {"pkg/forms/widgets.py", "class Media:\n    pass\n"},
      {"pkg/models/__init__.py", "from .fields import *\n"},
      {"pkg/models/fields/__init__.py", "class Field:\n    pass\n"},
      {"pkg/api.py", "from .forms import *\n"},
      {"pkg/migrations/__init__.py", "from .operations import *\n"},
      {"pkg/migrations/operations/__init__.py", "from .special import RunPython\n"},
      {"pkg/migrations/operations/special.py", "class RunPython:\n    pass\n"},
      {"app/__init__.py", ""},
      {"app/forms.py",
       "from pkg import forms, api\n"
       "from pkg.forms import Field\n"
       "from pkg import models, migrations\n"
       "class ContactForm(forms.Form):\n    pass\n"
       "class ApiForm(api.Form):\n    pass\n"
       "class Slug(Field):\n    pass\n"
       "class Column(models.Field):\n    pass\n"
       "def build():\n    forms.CharField()\n    forms._clean()\n    forms.Media()\n    migrations.RunPython()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "INHERITS_FROM app::forms::ContactForm -> pkg::forms::forms::Form",
                         "INHERITS_FROM app::forms::ApiForm -> pkg::forms::forms::Form",
                         "INHERITS_FROM app::forms::Slug -> pkg::forms::fields::Field",
                         "INHERITS_FROM app::forms::Column -> pkg::models::fields::__init__::Field",
                         "CALLS app::forms::build -> pkg::forms::fields::CharField",
                         "CALLS app::forms::build -> pkg::forms::widgets::Media",
                         "CALLS app::forms::build -> pkg::migrations::operations::special::RunPython",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS app::forms::build -> pkg::forms::fields::_clean")));
  EXPECT_THAT(edges, Not(Contains("CALLS app::forms::build -> pkg::forms::forms::Media")));
  EXPECT_THAT(edges, Not(Contains("INHERITS_FROM app::forms::Column -> pkg::forms::fields::Field")));
}

// A star import read before the module it names has taken its own names by
// star still gets them: pkg.a is bound first, while pkg.b is yet empty.
TEST(Binding, PythonStarImportTakesWhatItsModuleTakesLater) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/a.py", "from .b import *\n\ndef run():\n    Y()\n"},
      {"pkg/b.py", "from .c import *\n"},
      {"pkg/c.py", "class Y:\n    pass\n"},
  };
  EXPECT_THAT(build_edges(files), Contains("CALLS pkg::a::run -> pkg::c::Y"));
}

// A base named through the class that nests it, `Outer.Inner` or a model's
// `class Meta(AbstractUser.Meta)`, is that nested class, in the own module
// or an imported one; a name the class does not nest binds nothing.
TEST(Binding, PythonBasesNamedThroughTheirEnclosingClass) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/base.py",
       "class AbstractUser:\n    class Meta:\n        abstract = True\n"
       "class Outer:\n    class Inner:\n        pass\n    def helper(self):\n        pass\n"
       "class Nested(Outer.Inner):\n    pass\n"},
      {"pkg/users.py",
       "from .base import AbstractUser\n"
       "class User(AbstractUser):\n    class Meta(AbstractUser.Meta):\n        pass\n"
       "class Odd(AbstractUser.Missing):\n    pass\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "INHERITS_FROM pkg::base::Nested -> pkg::base::Outer::Inner",
                         "INHERITS_FROM pkg::users::User::Meta -> pkg::base::AbstractUser::Meta",
                         "INHERITS_FROM pkg::users::User -> pkg::base::AbstractUser",
                     }));
  for (const auto& e : edges) EXPECT_FALSE(e.starts_with("INHERITS_FROM pkg::users::Odd")) << e;
}

// A base named plainly inside a class body is first a class that body
// declares (a driver's own exception classes), then the module's: a class
// further out, or a namesake of another module, is not it, and a nested
// class named like the base it takes is not its own base.
TEST(Binding, PythonBasesNamedInAClassBodyAreItsNestedClasses) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/exc.py", "class DatabaseError(Exception):\n    pass\nclass InternalError(DatabaseError):\n    pass\n"},
      {"pkg/driver.py",
       "class Error(Exception):\n    pass\n"
       "class Api:\n"
       "    class Error(Error):\n        pass\n"
       "    class DatabaseError(Error):\n        pass\n"
       "    class InternalError(DatabaseError):\n        pass\n"
       "    class Inner:\n"
       "        class Late(InternalError):\n            pass\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "INHERITS_FROM pkg::driver::Api::Error -> pkg::driver::Error",
                         "INHERITS_FROM pkg::driver::Api::DatabaseError -> pkg::driver::Api::Error",
                         "INHERITS_FROM pkg::driver::Api::InternalError -> pkg::driver::Api::DatabaseError",
                     }));
  EXPECT_THAT(edges, Not(Contains("INHERITS_FROM pkg::driver::Api::DatabaseError -> pkg::exc::DatabaseError")));
  EXPECT_THAT(edges, Not(Contains("INHERITS_FROM pkg::driver::Api::InternalError -> pkg::exc::DatabaseError")));
  EXPECT_THAT(edges, Not(Contains("INHERITS_FROM pkg::driver::Api::Inner::Late -> pkg::driver::Api::InternalError")));
}

// A call on a class by its name, `Mid.__init__(self, msg)` or `Leaf.make()`,
// binds to the method the class declares or the nearest base declares for
// it, whether the class is the module's own or imported.
TEST(Binding, PythonCallsOnAClassByItsName) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/errors.py",
       "class Base:\n"
       "    def __init__(self, msg):\n        pass\n"
       "    @classmethod\n    def make(cls):\n        pass\n"
       "class Mid(Base):\n    pass\n"
       "class Leaf(Mid):\n"
       "    def __init__(self, msg):\n        Mid.__init__(self, msg)\n"
       "    @classmethod\n    def build(cls):\n        return Leaf.make()\n"
       "def factory():\n    return Base.make()\n"
       "def helper():\n    pass\n"
       "def other():\n    return helper.make()\n"},
      {"pkg/use.py", "from .errors import Mid\ndef run():\n    Mid.make()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::errors::Leaf::__init__ -> pkg::errors::Base::__init__",
                         "CALLS pkg::errors::Leaf::build -> pkg::errors::Base::make",
                         "CALLS pkg::errors::factory -> pkg::errors::Base::make",
                         "CALLS pkg::use::run -> pkg::errors::Base::make",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::errors::other -> pkg::errors::Base::make")));
}

// A call through a dotted path that an import begins names what each module
// holds (a class, function, imported name or submodule) or each class nests:
// `m.K.make()`, `pkg.sub.mod.f()` after `import pkg.sub.mod`, `sub.mod.f()`
// through a package, `mod.K.Inner()`. A first name the function binds itself
// is no import, and a path through a name nothing holds binds nothing.
TEST(Binding, PythonCallsThroughADottedModulePath) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/sub/__init__.py", "from .mod import K as Exported\n"},
      {"pkg/sub/mod.py",
       "class K:\n    class Inner:\n        pass\n    @classmethod\n    def make(cls):\n        pass\n"
       "def f():\n    pass\n"},
      {"pkg/use.py",
       "import pkg.sub.mod\n"
       "import pkg.sub.mod as m\n"
       "from pkg import sub\n"
       "from pkg.sub import mod\n"
       "def alias():\n    m.K.make()\n"
       "def full():\n    pkg.sub.mod.f()\n    pkg.sub.mod.K.make()\n"
       "def through_package():\n    sub.mod.f()\n    sub.Exported.make()\n"
       "def nested():\n    mod.K.Inner()\n"
       "def shadowed(mod):\n    mod.K.make()\n"
       "def missing():\n    mod.Nope.make()\n    mod.K.nope()\n    sub.nope.f()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::use::alias -> pkg::sub::mod::K::make",
                         "CALLS pkg::use::full -> pkg::sub::mod::f",
                         "CALLS pkg::use::full -> pkg::sub::mod::K::make",
                         "CALLS pkg::use::through_package -> pkg::sub::mod::f",
                         "CALLS pkg::use::through_package -> pkg::sub::mod::K::make",
                         "CALLS pkg::use::nested -> pkg::sub::mod::K::Inner",
                     }));
  for (const auto& e : edges) {
    EXPECT_FALSE(e.starts_with("CALLS pkg::use::shadowed")) << e;
    EXPECT_FALSE(e.starts_with("CALLS pkg::use::missing")) << e;
  }
}

// A Django project's root URL configuration includes its apps' modules by
// dotted path and as imported module objects; an included module includes
// further ones. Every included pattern serves under the joined routes of
// the patterns that include its module, once per way it is included, and
// the patterns two included modules share a path with stay apart.
TEST(Binding, DjangoIncludedPatternsServeUnderTheirPrefixes) {
  const Files files = {
      {"mysite/manage.py", "import sys\n"},
      {"mysite/mysite/__init__.py", ""},
      {"mysite/mysite/views.py", "def home(request):\n    pass\n"},
      {"mysite/mysite/urls.py",
       "from django.urls import include, path\n"
       "from shop.orders import urls as order_urls\n"
       "from . import views\n"
       "urlpatterns = [\n"
       "    path('home/', views.home),\n"
       "    path('shop/', include(('shop.urls', 'shop'))),\n"
       "    path('orders/', include(order_urls)),\n"
       "    path('auth/', include('rest_framework.urls')),\n"
       "    path(f'{LEGACY}/', include('shop.orders.urls')),\n"
       "]\n"},
      {"mysite/shop/__init__.py", ""},
      {"mysite/shop/views.py", "def index(request):\n    pass\n"},
      {"mysite/shop/urls.py",
       "from django.urls import include, path\n"
       "from . import views\n"
       "urlpatterns = [path('', views.index), path('orders/', include('shop.orders.urls'))]\n"},
      {"mysite/shop/orders/__init__.py", ""},
      {"mysite/shop/orders/views.py", "def list_orders(request):\n    pass\ndef detail(request, pk):\n    pass\n"},
      {"mysite/shop/orders/urls.py",
       "from django.urls import path\n"
       "from . import views\n"
       "urlpatterns = [path('', views.list_orders), path('<int:pk>/', views.detail)]\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "HANDLED_BY ANY /home/ -> mysite::mysite::views::home",
                         "HANDLED_BY ANY /shop/ -> mysite::shop::views::index",
                         "HANDLED_BY ANY /shop/orders/ -> mysite::shop::orders::views::list_orders",
                         "HANDLED_BY ANY /shop/orders/<int:pk>/ -> mysite::shop::orders::views::detail",
                         "HANDLED_BY ANY /orders/ -> mysite::shop::orders::views::list_orders",
                         "HANDLED_BY ANY /orders/<int:pk>/ -> mysite::shop::orders::views::detail",
                         "HANDLED_BY ANY /${\u2026}/<int:pk>/ -> mysite::shop::orders::views::detail",
                     }));
  // The included patterns serve nowhere else.
  for (const auto& e : edges)
    if (e.starts_with("HANDLED_BY") && e.find("-> mysite::shop::") != std::string::npos) {
      EXPECT_TRUE(e.starts_with("HANDLED_BY ANY /shop/") || e.starts_with("HANDLED_BY ANY /orders/") ||
                  e.starts_with("HANDLED_BY ANY /${\u2026}/"))
          << e;
    }
}

// Routers one module makes and another mounts: FastAPI's include_router
// joins its prefix in front of the router's own, once per mount; Flask's
// register_blueprint with a url_prefix serves the blueprint there in place
// of its own prefix, and without one leaves the blueprint's routes alone.
TEST(Binding, PythonRoutersMountedByAnotherModuleServeUnderItsPrefixes) {
  const Files files = {
      {"api/__init__.py", ""},
      {"api/routers/__init__.py", ""},
      {"api/routers/users.py",
       "from fastapi import APIRouter\n"
       "router = APIRouter(prefix='/users')\n"
       "@router.get('/{user_id}')\ndef read_user(user_id: int):\n    pass\n"},
      {"api/routers/items.py",
       "from fastapi import APIRouter\n"
       "router = APIRouter()\n"
       "@router.get('/items')\ndef list_items():\n    pass\n"},
      {"api/main.py",
       "from fastapi import FastAPI\n"
       "from .routers import users, items\n"
       "from api.routers.items import router as items_router\n"
       "app = FastAPI()\n"
       "app.include_router(users.router, prefix='/api')\n"
       "app.include_router(items.router, prefix='/v2')\n"
       "app.include_router(items_router, prefix='/v3')\n"},
      {"web/__init__.py",
       "from flask import Flask\n"
       "from .shop import shop\n"
       "from .auth import bp as auth_bp\n"
       "def create_app():\n"
       "    app = Flask(__name__)\n"
       "    app.register_blueprint(shop, url_prefix='/shop')\n"
       "    app.register_blueprint(auth_bp)\n"
       "    return app\n"},
      {"web/shop.py",
       "from flask import Blueprint\n"
       "shop = Blueprint('shop', __name__, url_prefix='/old')\n"
       "@shop.route('/cart', methods=['GET', 'POST'])\ndef cart():\n    pass\n"},
      {"web/auth.py",
       "from flask import Blueprint\n"
       "bp = Blueprint('auth', __name__, url_prefix='/auth')\n"
       "@bp.route('/login')\ndef login():\n    pass\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "HANDLED_BY GET /api/users/{user_id} -> api::routers::users::read_user",
                         "HANDLED_BY GET /v2/items -> api::routers::items::list_items",
                         "HANDLED_BY GET /v3/items -> api::routers::items::list_items",
                         "HANDLED_BY GET /shop/cart -> web::shop::cart",
                         "HANDLED_BY POST /shop/cart -> web::shop::cart",
                         "HANDLED_BY GET /auth/login -> web::auth::login",
                     }));
  for (const auto& e : edges)
    if (e.starts_with("HANDLED_BY")) {
      EXPECT_EQ(e.find("HANDLED_BY GET /users/"), std::string::npos) << e;
      EXPECT_EQ(e.find("HANDLED_BY GET /items "), std::string::npos) << e;
      EXPECT_EQ(e.find("/old/"), std::string::npos) << e;
    }
}

// Routes declared in one module on a router another module makes and
// exports (a blueprint package's `from app.auth import bp`) take that
// router's own prefix, and the prefix a third module mounts it under: a
// Flask url_prefix in place of the blueprint's, a FastAPI prefix in front
// of the router's.
TEST(Binding, PythonRoutesOnAnImportedRouterTakeItsPrefixes) {
  const Files files = {
      {"app/__init__.py",
       "from flask import Flask\n"
       "def create_app():\n"
       "    app = Flask(__name__)\n"
       "    from app.main import bp as main_bp\n"
       "    app.register_blueprint(main_bp)\n"
       "    from app.auth import bp as auth_bp\n"
       "    app.register_blueprint(auth_bp, url_prefix='/auth')\n"
       "    return app\n"},
      {"app/main/__init__.py",
       "from flask import Blueprint\nbp = Blueprint('main', __name__, url_prefix='/m')\nfrom app.main import routes\n"},
      {"app/main/routes.py", "from app.main import bp\n@bp.route('/index')\ndef index():\n    pass\n"},
      {"app/auth/__init__.py",
       "from flask import Blueprint\nbp = Blueprint('auth', __name__, url_prefix='/old')\nfrom . import routes\n"},
      {"app/auth/routes.py",
       "from . import bp\n@bp.route('/login', methods=['GET', 'POST'])\ndef login():\n    pass\n"},
      {"svc/__init__.py", ""},
      {"svc/routers.py", "from fastapi import APIRouter\nrouter = APIRouter(prefix='/items')\n"},
      {"svc/items.py", "from .routers import router\n@router.get('/{pk}')\ndef item(pk: int):\n    pass\n"},
      {"svc/main.py",
       "from fastapi import FastAPI\nfrom . import routers\napp = FastAPI()\n"
       "app.include_router(routers.router, prefix='/api')\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "HANDLED_BY GET /m/index -> app::main::routes::index",
                         "HANDLED_BY GET /auth/login -> app::auth::routes::login",
                         "HANDLED_BY POST /auth/login -> app::auth::routes::login",
                         "HANDLED_BY GET /api/items/{pk} -> svc::items::item",
                     }));
  for (const auto& e : edges)
    if (e.starts_with("HANDLED_BY")) {
      EXPECT_EQ(e.find(" /index "), std::string::npos) << e;
      EXPECT_EQ(e.find(" /login "), std::string::npos) << e;
      EXPECT_EQ(e.find("/old/"), std::string::npos) << e;
      EXPECT_EQ(e.find(" /{pk} "), std::string::npos) << e;
    }
}

// Mounts chained over modules: the application includes a router that a
// second module builds by including the routers of a third, so each route
// serves below every prefix on the way. A Flask blueprint registered on a
// blueprint that is itself registered elsewhere serves below the parent's
// prefix, under its own url_prefix when registered without one.
TEST(Binding, PythonRouterMountsChainedOverModules) {
  const Files files = {
      {"app/__init__.py", ""},
      {"app/main.py",
       "from fastapi import FastAPI\n"
       "from app.api.main import api_router\n"
       "app = FastAPI()\n"
       "app.include_router(api_router, prefix='/api')\n"},
      {"app/api/__init__.py", ""},
      {"app/api/main.py",
       "from fastapi import APIRouter\n"
       "from app.api.routes import items, users\n"
       "api_router = APIRouter(prefix='/v1')\n"
       "api_router.include_router(users.router, prefix='/users')\n"
       "api_router.include_router(items.router)\n"
       "sub = APIRouter()\n"
       "@sub.get('/ping')\ndef ping():\n    pass\n"
       "api_router.include_router(sub, prefix='/sub')\n"},
      {"app/api/routes/__init__.py", ""},
      {"app/api/routes/users.py",
       "from fastapi import APIRouter\n"
       "router = APIRouter()\n"
       "@router.get('/{id}')\ndef read_user(id: int):\n    pass\n"},
      {"app/api/routes/items.py",
       "from fastapi import APIRouter\n"
       "router = APIRouter(prefix='/items')\n"
       "@router.get('/')\ndef list_items():\n    pass\n"},
      {"web/__init__.py",
       "from flask import Flask\n"
       "from .api import api\n"
       "def create_app():\n"
       "    app = Flask(__name__)\n"
       "    app.register_blueprint(api, url_prefix='/api')\n"
       "    return app\n"},
      {"web/api.py",
       "from flask import Blueprint\n"
       "from .users import users\n"
       "from .orders import orders\n"
       "api = Blueprint('api', __name__, url_prefix='/old')\n"
       "api.register_blueprint(users, url_prefix='/people')\n"
       "api.register_blueprint(orders)\n"},
      {"web/users.py",
       "from flask import Blueprint\n"
       "users = Blueprint('users', __name__, url_prefix='/u')\n"
       "@users.route('/<int:id>')\ndef user(id):\n    pass\n"},
      {"web/orders.py",
       "from flask import Blueprint\n"
       "orders = Blueprint('orders', __name__, url_prefix='/orders')\n"
       "@orders.route('/list')\ndef list_orders():\n    pass\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "HANDLED_BY GET /api/v1/users/{id} -> app::api::routes::users::read_user",
                         "HANDLED_BY GET /api/v1/items -> app::api::routes::items::list_items",
                         "HANDLED_BY GET /api/v1/sub/ping -> app::api::main::ping",
                         "HANDLED_BY GET /api/people/<int:id> -> web::users::user",
                         "HANDLED_BY GET /api/orders/list -> web::orders::list_orders",
                     }));
  for (const auto& e : edges)
    if (e.starts_with("HANDLED_BY")) {
      EXPECT_EQ(e.find("HANDLED_BY GET /v1/"), std::string::npos) << e;
      EXPECT_EQ(e.find("HANDLED_BY GET /users/"), std::string::npos) << e;
      EXPECT_EQ(e.find("HANDLED_BY GET /items/"), std::string::npos) << e;
      EXPECT_EQ(e.find("HANDLED_BY GET /people/"), std::string::npos) << e;
      EXPECT_EQ(e.find("/old/"), std::string::npos) << e;
      EXPECT_EQ(e.find(" /u/"), std::string::npos) << e;
    }
}

// A local assigned what a function returns takes the class of the
// function's return annotation, read where the function is written: a
// function of the module, one imported by name or through its module, a
// class's factory method; `Optional`, quotes and an inherited method too.
// A generic container, a union of classes, a callee the function bound
// itself and a name assigned something else as well type nothing; a
// local typed otherwise keeps its type.
TEST(Binding, PythonLocalsTypedByAFunctionsReturnAnnotation) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/service.py",
       "from typing import List, Optional\n"
       "class Service:\n    def run(self):\n        pass\n"
       "class Base:\n    def stop(self):\n        pass\n"
       "class Child(Base):\n    @classmethod\n    def create(cls) -> 'Child':\n        return cls()\n"
       "def make() -> Service:\n    return Service()\n"
       "def maybe() -> Optional[Service]:\n    return None\n"
       "def quoted() -> \"Service | None\":\n    return None\n"
       "def many() -> List[Service]:\n    return []\n"
       "def either() -> Service | Child:\n    return Service()\n"
       "def child() -> Child:\n    return Child()\n"
       "def here():\n    svc = make()\n    svc.run()\n"},
      {"pkg/use.py",
       "from .service import make, maybe, quoted, many, either, child, Child\n"
       "from . import service\n"
       "def a():\n    s = make()\n    s.run()\n"
       "def b():\n    s = maybe()\n    s.run()\n"
       "def c():\n    s = quoted()\n    s.run()\n"
       "def d():\n    s = service.make()\n    s.run()\n"
       "def e():\n    s = child()\n    s.stop()\n"
       "def f():\n    s = Child.create()\n    s.stop()\n"
       "svc = make()\n"
       "def g():\n    svc.run()\n"
       "def keeps():\n    s = Child()\n    s = make()\n    s.stop()\n"
       "def not_list():\n    s = many()\n    s.run()\n"
       "def not_union():\n    s = either()\n    s.run()\n"
       "def not_param(make):\n    s = make()\n    s.run()\n"
       "def not_reassigned():\n    s = make()\n    s = other()\n    s.run()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::service::here -> pkg::service::Service::run",
                         "CALLS pkg::use::a -> pkg::service::Service::run",
                         "CALLS pkg::use::b -> pkg::service::Service::run",
                         "CALLS pkg::use::c -> pkg::service::Service::run",
                         "CALLS pkg::use::d -> pkg::service::Service::run",
                         "CALLS pkg::use::e -> pkg::service::Base::stop",
                         "CALLS pkg::use::f -> pkg::service::Base::stop",
                         "CALLS pkg::use::g -> pkg::service::Service::run",
                         "CALLS pkg::use::keeps -> pkg::service::Base::stop",
                     }));
  for (const char* fn : {"not_list", "not_union", "not_param", "not_reassigned"})
    EXPECT_THAT(edges, Not(Contains(std::string("CALLS pkg::use::") + fn + " -> pkg::service::Service::run")));
}

// An object made through a module the file imports (`models.User()`) is
// of the class that module holds or hands on, not a namesake nearer the
// caller; so are a field given one, a local of a with-item and a parameter
// annotated so.
TEST(Binding, PythonObjectsMadeThroughAnImportedModule) {
  const Files files = {
      {"app/__init__.py", ""},
      {"app/models.py", "class User:\n    def save(self):\n        pass\n"},
      {"app/util/__init__.py", "from ._sets import IdentitySet\n"},
      {"app/util/_sets.py", "class IdentitySet:\n    def add(self, x):\n        pass\n"},
      {"app/admin/__init__.py", ""},
      {"app/admin/models.py", "class User:\n    def save(self):\n        pass\n"},
      {"app/admin/views.py",
       "from app import models\n"
       "from app import util as u\n"
       "def local():\n    user = models.User()\n    user.save()\n"
       "def handed_on():\n    s = u.IdentitySet()\n    s.add(1)\n"
       "def within():\n    with models.User() as user:\n        user.save()\n"
       "def typed(user: 'models.User'):\n    user.save()\n"
       "class V:\n    def __init__(self):\n        self.user = models.User()\n"
       "    def go(self):\n        self.user.save()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS app::admin::views::local -> app::models::User::save",
                         "CALLS app::admin::views::handed_on -> app::util::_sets::IdentitySet::add",
                         "CALLS app::admin::views::within -> app::models::User::save",
                         "CALLS app::admin::views::typed -> app::models::User::save",
                         "CALLS app::admin::views::V::go -> app::models::User::save",
                     }));
  for (const char* fn : {"local", "within", "typed", "V::go"})
    EXPECT_THAT(edges,
                Not(Contains(std::string("CALLS app::admin::views::") + fn + " -> app::admin::models::User::save")));
}

// A module-level instance (`registry = Registry()`) types the calls made on
// it in the module's functions and in the modules that import it, through a
// module handing it on; the method may be inherited. A function that binds
// the name itself calls on its own value.
TEST(Binding, PythonCallsOnAModuleLevelInstance) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/base.py", "class Signal:\n    def connect(self, f):\n        pass\n"},
      {"pkg/registry.py",
       "from .base import Signal\n"
       "class Registry:\n    def register(self, x):\n        pass\n"
       "class ModelSignal(Signal):\n    pass\n"
       "registry = Registry()\n"
       "post_save = ModelSignal()\n"
       "def here():\n    registry.register(1)\n"
       "def shadowed(registry):\n    registry.register(2)\n"},
      {"pkg/api.py", "from .registry import registry\n"},
      {"pkg/use.py",
       "from .api import registry\n"
       "from .registry import post_save\n"
       "def run():\n    registry.register(3)\n    post_save.connect(run)\n"
       "def local():\n    registry = make()\n    registry.register(4)\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::registry::here -> pkg::registry::Registry::register",
                         "CALLS pkg::use::run -> pkg::registry::Registry::register",
                         "CALLS pkg::use::run -> pkg::base::Signal::connect",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::registry::shadowed -> pkg::registry::Registry::register")));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::use::local -> pkg::registry::Registry::register")));
}

// A Python call inherited through several bases binds along the class's
// method resolution order: the bases as declared, each before a base it
// shares with a later one, so a mixin listed first wins over the class it is
// mixed into, and a base's own ancestor wins over a later base.
TEST(Binding, PythonInheritedCallsFollowTheMethodResolutionOrder) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/geo.py",
       "class Func:\n    def __init__(self):\n        pass\n    def as_sql(self):\n        pass\n"
       "class GeoFuncMixin:\n    def __init__(self):\n        pass\n    def as_sql(self):\n        pass\n"
       "class GeoFunc(GeoFuncMixin, Func):\n    pass\n"
       "class Area(GeoFunc):\n    def as_sql(self):\n        return super().as_sql()\n"
       "class Both(GeoFuncMixin, Func):\n"
       "    def __init__(self):\n        super().__init__()\n"
       "    def run(self):\n        self.as_sql()\n"
       "def use():\n    Both().as_sql()\n"
       "class A:\n    def m(self):\n        pass\n"
       "class B(A):\n    pass\n"
       "class C:\n    def m(self):\n        pass\n"
       "class D(B, C):\n    def go(self):\n        self.m()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::geo::Area::as_sql -> pkg::geo::GeoFuncMixin::as_sql",
                         "CALLS pkg::geo::Both::__init__ -> pkg::geo::GeoFuncMixin::__init__",
                         "CALLS pkg::geo::Both::run -> pkg::geo::GeoFuncMixin::as_sql",
                         "CALLS pkg::geo::use -> pkg::geo::GeoFuncMixin::as_sql",
                         "CALLS pkg::geo::D::go -> pkg::geo::A::m",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::geo::D::go -> pkg::geo::C::m")));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::geo::Both::run -> pkg::geo::Func::as_sql")));
}

// A call on a field a Python class inherits takes the field's type as the
// base class that sets it records it, read where that class is written (not
// a namesake of the caller's module); the type's method may be inherited in
// turn. A class that sets the field itself keeps its own type.
TEST(Binding, PythonCallsOnAnInheritedField) {
  const Files files = {
      {"pkg/__init__.py", ""},
      {"pkg/io.py",
       "class Stream:\n    def flush(self):\n        pass\n"
       "class OutputWrapper(Stream):\n    def write(self, s):\n        pass\n"},
      {"pkg/base.py",
       "from .io import OutputWrapper\n"
       "class BaseCommand:\n    def __init__(self):\n        self.stdout = OutputWrapper()\n"},
      {"pkg/cmd.py",
       "from .base import BaseCommand\n"
       "class OutputWrapper:\n    def write(self, s):\n        pass\n"
       "class Command(BaseCommand):\n"
       "    def handle(self):\n        self.stdout.write('x')\n        self.stdout.flush()\n"
       "class Deeper(Command):\n    def handle(self):\n        self.stdout.write('z')\n"
       "class Own(BaseCommand):\n"
       "    def __init__(self):\n        self.stdout = OutputWrapper()\n"
       "    def handle(self):\n        self.stdout.write('y')\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS pkg::cmd::Command::handle -> pkg::io::OutputWrapper::write",
                         "CALLS pkg::cmd::Command::handle -> pkg::io::Stream::flush",
                         "CALLS pkg::cmd::Deeper::handle -> pkg::io::OutputWrapper::write",
                         "CALLS pkg::cmd::Own::handle -> pkg::cmd::OutputWrapper::write",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::cmd::Command::handle -> pkg::cmd::OutputWrapper::write")));
  EXPECT_THAT(edges, Not(Contains("CALLS pkg::cmd::Own::handle -> pkg::io::OutputWrapper::write")));
}

// A name a TypeScript file imports from a package or a Node built-in is
// none of the repository's declarations that share it: no base class, no
// receiver type and no inherited method comes from the namesake. Imported
// from the repository (by path, as a namespace, from a workspace package, by
// the repository's own package name or along a base-URL path that holds
// it), it binds.
TEST(Binding, TypeScriptNamesFromPackagesBindNoNamesake) {
  const Files files = {
      {"src/lib/Component.ts", "export function Component(name: string) { return { name }; }\n"},
      {"src/lib/misc.ts", "export class Transform { push(x: string) { return x; } }\n"},
      {"src/lib/stream.ts",
       "import { Transform } from 'stream';\n"
       "export class Upper extends Transform { run() { this.push('x'); } }\n"},
      {"src/ui/Panel.tsx",
       "import React, { Component } from 'react';\n"
       "export class Panel extends React.Component<{}> { render() { return null; } }\n"
       "export class Card extends Component<{}> { render() { return null; } }\n"},
      {"src/ui/Lower.ts",
       "import stream from 'node:stream';\nexport class Lower extends stream.Transform {}\n"},
      {"src/api/Client.ts", "export class Client { query(q: string) { return q; } }\n"},
      {"src/db/repo.ts",
       "import { Client } from 'pg';\n"
       "export class Repo {\n"
       "  constructor(private client: Client) {}\n"
       "  rows() { return this.client.query('select 1'); }\n"
       "  fresh() { return new Client().query('select 2'); }\n}\n"},
      {"src/app/own.ts",
       "import { Transform } from '../lib/misc';\nimport * as misc from '../lib/misc';\n"
       "export class Mine extends Transform {}\nexport class Ours extends misc.Transform {}\n"},
      {"src/app/based.ts", "import { Transform } from 'lib/misc';\nexport class Based extends Transform {}\n"},
      {"packages/widgets/src/index.ts", "export class Widget { draw() {} }\n"},
      {"src/app/fancy.ts", "import { Widget } from 'widgets';\nexport class Fancy extends Widget {}\n"},
      {"src/app/self.ts", "import type { Widget } from '@acme/svg';\nexport interface Mark extends Widget {}\n"},
  };
  const auto edges = build_edges(files, {"", "packages/widgets"}, {"@acme/svg", "widgets"});
  EXPECT_THAT(edges, IsSupersetOf({
                         "INHERITS_FROM src::app::own::Mine -> src::lib::misc::Transform",
                         "INHERITS_FROM src::app::own::Ours -> src::lib::misc::Transform",
                         "INHERITS_FROM src::app::based::Based -> src::lib::misc::Transform",
                         "INHERITS_FROM src::app::fancy::Fancy -> packages::widgets::src::index::Widget",
                         "INHERITS_FROM src::app::self::Mark -> packages::widgets::src::index::Widget",
                     }));
  for (const char* wrong : {"INHERITS_FROM src::ui::Panel::Panel -> src::lib::Component::Component",
                            "INHERITS_FROM src::ui::Panel::Card -> src::lib::Component::Component",
                            "INHERITS_FROM src::lib::stream::Upper -> src::lib::misc::Transform",
                            "INHERITS_FROM src::ui::Lower::Lower -> src::lib::misc::Transform",
                            "CALLS src::lib::stream::Upper::run -> src::lib::misc::Transform::push",
                            "CALLS src::db::repo::Repo::rows -> src::api::Client::Client::query",
                            "CALLS src::db::repo::Repo::fresh -> src::api::Client::Client::query"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// Modules are named without their extension: an import that writes one the
// resolver keeps (.vue, .mjs, .cjs, .mts, .cts) names the module all the
// same, a .mjs import a .mts module, and a path without one a .d.ts file.
TEST(Binding, TypeScriptImportsWithKeptExtensionsAndDeclarationFiles) {
  const Files files = {
      {"src/views/About.vue", "<template><div/></template>\n<script>\nexport default { name: 'About' }\n</script>\n"},
      {"src/router/index.ts", "import About from '../views/About.vue';\nexport const routes = [About];\n"},
      {"src/types.d.ts", "export interface User { id: string; }\n"},
      {"src/esm.mjs", "export function m() { return 1; }\n"},
      {"src/common.cjs", "export function c() { return 1; }\n"},
      {"src/lib.mts", "export function n() { return 2; }\n"},
      {"src/main.ts",
       "import { User } from './types';\nimport { m } from './esm.mjs';\nimport { c } from './common.cjs';\n"
       "import { n } from './lib.mjs';\n"
       "export interface Admin extends User { root: boolean; }\n"
       "export function run() { return m() + c() + n(); }\n"},
  };
  EXPECT_THAT(build_edges(files), IsSupersetOf({
                                      "IMPORTS src::router::index -> src::views::About",
                                      "IMPORTS src::main -> src::types.d",
                                      "IMPORTS src::main -> src::esm",
                                      "IMPORTS src::main -> src::common",
                                      "IMPORTS src::main -> src::lib",
                                      "INHERITS_FROM src::main::Admin -> src::types.d::User",
                                      "CALLS src::main::run -> src::esm::m",
                                      "CALLS src::main::run -> src::common::c",
                                      "CALLS src::main::run -> src::lib::n",
                                  }));
}

// A Java parameter or local named like a field is that local, not the
// field: its calls are not bound through the field's type, wherever it is
// declared. One of the field's own type, or a copy of the field, binds as
// the field does.
TEST(Binding, JavaLocalsShadowingAFieldAreNotTypedAsIt) {
  const Files files = {
      {"src/p/Repo.java", "package p;\npublic class Repo { public void save() {} }\n"},
      {"src/p/Cache.java", "package p;\npublic class Cache { public void save() {} }\n"},
      {"src/p/Service.java",
       "package p;\npublic class Service {\n"
       "  public Service(Repo store) { this.store = store; store.save(); }\n"
       "  public void param(Cache store) { store.save(); }\n"
       "  public void varargs(Cache... store) { store.save(); }\n"
       "  public void local() { Cache store = new Cache(); store.save(); }\n"
       "  public void loop(java.util.List<Cache> all) { for (Cache store : all) { store.save(); } }\n"
       "  public void caught() { try { run(); } catch (RuntimeException store) { store.save(); } }\n"
       "  public void resource() throws Exception { try (Cache store = open()) { store.save(); } }\n"
       "  public void field() { store.save(); this.store.save(); }\n"
       "  public void lambda(java.util.List<Cache> all) { all.forEach(store -> store.save()); store.save(); }\n"
       "  public void copy() { var store = this.store; store.save(); }\n"
       "  private final Repo store;\n"
       "}\n"},
  };
  auto edges = build_edges(files);
  for (const char* m : {"Service", "field", "lambda", "copy"})
    EXPECT_THAT(edges, Contains("CALLS src::p::Service::" + std::string(m) + " -> src::p::Repo::save")) << m;
  for (const char* m : {"param", "varargs", "local", "loop", "caught", "resource"})
    EXPECT_THAT(edges, Not(Contains("CALLS src::p::Service::" + std::string(m) + " -> src::p::Repo::save"))) << m;
}

// A field typed by a class nested in the caller's own class, or in a class
// around it, binds to the nested class's method, the innermost namesake
// first, even where a top-level class shares the name.
TEST(Binding, JvmFieldsTypedByANestedClass) {
  const Files files = {
      {"src/p/Node.java", "package p;\npublic class Node { public void next() {} }\n"},
      {"src/p/A.java",
       "package p;\npublic class A {\n"
       "  static class Node { void next() {} }\n"
       "  private Node head;\n"
       "  void f() { head.next(); }\n"
       "  class Inner {\n    private Node tail;\n    void g() { tail.next(); }\n  }\n"
       "  static class Deep {\n    static class Node { void next() {} }\n"
       "    private Node own;\n    void h() { own.next(); }\n  }\n"
       "}\n"},
      {"src/p/B.java", "package p;\npublic class B {\n  private Node head;\n  void f() { head.next(); }\n}\n"},
      {"k/A.kt", "package k\n\nclass A(private val head: Node) {\n    class Node {\n        fun next() {}\n    }\n\n"
                 "    fun f() {\n        head.next()\n    }\n}\n"},
      {"c/B.cs",
       "namespace Q\n{\n    public class B\n    {\n        private class Node { public void Next() { } }\n"
       "        private readonly Node _head = new Node();\n        public void F() { _head.Next(); }\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS src::p::A::f -> src::p::A::Node::next",
                         "CALLS src::p::A::Inner::g -> src::p::A::Node::next",
                         "CALLS src::p::A::Deep::h -> src::p::A::Deep::Node::next",
                         "CALLS src::p::B::f -> src::p::Node::next",
                         "CALLS k::A::f -> k::A::Node::next",
                         "CALLS Q::B::F -> Q::B::Node::Next",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS src::p::A::f -> src::p::Node::next")));
  EXPECT_THAT(edges, Not(Contains("CALLS src::p::A::Deep::h -> src::p::A::Node::next")));
}

// A call on a type named without an import binds to that type's method
// when the type lies in the caller's own package (Java, Kotlin, Scala) or in
// its own namespace or one its `using`s name (C#). A type of another
// package, a local or field of that name, and a type the caller imports from
// elsewhere are not taken for it.
TEST(Binding, JvmCallsOnATypeOfTheOwnPackage) {
  const Files files = {
      {"src/p/Util.java", "package p;\npublic final class Util { public static int twice(int x) { return x * 2; } }\n"},
      {"src/q/Other.java", "package q;\npublic final class Other { public static int twice(int x) { return x; } }\n"},
      {"src/p/Service.java",
       "package p;\npublic class Service {\n"
       "  public int compute(int x) { return Util.twice(x); }\n"
       "  public int other(int x) { return Other.twice(x); }\n"
       "  public int shadowed(Cache Util) { return Util.twice(1); }\n"
       "}\n"},
      {"src/p/Cache.java", "package p;\npublic class Cache { public int twice(int x) { return x; } }\n"},
      {"k/p/Util.kt", "package p\n\nobject Util {\n    fun twice(x: Int) = x * 2\n}\n"},
      {"k/p/Service.kt", "package p\n\nclass Service {\n    fun compute(x: Int) = Util.twice(x)\n}\n"},
      {"s/p/Util.scala", "package p\n\nobject Util {\n  def twice(x: Int): Int = x * 2\n}\n"},
      {"s/p/Service.scala", "package p\n\nclass Service {\n  def compute(x: Int): Int = Util.twice(x)\n}\n"},
      {"c/Data.cs",
       "namespace Acme.Data\n{\n    public static class Util { public static int Twice(int x) { return x * 2; } }\n}\n"
       "namespace Acme.Hidden\n{\n    public static class Hidden { public static int Twice(int x) { return x; } }\n}\n"},
      {"c/App.cs",
       "using Acme.Data;\n\nnamespace Acme.App\n{\n    public static class Local { public static int Once(int x) { return x; } }\n"
       "    public class Service\n    {\n        public int Compute(int x) { return Util.Twice(Local.Once(x)); }\n"
       "        public int Other(int x) { return Hidden.Twice(x); }\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS src::p::Service::compute -> src::p::Util::twice",
                         "CALLS k::p::Service::compute -> k::p::Util::twice",
                         "CALLS s::p::Service::compute -> s::p::Util::twice",
                         "CALLS Acme::App::Service::Compute -> Acme::Data::Util::Twice",
                         "CALLS Acme::App::Service::Compute -> Acme::App::Local::Once",
                     }));
  for (const char* wrong : {"CALLS src::p::Service::other -> src::q::Other::twice",
                            "CALLS src::p::Service::shadowed -> src::p::Util::twice",
                            "CALLS Acme::App::Service::Other -> Acme::Hidden::Hidden::Twice"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A C# file that declares its namespace with `namespace N;` keeps its types
// under the module rather than inside the namespace node: a call on a type
// of that namespace, in the same file or another, binds as it does under a
// braced namespace. A caller outside its file's namespace takes none of it.
TEST(Binding, CsharpCallsOnATypeOfAFileScopedNamespace) {
  const Files files = {
      {"c/Util.cs",
       "namespace Acme.Scoped;\n\npublic static class Util { public static int Twice(int x) { return x * 2; } }\n"
       "public class Near { public int F(int x) { return Util.Twice(x); } }\n"},
      {"c/App.cs", "namespace Acme.Scoped;\n\npublic class Service { public int Compute(int x) { return Util.Twice(x); } }\n"},
      {"d/Mixed.cs",
       "public class Outside { public int G(int x) { return Inner.Once(x); } }\n"
       "namespace Acme.Braced\n{\n    public static class Inner { public static int Once(int x) { return x; } }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS Acme::Scoped::Near::F -> Acme::Scoped::Util::Twice",
                         "CALLS Acme::Scoped::Service::Compute -> Acme::Scoped::Util::Twice",
                     }));
  EXPECT_THAT(edges, Not(Contains(std::string("CALLS d::Outside::G -> Acme::Braced::Inner::Once"))));
}

// A C# type named by its simple name is one of the caller's namespaces,
// those around it, or one a `using` names; a namesake of another namespace
// whose file lies beside the caller's is not seen, and the caller's own
// namespace comes before its `using`s.
TEST(Binding, CsharpNamesakesResolveThroughNamespacesNotDirectories) {
  const Files files = {
      {"a/Alpha.cs",
       "namespace Alpha;\npublic class Base {}\npublic class Svc { public void Run() {} }\n"
       "public interface IRepo {}\n"},
      {"g/Delta.cs",
       "namespace Delta;\npublic class Base {}\npublic class Svc { public void Run() {} }\n"
       "public class Root {}\n"},
      {"x/Gamma.cs", "namespace Gamma\n{\n    public interface IRepo {}\n    public class Root {}\n}\n"},
      {"g/User.cs",
       "using Alpha;\n\nnamespace Gamma;\n\npublic class UserService : Base, IRepo\n{\n"
       "    private readonly Svc _svc;\n    public UserService(Svc svc) { _svc = svc; }\n"
       "    public void Go() { _svc.Run(); }\n}\n"},
      {"g/Api.cs", "namespace Gamma.Api\n{\n    public class Ctl : Root {}\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "INHERITS_FROM Gamma::UserService -> Alpha::Base",
                         "INJECTS Gamma::UserService -> Alpha::Svc",
                         "CALLS Gamma::UserService::Go -> Alpha::Svc::Run",
                         "IMPLEMENTS Gamma::UserService -> Gamma::IRepo",
                         "INHERITS_FROM Gamma::Api::Ctl -> Gamma::Root",
                     }));
  for (const char* wrong : {"INHERITS_FROM Gamma::UserService -> Delta::Base",
                            "INJECTS Gamma::UserService -> Delta::Svc",
                            "CALLS Gamma::UserService::Go -> Delta::Svc::Run",
                            "IMPLEMENTS Gamma::UserService -> Alpha::IRepo",
                            "INHERITS_FROM Gamma::Api::Ctl -> Delta::Root"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Dart import without a prefix or a `show` list makes the library's public
// names visible: a base class, a field's type and a plain call name the
// imported declaration, not a namesake beside the importer that it does not
// import. A private name (leading "_") is not handed on, a name the
// importer declares itself stays its own, and a name two such imports offer
// (one of them hides it) names neither.
TEST(Binding, DartWholeLibraryImportsNameTheImportedDeclarations) {
  const Files files = {
      {"lib/a/svc.dart",
       "class Svc { void run() {} }\nclass Base {}\nint helper() => 1;\nint own() => 2;\nvoid _secret() {}\n"},
      {"lib/g/svc.dart", "class Svc { void run() {} }\nclass Base {}\nint helper() => 3;\nvoid _secret() {}\n"},
      {"lib/g/user.dart",
       "import '../a/svc.dart';\n\nint own() => 4;\n\nclass UserService extends Base {\n  final Svc svc;\n"
       "  UserService(this.svc);\n  void go() { svc.run(); helper(); own(); _secret(); }\n}\n"},
      {"lib/b/other.dart", "int helper() => 5;\nclass Other {}\n"},
      {"lib/g/both.dart",
       "import '../a/svc.dart';\nimport '../b/other.dart' hide helper;\n\n"
       "class Both extends Other {\n  void go() { helper(); }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "INHERITS_FROM lib::g::user::UserService -> lib::a::svc::Base",
                         "CALLS lib::g::user::UserService::go -> lib::a::svc::Svc::run",
                         "CALLS lib::g::user::UserService::go -> lib::a::svc::helper",
                         "CALLS lib::g::user::UserService::go -> lib::g::user::own",
                         "INHERITS_FROM lib::g::both::Both -> lib::b::other::Other",
                     }));
  for (const char* wrong : {"INHERITS_FROM lib::g::user::UserService -> lib::g::svc::Base",
                            "CALLS lib::g::user::UserService::go -> lib::g::svc::Svc::run",
                            "CALLS lib::g::user::UserService::go -> lib::a::svc::own",
                            "CALLS lib::g::user::UserService::go -> lib::a::svc::_secret",
                            "CALLS lib::g::both::Both::go -> lib::a::svc::helper",
                            "CALLS lib::g::both::Both::go -> lib::b::other::helper"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Scala import clause that selects several names (`a.{B, C}`), renames
// one (`B => R`, `a.B as R`), hides one (`C => _`) or lists several paths
// names what each selector names: the imported declaration, not the
// namesake of the importer's own package. A hidden name is left to that
// package.
TEST(Binding, ScalaImportSelectorsNameTheImportedDeclarations) {
  const Files files = {
      {"s/alpha/Svc.scala",
       "package alpha\nclass Svc\nobject Svc { def make(): Int = 1 }\ntrait Base\ntrait Repo\n"},
      {"s/gamma/Svc.scala",
       "package gamma\nclass Svc\nobject Svc { def make(): Int = 2 }\ntrait Base\ntrait Repo\n"},
      {"s/gamma/User.scala",
       "package gamma\nimport alpha.{Svc, Base => Root, Repo => _}\n"
       "class UserService(svc: Svc) extends Root with Repo {\n  def go(): Int = Svc.make()\n}\n"},
      {"s/gamma/Admin.scala",
       "package gamma\nimport alpha.Svc, alpha.Base\nclass AdminService(svc: Svc) extends Base\n"},
      {"s/gamma/Audit.scala", "package gamma\nimport alpha.Svc as Source\nclass AuditService(svc: Source)\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "INJECTS s::gamma::UserService -> s::alpha::Svc",
                         "INHERITS_FROM s::gamma::UserService -> s::alpha::Base",
                         "IMPLEMENTS s::gamma::UserService -> s::gamma::Repo",
                         "CALLS s::gamma::UserService::go -> s::alpha::Svc::make",
                         "INJECTS s::gamma::AdminService -> s::alpha::Svc",
                         "INHERITS_FROM s::gamma::AdminService -> s::alpha::Base",
                         "INJECTS s::gamma::AuditService -> s::alpha::Svc",
                     }));
  for (const char* wrong : {"INJECTS s::gamma::UserService -> s::gamma::Svc",
                            "CALLS s::gamma::UserService::go -> s::gamma::Svc::make",
                            "IMPLEMENTS s::gamma::UserService -> s::alpha::Repo",
                            "INHERITS_FROM s::gamma::AdminService -> s::gamma::Base"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Java static import binds a plain call of its name to the imported
// method, unless the calling class, or a class around it, declares a
// method of that name: the member wins in Java.
TEST(Binding, JavaStaticImportsBindPlainCalls) {
  const Files files = {
      {"src/com/acme/util/MathUtil.java",
       "package com.acme.util;\npublic final class MathUtil {\n  public static int twice(int x) { return x * 2; }\n"
       "  public static int half(int x) { return x / 2; }\n}\n"},
      {"src/com/acme/app/Calc.java",
       "package com.acme.app;\nimport static com.acme.util.MathUtil.twice;\nimport static com.acme.util.MathUtil.half;\n"
       "public class Calc {\n  int a(int x) { return twice(x); }\n"
       "  int half(int x) { return x; }\n  int b(int x) { return half(x); }\n"
       "  class Inner { int c(int x) { return half(twice(x)); } }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"CALLS src::com::acme::app::Calc::a -> src::com::acme::util::MathUtil::twice",
                                   "CALLS src::com::acme::app::Calc::b -> src::com::acme::app::Calc::half",
                                   "CALLS src::com::acme::app::Calc::Inner::c -> src::com::acme::util::MathUtil::twice"}));
  for (const char* wrong : {"CALLS src::com::acme::app::Calc::b -> src::com::acme::util::MathUtil::half",
                            "CALLS src::com::acme::app::Calc::Inner::c -> src::com::acme::util::MathUtil::half"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Java import through classes nested in a top-level class names the
// member of the innermost one: `import static a.b.Outer.Inner.m;` its
// method, `import a.b.Outer.Mid.Inner;` its type, never a namesake of
// another package.
TEST(Binding, JavaImportsThroughNestedClasses) {
  const Files files = {
      {"src/com/acme/util/Outer.java",
       "package com.acme.util;\npublic class Outer {\n  public static class Inner {\n"
       "    public static int twice(int x) { return x * 2; }\n  }\n"
       "  public static class Mid {\n    public static class Deep {\n      public static void run() {}\n"
       "    }\n  }\n}\n"},
      {"src/com/acme/other/Deep.java", "package com.acme.other;\npublic class Deep {\n  public static void run() {}\n}\n"},
      {"src/com/acme/app/Calc.java",
       "package com.acme.app;\nimport static com.acme.util.Outer.Inner.twice;\nimport com.acme.util.Outer.Mid.Deep;\n"
       "public class Calc {\n  int a(int x) { return twice(x); }\n  void b() { Deep.run(); }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"CALLS src::com::acme::app::Calc::a -> src::com::acme::util::Outer::Inner::twice",
                                   "IMPORTS src::com::acme::app::Calc -> src::com::acme::util::Outer::Mid::Deep",
                                   "CALLS src::com::acme::app::Calc::b -> src::com::acme::util::Outer::Mid::Deep::run"}));
  EXPECT_THAT(edges, Not(Contains(std::string("CALLS src::com::acme::app::Calc::b -> src::com::acme::other::Deep::run"))));
}

// A Kotlin import through nested classes or objects names the same member:
// `import a.b.Outer.Inner.twice` the object's function, `import
// a.b.Outer.Mid.Deep` the nested object, never a namesake elsewhere.
TEST(Binding, KotlinImportsThroughNestedClasses) {
  const Files files = {
      {"src/com/acme/util/Outer.kt",
       "package com.acme.util\nclass Outer {\n  object Inner {\n    fun twice(x: Int): Int = x * 2\n  }\n"
       "  class Mid {\n    object Deep {\n      fun run() {}\n    }\n  }\n}\n"},
      {"src/com/acme/other/Deep.kt", "package com.acme.other\nobject Deep {\n  fun run() {}\n}\n"},
      {"src/com/acme/app/Calc.kt",
       "package com.acme.app\nimport com.acme.util.Outer.Inner.twice\nimport com.acme.util.Outer.Mid.Deep\n"
       "class Calc {\n  fun a(x: Int): Int { return twice(x) }\n  fun b() { Deep.run() }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"CALLS src::com::acme::app::Calc::a -> src::com::acme::util::Outer::Inner::twice",
                                   "IMPORTS src::com::acme::app::Calc -> src::com::acme::util::Outer::Mid::Deep",
                                   "CALLS src::com::acme::app::Calc::b -> src::com::acme::util::Outer::Mid::Deep::run"}));
  EXPECT_THAT(edges, Not(Contains(std::string("CALLS src::com::acme::app::Calc::b -> src::com::acme::other::Deep::run"))));
}

// A Java import of a package no directory of the repository holds names a
// type outside it: the repository's namesake in another package is neither
// imported, nor extended, injected or called through that name; an import
// of a package the repository holds still binds.
TEST(Binding, JavaImportsFromOutsideNameNoNamesake) {
  const Files files = {
      {"src/com/acme/ui/View.java", "package com.acme.ui;\npublic class View {\n  public void draw() {}\n}\n"},
      {"src/com/acme/test/Assert.java",
       "package com.acme.test;\npublic class Assert {\n  public static void assertEquals(int a, int b) {}\n}\n"},
      {"src/com/acme/app/MyView.java",
       "package com.acme.app;\nimport android.view.View;\nimport static org.junit.Assert.assertEquals;\n"
       "import org.springframework.stereotype.Service;\n@Service\npublic class MyView extends View {\n"
       "  private View other;\n  public MyView(View v) {}\n  void go() { other.draw(); assertEquals(1, 1); }\n}\n"},
      {"src/com/acme/app/Own.java",
       "package com.acme.app;\nimport com.acme.ui.View;\npublic class Own extends View {\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"IMPORTS src::com::acme::app::Own -> src::com::acme::ui::View",
                                   "INHERITS_FROM src::com::acme::app::Own -> src::com::acme::ui::View"}));
  for (const char* wrong : {"IMPORTS src::com::acme::app::MyView -> src::com::acme::ui::View",
                            "INHERITS_FROM src::com::acme::app::MyView -> src::com::acme::ui::View",
                            "INJECTS src::com::acme::app::MyView -> src::com::acme::ui::View",
                            "CALLS src::com::acme::app::MyView::go -> src::com::acme::ui::View::draw",
                            "CALLS src::com::acme::app::MyView::go -> src::com::acme::test::Assert::assertEquals"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// The same holds for a Kotlin import, whose file may leave out its
// package's common root: com.acme.feed in feed/ still holds that package.
TEST(Binding, KotlinImportsFromOutsideNameNoNamesake) {
  const Files files = {
      {"src/com/acme/ui/View.kt", "package com.acme.ui\nopen class View {\n  fun draw() {}\n}\n"},
      {"src/com/acme/app/MyView.kt",
       "package com.acme.app\nimport android.view.View\nimport org.springframework.stereotype.Service\n"
       "@Service\nclass MyView(val v: View) : View() {\n  private val other: View = v\n"
       "  fun go() { other.draw() }\n}\n"},
      {"src/com/acme/app/Own.kt", "package com.acme.app\nimport com.acme.ui.View\nclass Own : View()\n"},
      {"app/feed/Feed.kt", "package com.acme.feed\nopen class Feed\n"},
      {"app/main/Home.kt", "package com.acme.main\nimport com.acme.feed.Feed\nclass Home : Feed()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"IMPORTS src::com::acme::app::Own -> src::com::acme::ui::View",
                                   "INHERITS_FROM src::com::acme::app::Own -> src::com::acme::ui::View",
                                   "IMPORTS app::main::Home -> app::feed::Feed",
                                   "INHERITS_FROM app::main::Home -> app::feed::Feed"}));
  for (const char* wrong : {"IMPORTS src::com::acme::app::MyView -> src::com::acme::ui::View",
                            "INHERITS_FROM src::com::acme::app::MyView -> src::com::acme::ui::View",
                            "INJECTS src::com::acme::app::MyView -> src::com::acme::ui::View",
                            "CALLS src::com::acme::app::MyView::go -> src::com::acme::ui::View::draw"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// Kotlin files of the project's common root package may sit directly in
// the source root, the root left out of the directories: an import of one
// of them still binds, though no directory is named like its package.
TEST(Binding, KotlinImportsOfTheCommonRootPackageBind) {
  const Files files = {
      {"app/src/main/kotlin/Application.kt", "package com.acme\nopen class Application\n"},
      {"app/src/main/kotlin/api/Routes.kt",
       "package com.acme.api\nimport com.acme.Application\nclass Routes : Application()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"IMPORTS app::src::main::kotlin::api::Routes -> app::src::main::kotlin::Application",
                                   "INHERITS_FROM app::src::main::kotlin::api::Routes -> "
                                   "app::src::main::kotlin::Application"}));
}

// A Java package spans its project's source sets: a test in
// src/test/java calls a type of its package in src/main/java by its simple
// name. Another package of the test root, or another project's same
// package, is not that package.
TEST(Binding, JavaPackagesSpanSourceSets) {
  const Files files = {
      {"svc/src/main/java/com/acme/Texts.java",
       "package com.acme;\npublic class Texts {\n  public static String fmt(String s) { return s; }\n}\n"},
      {"svc/src/test/java/com/acme/TextsTest.java",
       "package com.acme;\npublic class TextsTest {\n  void a() { Texts.fmt(\"x\"); }\n}\n"},
      {"svc/src/test/java/com/acme/other/OtherTest.java",
       "package com.acme.other;\npublic class OtherTest {\n  void b() { Texts.fmt(\"x\"); }\n}\n"},
      {"web/src/test/java/com/acme/WebTest.java",
       "package com.acme;\npublic class WebTest {\n  void c() { Texts.fmt(\"x\"); }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains(std::string("CALLS svc::src::test::java::com::acme::TextsTest::a -> "
                                          "svc::src::main::java::com::acme::Texts::fmt")));
  for (const char* wrong : {"CALLS svc::src::test::java::com::acme::other::OtherTest::b -> "
                            "svc::src::main::java::com::acme::Texts::fmt",
                            "CALLS web::src::test::java::com::acme::WebTest::c -> svc::src::main::java::com::acme::Texts::fmt"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// Java's on-demand imports: `import a.b.*;` lets a file name a.b's types by
// their simple names, `import static a.b.C.*;` C's static methods. A member
// of the calling class wins over both, a single-type import of the name
// shadows them, and a name two such packages both hold binds nothing.
TEST(Binding, JavaOnDemandImportsBindCalls) {
  const Files files = {
      {"src/com/acme/util/MathUtil.java",
       "package com.acme.util;\npublic final class MathUtil {\n  public static int twice(int x) { return x * 2; }\n"
       "  public static int half(int x) { return x / 2; }\n}\n"},
      {"src/com/acme/util/Texts.java",
       "package com.acme.util;\npublic class Texts {\n  public static String trim(String s) { return s; }\n}\n"},
      {"src/com/acme/other/Texts.java",
       "package com.acme.other;\npublic class Texts {\n  public static String trim(String s) { return s; }\n}\n"},
      {"src/com/acme/app/Calc.java",
       "package com.acme.app;\nimport static com.acme.util.MathUtil.*;\nimport com.acme.util.*;\n"
       "public class Calc {\n  int a(int x) { return twice(x); }\n  int half(int x) { return x; }\n"
       "  int b(int x) { return half(x); }\n  int c(int x) { return MathUtil.half(x); }\n"
       "  String d(String s) { return Texts.trim(s); }\n}\n"},
      {"src/com/acme/app/Both.java",
       "package com.acme.app;\nimport com.acme.util.*;\nimport com.acme.other.*;\n"
       "public class Both {\n  String e(String s) { return Texts.trim(s); }\n}\n"},
      {"src/com/acme/app/Shadowed.java",
       "package com.acme.app;\nimport com.acme.util.*;\nimport org.apache.commons.Texts;\n"
       "public class Shadowed {\n  String f(String s) { return Texts.trim(s); }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"CALLS src::com::acme::app::Calc::a -> src::com::acme::util::MathUtil::twice",
                                   "CALLS src::com::acme::app::Calc::b -> src::com::acme::app::Calc::half",
                                   "CALLS src::com::acme::app::Calc::c -> src::com::acme::util::MathUtil::half",
                                   "CALLS src::com::acme::app::Calc::d -> src::com::acme::util::Texts::trim"}));
  for (const char* wrong : {"CALLS src::com::acme::app::Calc::b -> src::com::acme::util::MathUtil::half",
                            "CALLS src::com::acme::app::Both::e -> src::com::acme::util::Texts::trim",
                            "CALLS src::com::acme::app::Both::e -> src::com::acme::other::Texts::trim",
                            "CALLS src::com::acme::app::Shadowed::f -> src::com::acme::util::Texts::trim"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// Kotlin's `import a.b.*` lets a file name a.b's types alike: a call through
// one binds, a name two such packages both hold binds nothing, and a
// single-type import of the name shadows them.
TEST(Binding, KotlinOnDemandImportsBindCalls) {
  const Files files = {
      {"src/com/acme/util/Texts.kt", "package com.acme.util\nobject Texts {\n  fun trim(s: String): String = s\n}\n"},
      {"src/com/acme/other/Texts.kt", "package com.acme.other\nobject Texts {\n  fun trim(s: String): String = s\n}\n"},
      {"src/com/acme/app/Calc.kt",
       "package com.acme.app\nimport com.acme.util.*\nclass Calc {\n  fun d(s: String): String = Texts.trim(s)\n}\n"},
      {"src/com/acme/app/Both.kt",
       "package com.acme.app\nimport com.acme.util.*\nimport com.acme.other.*\n"
       "class Both {\n  fun e(s: String): String = Texts.trim(s)\n}\n"},
      {"src/com/acme/app/Shadowed.kt",
       "package com.acme.app\nimport com.acme.util.*\nimport org.apache.commons.Texts\n"
       "class Shadowed {\n  fun f(s: String): String = Texts.trim(s)\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains(std::string("CALLS src::com::acme::app::Calc::d -> src::com::acme::util::Texts::trim")));
  for (const char* wrong : {"CALLS src::com::acme::app::Both::e -> src::com::acme::util::Texts::trim",
                            "CALLS src::com::acme::app::Both::e -> src::com::acme::other::Texts::trim",
                            "CALLS src::com::acme::app::Shadowed::f -> src::com::acme::util::Texts::trim"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A method the calling class inherits, or one a class around it inherits,
// wins over a static import of its name as a declared one does; a class
// whose superclass lies outside the repository still calls the import.
TEST(Binding, JavaInheritedMethodsShadowStaticImports) {
  const Files files = {
      {"src/com/acme/util/MathUtil.java",
       "package com.acme.util;\npublic final class MathUtil {\n  public static int twice(int x) { return x * 2; }\n}\n"},
      {"src/com/acme/app/Base.java",
       "package com.acme.app;\npublic class Base {\n  protected int twice(int x) { return x + x; }\n}\n"},
      {"src/com/acme/app/Calc.java",
       "package com.acme.app;\nimport static com.acme.util.MathUtil.twice;\n"
       "public class Calc extends Base {\n  int a(int x) { return twice(x); }\n"
       "  class Inner { int c(int x) { return twice(x); } }\n}\n"},
      {"src/com/acme/app/Screen.java",
       "package com.acme.app;\nimport static com.acme.util.MathUtil.twice;\n"
       "public class Screen extends android.view.View {\n  int d(int x) { return twice(x); }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({"CALLS src::com::acme::app::Calc::a -> src::com::acme::app::Base::twice",
                                   "CALLS src::com::acme::app::Calc::Inner::c -> src::com::acme::app::Base::twice",
                                   "CALLS src::com::acme::app::Screen::d -> src::com::acme::util::MathUtil::twice"}));
  for (const char* wrong : {"CALLS src::com::acme::app::Calc::a -> src::com::acme::util::MathUtil::twice",
                            "CALLS src::com::acme::app::Calc::Inner::c -> src::com::acme::util::MathUtil::twice"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Java or Kotlin field or parameter typed by a package path names that
// package's type: a call on it binds to that type's method, or to nothing
// when the package lies outside the repository, never to a namesake of the
// caller's own package.
TEST(Binding, JvmReceiversTypedByAPackagePath) {
  const Files files = {
      {"src/main/java/com/k/Promise.kt", "package com.k\n\ninterface Promise {\n  fun resolve(value: Any?)\n}\n"},
      {"src/main/java/com/c/Promise.java",
       "package com.c;\n\npublic interface Promise {\n  void resolve(Object value);\n}\n"},
      {"src/main/java/com/k/Wrapper.kt",
       "package com.k\n\nclass Wrapper(private val bridge: com.facebook.react.bridge.Promise, "
       "private val core: com.c.Promise?) {\n  private val own: Promise? = null\n"
       "  fun outside() { bridge.resolve(1) }\n  fun inside() { core?.resolve(1) }\n"
       "  fun local() { own?.resolve(1) }\n  fun param(p: com.c.Promise) { p.resolve(2) }\n}\n"},
      {"src/main/java/com/k/JWrapper.java",
       "package com.k;\n\npublic class JWrapper {\n  private com.facebook.react.bridge.Promise bridge;\n"
       "  private com.c.Promise core;\n  private Promise own;\n"
       "  void outside() { bridge.resolve(1); }\n  void inside() { core.resolve(1); }\n"
       "  void local() { own.resolve(1); }\n  void param(com.c.Promise p) { p.resolve(2); }\n"
       "  void field() { Holder.NONE.resolve(3); }\n}\n"},
      {"src/main/java/com/k/Holder.java",
       "package com.k;\n\npublic class Holder {\n  public static final com.c.Promise NONE = null;\n}\n"},
  };
  auto edges = build_edges(files);
  const std::string k = "src::main::java::com::k::";
  const std::string own = " -> src::main::java::com::k::Promise::resolve";
  const std::string core = " -> src::main::java::com::c::Promise::resolve";
  EXPECT_THAT(edges, IsSupersetOf({"CALLS " + k + "Wrapper::param" + core, "CALLS " + k + "JWrapper::field" + core}));
  EXPECT_THAT(edges, Not(Contains("CALLS " + k + "JWrapper::field" + own)));
  for (const std::string cls : {"Wrapper", "JWrapper"}) {
    EXPECT_THAT(edges, IsSupersetOf({"CALLS " + k + cls + "::inside" + core, "CALLS " + k + cls + "::local" + own}));
    for (const std::string& wrong : {"CALLS " + k + cls + "::outside" + own, "CALLS " + k + cls + "::inside" + own,
                                    "CALLS " + k + cls + "::param" + own})
      EXPECT_THAT(edges, Not(Contains(wrong)));
  }
}

// A Java call through a class named by its package path binds as through the
// imported class: static methods, a nested class and a static field's type;
// the path of another package binds nothing.
TEST(Binding, JavaCallsThroughFullyQualifiedClasses) {
  const Files files = {
      {"src/main/java/a/b/C.java",
       "package a.b;\npublic class C {\n  public static final C INSTANCE = new C();\n"
       "  public static int m() { return 1; }\n  public int n() { return 2; }\n"
       "  public static class Inner { public static int deep() { return 3; } }\n}\n"},
      {"src/main/java/x/y/C.java", "package x.y;\npublic class C {\n  public static int m() { return 4; }\n}\n"},
      {"src/main/java/c/D.java",
       "package c;\npublic class D {\n  public void run() {\n    a.b.C.m();\n"
       "    a.b.C.INSTANCE.n();\n    a.b.C.Inner.deep();\n    q.b.C.m();\n  }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS src::main::java::c::D::run -> src::main::java::a::b::C::m",
                         "CALLS src::main::java::c::D::run -> src::main::java::a::b::C::n",
                         "CALLS src::main::java::c::D::run -> src::main::java::a::b::C::Inner::deep",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS src::main::java::c::D::run -> src::main::java::x::y::C::m")));
}

// The same path led by a field of the caller is a call on that field.
TEST(Binding, JavaQualifiedPathLedByAFieldIsNoClass) {
  const Files files = {
      {"src/a/b/C.java", "package a.b;\npublic class C {\n  public static int m() { return 1; }\n}\n"},
      {"src/c/D.java", "package c;\npublic class D {\n  private Holder a;\n  public void run() {\n    a.b.C.m();\n  }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, Not(Contains("CALLS src::c::D::run -> src::a::b::C::m")));
}

// A static call through a class nested in a class named by its simple name,
// as a test builds a fixture with Pet.Builder.aPet(), binds as the imported
// or same-package class finds it, in Java and Kotlin alike: the namesake of
// another service is never taken.
TEST(Binding, JavaCallsThroughANestedClassOfANamedClass) {
  const std::string pet =
      "public record Pet(int id) {\n  public static final class Builder {\n"
      "    public static Builder aPet() { return new Builder(); }\n"
      "    public Builder id(int id) { return this; }\n  }\n"
      "  public static final Pet NONE = new Pet(0);\n  public int twice() { return 2 * id; }\n}\n";
  const Files files = {
      {"gw/src/main/java/gw/dto/Pet.java", "package gw.dto;\n" + pet},
      {"cs/src/main/java/cs/dto/Pet.java", "package cs.dto;\n" + pet},
      {"gw/src/test/java/gw/web/PetTest.java",
       "package gw.web;\nimport gw.dto.Pet;\nclass PetTest {\n  void t() {\n    Pet.Builder.aPet().id(1);\n"
       "    Pet.NONE.twice();\n    Other.Builder.aPet();\n  }\n}\n"},
      {"gw/src/main/java/gw/dto/Same.java", "package gw.dto;\nclass Same {\n  void t() { Pet.Builder.aPet(); }\n}\n"},
      {"k/kp/Conv.kt", "package kp\n\nobject Conv {\n    object Provider {\n        fun make() = 1\n    }\n}\n"},
      {"k/kq/Use.kt", "package kq\n\nimport kp.Conv\n\nclass Use {\n    fun f() = Conv.Provider.make()\n}\n"},
  };
  auto edges = build_edges(files);
  const std::string gw = "gw::src::main::java::gw::dto::Pet::", cs = "cs::src::main::java::cs::dto::Pet::";
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS gw::src::test::java::gw::web::PetTest::t -> " + gw + "Builder::aPet",
                         "CALLS gw::src::test::java::gw::web::PetTest::t -> " + gw + "twice",
                         "CALLS gw::src::main::java::gw::dto::Same::t -> " + gw + "Builder::aPet",
                         std::string("CALLS k::kq::Use::f -> k::kp::Conv::Provider::make"),
                     }));
  for (const std::string& wrong : {"CALLS gw::src::test::java::gw::web::PetTest::t -> " + cs + "Builder::aPet",
                                   "CALLS gw::src::main::java::gw::dto::Same::t -> " + cs + "Builder::aPet"})
    EXPECT_THAT(edges, Not(Contains(wrong)));
}

// A plain Kotlin call of a top-level function declared in another file of
// the caller's package binds to it; one of another package, or two
// namesakes in the package, do not.
TEST(Binding, KotlinTopLevelFunctionsOfThePackage) {
  const Files files = {
      {"k/p/Util.kt", "package p\n\nfun topLevel(x: Int) = x * 2\nfun twice(x: Int) = x\n"},
      {"k/p/More.kt", "package p\n\nfun twice(x: Int) = x * 2\n"},
      {"k/q/Other.kt", "package q\n\nfun elsewhere(x: Int) = x\n"},
      {"k/p/Service.kt",
       "package p\n\nclass Service {\n    fun compute(x: Int) = topLevel(x)\n    fun both(x: Int) = twice(x)\n"
       "    fun other(x: Int) = elsewhere(x)\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains("CALLS k::p::Service::compute -> k::p::Util::topLevel"));
  for (const char* wrong : {"k::p::Util::twice", "k::p::More::twice", "k::q::Other::elsewhere"})
    for (const char* from : {"both", "other"})
      EXPECT_THAT(edges, Not(Contains("CALLS k::p::Service::" + std::string(from) + " -> " + wrong)));
}

// A Kotlin call on a typed receiver whose type declares no such member binds
// to the top-level extension of that type the caller sees: of its own
// package, or imported; a member wins, and an extension of another type, of
// a package not imported, or one of two namesakes binds nothing.
TEST(Binding, KotlinExtensionFunctionsOnTypedReceivers) {
  const Files files = {
      {"k/p/A.kt",
       "package p\nclass Foo { fun own() {} }\nfun Foo.ext(): Int = 1\nfun Foo?.orNone(): Int = 0\n"
       "fun Foo.own() {}\nfun Bar.only(): Int = 2\nclass Bar\n"
       "class User(private val foo: Foo) {\n    fun run(c: Context) {\n        foo.own()\n        foo.ext()\n"
       "        foo.orNone()\n        foo.only()\n        c.shout()\n        c.hidden()\n        c.twice()\n"
       "    }\n}\n"},
      {"k/u/Ctx.kt", "package u\nfun Context.shout(): Int = 1\nfun Context.twice(): Int = 1\n"},
      {"k/v/Other.kt", "package v\nfun Context.hidden(): Int = 1\nfun Context.twice(): Int = 1\n"},
      {"k/p/B.kt", "package p\nimport u.shout\nimport v.twice\n"
                   "fun caller(foo: Foo, c: Context) {\n    foo.ext()\n    c.shout()\n}\n"},
      {"k/w/W.kt", "package w\nimport u.*\nfun wild(c: Context) {\n    c.shout()\n    c.hidden()\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::User::run -> k::p::Foo::own",
                         "CALLS k::p::User::run -> k::p::A::ext",
                         "CALLS k::p::User::run -> k::p::A::orNone",
                         "CALLS k::p::B::caller -> k::p::A::ext",
                         "CALLS k::p::B::caller -> k::u::Ctx::shout",
                         "CALLS k::w::W::wild -> k::u::Ctx::shout",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS k::w::W::wild -> k::v::Other::hidden")));
  for (const char* wrong : {"k::p::A::own", "k::p::A::only", "k::u::Ctx::shout", "k::v::Other::hidden",
                            "k::u::Ctx::twice", "k::v::Other::twice"})
    EXPECT_THAT(edges, Not(Contains("CALLS k::p::User::run -> " + std::string(wrong))));
}

// A Java call to a member the class inherits binds to the nearest
// superclass's declaration: a plain or this-call in the subclass, a super
// call (past the class's own declaration), a call on a field typed by the
// subclass or on a new object of it; what the class declares itself binds
// as before, and a class outside the hierarchy binds nothing.
TEST(Binding, JavaCallsToInheritedMembers) {
  const Files files = {
      {"j/p/Base.java", "package p;\npublic class Base {\n  void greet() {}\n  void own() {}\n  void wave() {}\n}\n"},
      {"j/p/Mid.java", "package p;\npublic class Mid extends Base {\n  void hop() {}\n  void wave() {}\n}\n"},
      {"j/p/Kid.java", "package p;\npublic class Kid extends Mid {\n  void own() {}\n"
                       "  void run() { greet(); this.hop(); super.own(); own(); wave(); }\n}\n"},
      {"j/p/User.java", "package p;\npublic class User {\n  private Kid kid;\n"
                        "  void use() { kid.greet(); this.kid.hop(); new Kid().wave(); }\n}\n"},
      {"j/p/Loner.java", "package p;\npublic class Loner {\n  void run() { greet(); }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS j::p::Kid::run -> j::p::Base::greet",
                         "CALLS j::p::Kid::run -> j::p::Mid::hop",
                         "CALLS j::p::Kid::run -> j::p::Base::own",
                         "CALLS j::p::Kid::run -> j::p::Kid::own",
                         "CALLS j::p::Kid::run -> j::p::Mid::wave",
                         "CALLS j::p::User::use -> j::p::Base::greet",
                         "CALLS j::p::User::use -> j::p::Mid::hop",
                         "CALLS j::p::User::use -> j::p::Mid::wave",
                     }));
  for (const char* wrong : {"CALLS j::p::Kid::run -> j::p::Base::wave", "CALLS j::p::User::use -> j::p::Base::wave",
                            "CALLS j::p::Loner::run -> j::p::Base::greet"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A plain Java call in a nested class, inner or static, that neither the
// class nor its supertypes answer binds to the enclosing class's member, its
// own or inherited, the innermost class that has one winning.
TEST(Binding, JavaNestedClassesCallTheEnclosingClassesMembers) {
  const Files files = {
      {"j/p/Base.java", "package p;\npublic class Base {\n  void greet() {}\n  void own() {}\n}\n"},
      {"j/p/Other.java", "package p;\npublic class Other {\n  void greet() {}\n}\n"},
      {"j/p/Outer.java", "package p;\npublic class Outer extends Base {\n  void own() {}\n"
                         "  class Inner {\n    void f() { greet(); own(); }\n"
                         "    class Deeper {\n      void d() { greet(); }\n    }\n  }\n"
                         "  static class Nested {\n    void g() { greet(); }\n  }\n"
                         "  class Shadow extends Other {\n    void h() { greet(); }\n  }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS j::p::Outer::Inner::f -> j::p::Base::greet",
                         "CALLS j::p::Outer::Inner::f -> j::p::Outer::own",
                         "CALLS j::p::Outer::Inner::Deeper::d -> j::p::Base::greet",
                         "CALLS j::p::Outer::Nested::g -> j::p::Base::greet",
                         "CALLS j::p::Outer::Shadow::h -> j::p::Other::greet",
                     }));
  for (const char* wrong : {"CALLS j::p::Outer::Inner::f -> j::p::Base::own",
                            "CALLS j::p::Outer::Shadow::h -> j::p::Base::greet"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A nested class's plain call reaches the enclosing class's member in a
// repository where no class names a supertype, as it does where one does.
TEST(Binding, JavaNestedClassesCallTheEnclosingClassesMembersWithoutHeritage) {
  const Files files = {
      {"j/p/Outer.java", "package p;\npublic class Outer {\n  static void util() {}\n  void own() {}\n"
                         "  static class Nested {\n    void n() { util(); }\n  }\n"
                         "  class Inner {\n    void f() { own(); }\n  }\n}\n"},
  };
  EXPECT_THAT(build_edges(files), IsSupersetOf({
                                      "CALLS j::p::Outer::Nested::n -> j::p::Outer::util",
                                      "CALLS j::p::Outer::Inner::f -> j::p::Outer::own",
                                  }));
}

// A Java super call naming an interface the class implements, I.super.m(),
// binds to I's member, its own or one I inherits, never to another
// supertype's; one naming the class or a class it lies in, Outer.super.m(),
// binds to the member that class's superclass has, never to its own.
TEST(Binding, JavaSuperCallsNamingTheirType) {
  const Files files = {
      {"j/p/Api.java", "package p;\npublic interface Api {\n  default void ping() {}\n  default void pong() {}\n}\n"},
      {"j/p/Deep.java", "package p;\npublic interface Deep extends Api {\n  default void deep() {}\n}\n"},
      {"j/p/Side.java", "package p;\npublic interface Side {\n  default void ping() {}\n}\n"},
      {"j/p/Stray.java", "package p;\npublic interface Stray {\n  default void stray() {}\n}\n"},
      {"j/p/Base.java", "package p;\npublic class Base {\n  void hop() {}\n}\n"},
      {"j/q/Far.java", "package q;\npublic interface Far {\n  default void far() {}\n}\n"},
      {"j/p/Impl.java", "package p;\nimport q.Far;\npublic class Impl extends Base implements Deep, Side, Far {\n"
                        "  public void ping() { Deep.super.ping(); }\n  public void deep() { Deep.super.deep(); }\n"
                        "  public void far() { Far.super.far(); }\n  public void stray() { Stray.super.stray(); }\n"
                        "  void hop() {}\n"
                        "  class Inner extends Base {\n    void hop() { Impl.super.hop(); }\n  }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS j::p::Impl::ping -> j::p::Api::ping",
                         "CALLS j::p::Impl::deep -> j::p::Deep::deep",
                         "CALLS j::p::Impl::far -> j::q::Far::far",
                         "CALLS j::p::Impl::Inner::hop -> j::p::Base::hop",
                     }));
  for (const char* wrong :
       {"CALLS j::p::Impl::ping -> j::p::Side::ping", "CALLS j::p::Impl::stray -> j::p::Stray::stray",
        "CALLS j::p::Impl::Inner::hop -> j::p::Impl::hop"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Java call on a qualified this, Outer.this.m(), from a class inside
// Outer binds to the member Outer declares, else to the one it inherits;
// never to the inner class's namesake, and to nothing when no enclosing
// class bears the name.
TEST(Binding, JavaCallsOnAQualifiedThis) {
  const Files files = {
      {"j/p/Base.java", "package p;\npublic class Base {\n  void up() {}\n}\n"},
      {"j/p/Outer.java", "package p;\npublic class Outer extends Base {\n  void own() {}\n"
                         "  class Inner {\n    void own() {}\n    void a() { Outer.this.own(); }\n"
                         "    void b() { p.Outer.this.up(); }\n    void c() { Other.this.own(); }\n"
                         "    class Deeper {\n      void d() { Outer.this.own(); }\n    }\n  }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS j::p::Outer::Inner::a -> j::p::Outer::own",
                         "CALLS j::p::Outer::Inner::b -> j::p::Base::up",
                         "CALLS j::p::Outer::Inner::Deeper::d -> j::p::Outer::own",
                     }));
  for (const char* wrong : {"CALLS j::p::Outer::Inner::a -> j::p::Outer::Inner::own",
                            "CALLS j::p::Outer::Inner::c -> j::p::Outer::own",
                            "CALLS j::p::Outer::Inner::c -> j::p::Outer::Inner::own"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A call to a member no superclass declares binds to the method an interface
// of the class, or of a superclass, declares, written plain, on this or on
// a field typed by the class; a superclass's method wins over an
// interface's, a Kotlin class named without a constructor call among the
// supertypes included, and Java's super reaches the superclass's interfaces
// only.
TEST(Binding, JvmCallsToInterfaceMembers) {
  const Files files = {
      {"j/p/Greeter.java", "package p;\npublic interface Greeter {\n  default void greet() {}\n"
                           "  default void wave() {}\n  default void nod() {}\n}\n"},
      {"j/p/Loud.java", "package p;\npublic interface Loud extends Greeter {\n  default void shout() {}\n}\n"},
      {"j/p/Base.java", "package p;\npublic class Base implements Loud {\n  void wave() {}\n}\n"},
      {"j/p/Kid.java", "package p;\npublic class Kid extends Base implements Runnable {\n"
                       "  public void run() { greet(); this.shout(); wave(); super.nod(); }\n}\n"},
      {"j/p/Plain.java", "package p;\npublic class Plain implements Greeter {\n  void go() { super.greet(); }\n}\n"},
      {"j/p/User.java", "package p;\npublic class User {\n  private Kid kid;\n"
                        "  void use() { kid.greet(); kid.wave(); }\n}\n"},
      {"k/q/Api.kt", "package q\ninterface Api {\n    fun ping() {}\n}\nclass Impl : Api {\n    fun run() {\n"
                     "        ping()\n    }\n}\nclass Caller(private val impl: Impl) {\n    fun go() {\n"
                     "        impl.ping()\n    }\n}\n"},
      {"k/q/Stack.kt", "package q\ninterface Wrapper {\n    fun up()\n}\nopen class Frag : Wrapper {\n"
                       "    constructor(x: Int)\n    override fun up() {}\n}\nclass Stack : Frag, Wrapper {\n"
                       "    constructor() : super(1)\n    override fun up() {\n        super.up()\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS j::p::Kid::run -> j::p::Greeter::greet",
                         "CALLS j::p::Kid::run -> j::p::Loud::shout",
                         "CALLS j::p::Kid::run -> j::p::Base::wave",
                         "CALLS j::p::Kid::run -> j::p::Greeter::nod",
                         "CALLS j::p::User::use -> j::p::Greeter::greet",
                         "CALLS j::p::User::use -> j::p::Base::wave",
                         "CALLS k::q::Impl::run -> k::q::Api::ping",
                         "CALLS k::q::Caller::go -> k::q::Api::ping",
                         "CALLS k::q::Stack::up -> k::q::Frag::up",
                     }));
  for (const char* wrong :
       {"CALLS j::p::Kid::run -> j::p::Greeter::wave", "CALLS j::p::User::use -> j::p::Greeter::wave",
        "CALLS j::p::Plain::go -> j::p::Greeter::greet", "CALLS k::q::Stack::up -> k::q::Wrapper::up"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Kotlin call on a typed receiver whose class inherits the member binds to
// the nearest superclass's declaration, through a local, a parameter or a
// field; a member a superclass or an interface declares wins over an
// extension of the same name, which still binds where no supertype declares
// the name. An extension a superclass declares among its members is no
// member of the subclass.
TEST(Binding, KotlinCallsToInheritedMembers) {
  const Files files = {
      {"k/p/Base.kt", "package p\nopen class Base {\n    fun greet() {}\n    fun wave() {}\n    fun Other.tag() {}\n}\n"
                      "class Other\n"
                      "open class Mid : Base() {\n    fun hop() {}\n}\n"},
      {"k/p/Kids.kt",
       "package p\ninterface Loud {\n    fun shout() {}\n}\nclass Kid : Mid(), Loud {\n    fun own() {}\n}\n"
       "fun Kid.greet() {}\nfun Kid.extOnly() {}\nfun Kid.shout() {}\n"
       "class User(private val kid: Kid) {\n    fun run(p: Kid) {\n        val k: Kid = Kid()\n        k.greet()\n"
       "        p.wave()\n        kid.hop()\n        k.extOnly()\n        k.own()\n        k.shout()\n        k.tag()\n"
       "    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::User::run -> k::p::Base::greet",
                         "CALLS k::p::User::run -> k::p::Base::wave",
                         "CALLS k::p::User::run -> k::p::Mid::hop",
                         "CALLS k::p::User::run -> k::p::Kids::extOnly",
                         "CALLS k::p::User::run -> k::p::Kid::own",
                     }));
  for (const char* extension : {"k::p::Kids::greet", "k::p::Kids::shout", "k::p::Base::tag"})
    EXPECT_THAT(edges, Not(Contains("CALLS k::p::User::run -> " + std::string(extension))));
}

// Inside a Kotlin extension function a plain call and a call on `this` are
// calls on the receiver: they bind to its type's member, own or inherited,
// which wins over a top-level function of the same name, else to another
// extension of that type, though never to the calling extension itself; a
// name the type does not know stays the plain call it is.
TEST(Binding, KotlinCallsOnAnExtensionsReceiver) {
  const Files files = {
      {"k/p/Foo.kt", "package p\nopen class Base {\n    fun inherited() {}\n}\nclass Foo : Base() {\n"
                     "    fun own() {}\n}\n"},
      {"k/p/Ext.kt",
       "package p\nfun own() {}\nfun helper() {}\nfun Foo.sibling() {}\n"
       "fun Foo.ext() {\n    own()\n    this.own()\n    inherited()\n    this.inherited()\n"
       "    this.sibling()\n    helper()\n}\n"
       "fun Closeable.close(block: () -> Unit) {\n    block()\n    this.close()\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Ext::ext -> k::p::Foo::own",
                         "CALLS k::p::Ext::ext -> k::p::Base::inherited",
                         "CALLS k::p::Ext::ext -> k::p::Ext::sibling",
                         "CALLS k::p::Ext::ext -> k::p::Ext::helper",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS k::p::Ext::ext -> k::p::Ext::own")));
  EXPECT_THAT(edges, Not(Contains("CALLS k::p::Ext::close -> k::p::Ext::close")));
}

// An extension a Kotlin class declares among its members is called on its
// receiver type within that class only, where it wins over a top-level
// extension of the name; inside it, a plain call is one on the extension's
// receiver.
TEST(Binding, KotlinMemberExtensions) {
  const Files files = {
      {"k/p/Scope.kt", "package p\nclass Foo {\n    fun own() {}\n}\nclass Scope {\n    fun Foo.helper() {\n"
                       "        own()\n    }\n    fun run(f: Foo) {\n        f.helper()\n    }\n}\n"
                       "class Elsewhere {\n    fun run(f: Foo) {\n        f.helper()\n    }\n}\n"},
      {"k/p/Top.kt", "package p\nfun Foo.helper() {}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Scope::run -> k::p::Scope::helper",
                         "CALLS k::p::Scope::helper -> k::p::Foo::own",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS k::p::Elsewhere::run -> k::p::Scope::helper")));
  EXPECT_THAT(edges, Contains("CALLS k::p::Elsewhere::run -> k::p::Top::helper"));
  EXPECT_THAT(edges, Not(Contains("CALLS k::p::Scope::run -> k::p::Top::helper")));
}

// A Kotlin call on a subclass's own object, written plain, on this or on
// super, binds to the member the nearest superclass declares; a member
// extension a superclass declares is called on its own receiver type, and a
// class without superclasses binds nothing.
TEST(Binding, KotlinOwnCallsToInheritedMembers) {
  const Files files = {
      {"k/p/Base.kt", "package p\nopen class Base {\n    fun greet() {}\n    open fun hop() {}\n"
                      "    fun Other.tag() {}\n}\nclass Other\n"},
      {"k/p/Kid.kt", "package p\nclass Kid : Base() {\n    override fun hop() {\n        super.hop()\n    }\n"
                     "    fun run() {\n        greet()\n        this.greet()\n        tag()\n    }\n}\n"
                     "class Loner {\n    fun run() {\n        greet()\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Kid::run -> k::p::Base::greet",
                         "CALLS k::p::Kid::hop -> k::p::Base::hop",
                     }));
  for (const char* wrong : {"CALLS k::p::Kid::run -> k::p::Base::tag",
                            "CALLS k::p::Loner::run -> k::p::Base::greet"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// Inside a Kotlin subclass's method, or an extension of a subclass, a plain
// call names the member the class inherits ahead of a top-level function of
// the name, whether that lies in the file, the package or an import; where
// no supertype declares the name, and in a class without supertypes, the
// top-level function binds as before.
TEST(Binding, KotlinInheritedMembersWinOverTopLevelFunctions) {
  const Files files = {
      {"k/p/Base.kt", "package p\nopen class Base {\n    fun greet() {}\n    fun wave() {}\n    fun hop() {}\n}\n"},
      {"k/p/Top.kt", "package p\nfun greet() {}\nfun helper() {}\n"},
      {"k/q/Hops.kt", "package q\nfun hop() {}\n"},
      {"k/p/Kid.kt", "package p\nimport q.hop\nfun wave() {}\nclass Kid : Base() {\n    fun run() {\n"
                     "        greet()\n        wave()\n        hop()\n        helper()\n    }\n}\n"
                     "class Loner {\n    fun run() {\n        greet()\n    }\n}\n"},
      {"k/p/Ext.kt", "package p\nfun Kid.ext() {\n    greet()\n    helper()\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Kid::run -> k::p::Base::greet",
                         "CALLS k::p::Kid::run -> k::p::Base::wave",
                         "CALLS k::p::Kid::run -> k::p::Base::hop",
                         "CALLS k::p::Kid::run -> k::p::Top::helper",
                         "CALLS k::p::Ext::ext -> k::p::Base::greet",
                         "CALLS k::p::Ext::ext -> k::p::Top::helper",
                         "CALLS k::p::Loner::run -> k::p::Top::greet",
                     }));
  for (const char* wrong : {"CALLS k::p::Kid::run -> k::p::Top::greet", "CALLS k::p::Kid::run -> k::p::Kid::wave",
                            "CALLS k::p::Kid::run -> k::q::Hops::hop", "CALLS k::p::Ext::ext -> k::p::Top::greet"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// An extension a Kotlin class declares among its members is called on its
// receiver type, never on the class's own: a call on an object of the class
// binds to a top-level extension of that name, or nothing, while its other
// members bind as before.
TEST(Binding, KotlinMemberExtensionsAreNoMembersOfTheirClass) {
  const Files files = {
      {"k/p/Base.kt", "package p\nclass Base {\n    fun Other.tag() {}\n    fun Other.mark() {}\n    fun own() {}\n}\n"
                      "class Other\n"},
      {"k/p/Top.kt", "package p\nfun Base.tag() {}\n"},
      {"k/p/Use.kt", "package p\nfun use(base: Base) {\n    base.tag()\n    base.mark()\n    base.own()\n}\n"
                     "fun Base.inside() {\n    mark()\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Use::use -> k::p::Top::tag",
                         "CALLS k::p::Use::use -> k::p::Base::own",
                     }));
  for (const char* wrong : {"CALLS k::p::Use::use -> k::p::Base::tag", "CALLS k::p::Use::use -> k::p::Base::mark",
                            "CALLS k::p::Use::inside -> k::p::Base::mark"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Kotlin super call that names its supertype, super<T>.m(), binds to T's
// member, its own or one T inherits, whatever the other supertypes declare.
TEST(Binding, KotlinSuperCallsNamingTheirSupertype) {
  const Files files = {
      {"k/p/Types.kt", "package p\ninterface Deep {\n    fun deep() {}\n}\ninterface Loud : Deep {\n"
                       "    fun hop() {}\n}\nopen class Base {\n    open fun hop() {}\n}\n"},
      {"k/p/Kid.kt", "package p\nclass Kid : Base(), Loud {\n    override fun hop() {}\n"
                     "    fun loud() {\n        super<Loud>.hop()\n        super<Loud>.deep()\n    }\n"
                     "    fun base() {\n        super<Base>.hop()\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Kid::loud -> k::p::Loud::hop",
                         "CALLS k::p::Kid::loud -> k::p::Deep::deep",
                         "CALLS k::p::Kid::base -> k::p::Base::hop",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS k::p::Kid::loud -> k::p::Base::hop")));
  EXPECT_THAT(edges, Not(Contains("CALLS k::p::Kid::base -> k::p::Loud::hop")));
}

// A Kotlin super call labelled with an outer class, super@Outer.m(), made
// in an inner class however deep, binds to the member Outer inherits, a
// superclass's ahead of an interface's, never to one the inner class's own
// superclass declares; super<T>@Outer.m() binds to T's member.
TEST(Binding, KotlinSuperCallsLabelledWithAnOuterClass) {
  const Files files = {
      {"k/p/Types.kt", "package p\nopen class Base {\n    open fun hop() {}\n}\ninterface Loud {\n"
                       "    fun shout() {}\n}\nopen class Other {\n    open fun hop() {}\n"
                       "    open fun shout() {}\n}\n"},
      {"k/p/Outer.kt", "package p\nclass Outer : Base(), Loud {\n    override fun hop() {}\n"
                       "    override fun shout() {}\n    inner class Inner : Other() {\n"
                       "        override fun hop() {\n            super@Outer.hop()\n        }\n"
                       "        override fun shout() {\n            super@Outer.shout()\n        }\n"
                       "        fun mine() {\n            super.hop()\n        }\n"
                       "        fun typed() {\n            super<Loud>@Outer.shout()\n        }\n"
                       "        inner class Deeper : Other() {\n            fun deep() {\n"
                       "                super@Outer.hop()\n            }\n        }\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Outer::Inner::hop -> k::p::Base::hop",
                         "CALLS k::p::Outer::Inner::shout -> k::p::Loud::shout",
                         "CALLS k::p::Outer::Inner::mine -> k::p::Other::hop",
                         "CALLS k::p::Outer::Inner::typed -> k::p::Loud::shout",
                         "CALLS k::p::Outer::Inner::Deeper::deep -> k::p::Base::hop",
                     }));
  for (const char* wrong : {"CALLS k::p::Outer::Inner::hop -> k::p::Other::hop",
                            "CALLS k::p::Outer::Inner::hop -> k::p::Outer::hop",
                            "CALLS k::p::Outer::Inner::shout -> k::p::Other::shout",
                            "CALLS k::p::Outer::Inner::typed -> k::p::Other::shout",
                            "CALLS k::p::Outer::Inner::Deeper::deep -> k::p::Other::hop"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A supertype named by its simple name is first the type an enclosing
// class declares, as Java and Kotlin scope nested types: a sibling nested
// class or interface, ahead of a top-level namesake elsewhere; the members
// it declares are then inherited.
TEST(Binding, JvmSupertypesNamedByANestedTypesSimpleName) {
  const Files files = {
      {"j/p/Outer.java", "package p;\npublic class Outer {\n    static abstract class Base {\n"
                         "        int size() { return 0; }\n    }\n    static class Kid extends Base {\n"
                         "        int twice() { return size() * 2; }\n    }\n    interface Shape { void draw(); }\n"
                         "    static class Sq implements Shape {\n        public void draw() {}\n    }\n}\n"},
      {"j/p/Base.java", "package p;\npublic class Base {\n    int size() { return 1; }\n}\n"},
      {"k/q/Tree.kt", "package q\nclass Tree {\n    open class Node {\n        fun visit() {}\n    }\n"
                      "    class Leaf : Node() {\n        fun go() {\n            visit()\n        }\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "INHERITS_FROM j::p::Outer::Kid -> j::p::Outer::Base",
                         "IMPLEMENTS j::p::Outer::Sq -> j::p::Outer::Shape",
                         "CALLS j::p::Outer::Kid::twice -> j::p::Outer::Base::size",
                         "INHERITS_FROM k::q::Tree::Leaf -> k::q::Tree::Node",
                         "CALLS k::q::Tree::Leaf::go -> k::q::Tree::Node::visit",
                     }));
  EXPECT_THAT(edges, Not(Contains(std::string("INHERITS_FROM j::p::Outer::Kid -> j::p::Base"))));
}

// An import of a type nested in a class, import p.Outer.Base, binds the
// nested type, ahead of a top-level namesake elsewhere, in the package the
// import names as a directory or in the class's own file.
TEST(Binding, JvmImportsOfNestedTypes) {
  const Files files = {
      {"j/p/Outer.java", "package p;\npublic class Outer {\n    public static class Base {\n"
                         "        public int size() { return 0; }\n    }\n}\n"},
      {"j/p/Base.java", "package p;\npublic class Base {\n    public int size() { return 1; }\n}\n"},
      {"j/q/B.java", "package q;\nimport p.Outer.Base;\npublic class B extends Base {\n"
                     "    int g() { return size(); }\n}\n"},
      {"k/r/C.kt", "package r\nimport p.Outer.Base\nclass C : Base()\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "IMPORTS j::q::B -> j::p::Outer::Base",
                         "INHERITS_FROM j::q::B -> j::p::Outer::Base",
                         "CALLS j::q::B::g -> j::p::Outer::Base::size",
                         "INHERITS_FROM k::r::C -> j::p::Outer::Base",
                     }));
  for (const char* wrong : {"INHERITS_FROM j::q::B -> j::p::Base", "IMPORTS j::q::B -> j::p::Base",
                            "INHERITS_FROM k::r::C -> j::p::Base"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Kotlin call labelled with an outer class, this@Outer.m(), made in an
// inner class calls on the outer object: Outer's own member, else the one
// it inherits, never the inner class's namesake; a label naming no
// enclosing class (a lambda's) binds nothing.
TEST(Binding, KotlinThisCallsLabelledWithAnOuterClass) {
  const Files files = {
      {"k/p/Base.kt", "package p\nopen class Base {\n    open fun lift() {}\n}\n"},
      {"k/p/Outer.kt", "package p\nclass Outer : Base() {\n    fun ping() {}\n    fun run() {}\n"
                       "    inner class In {\n        fun run() {}\n        fun lift() {}\n"
                       "        fun go() {\n            this@Outer.ping()\n            this@Outer.run()\n"
                       "            this@Outer.lift()\n            this.run()\n        }\n"
                       "        fun later() {\n            listOf(1).apply { this@apply.run() }\n        }\n"
                       "        inner class Deeper {\n            fun deep() {\n"
                       "                this@Outer.ping()\n                this@In.run()\n            }\n        }\n"
                       "    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Outer::In::go -> k::p::Outer::ping",
                         "CALLS k::p::Outer::In::go -> k::p::Outer::run",
                         "CALLS k::p::Outer::In::go -> k::p::Base::lift",
                         "CALLS k::p::Outer::In::go -> k::p::Outer::In::run",
                         "CALLS k::p::Outer::In::Deeper::deep -> k::p::Outer::ping",
                         "CALLS k::p::Outer::In::Deeper::deep -> k::p::Outer::In::run",
                     }));
  for (const char* wrong : {"CALLS k::p::Outer::In::go -> k::p::Outer::In::lift",
                            "CALLS k::p::Outer::In::later -> k::p::Outer::In::run",
                            "CALLS k::p::Outer::In::later -> k::p::Outer::run"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A plain Kotlin call in an inner class that neither the class nor its
// supertypes answer binds to the outer object's member, its own (a
// companion's among them) or inherited, innermost first, ahead of a
// top-level function of the name; a nested class without `inner` has no
// outer object, so its plain calls bind as before.
TEST(Binding, KotlinInnerClassesCallTheOuterObjectsMembers) {
  const Files files = {
      {"k/p/Top.kt", "package p\nfun own() {}\nfun helper() {}\nopen class Base {\n    fun greet() {}\n}\n"
                     "open class Other {\n    fun greet() {}\n}\n"},
      {"k/p/Outer.kt", "package p\nclass Outer : Base() {\n    fun own() {}\n    companion object {\n"
                       "        fun make() {}\n    }\n    inner class Inner {\n        fun f() {\n"
                       "            own()\n            greet()\n            make()\n            helper()\n"
                       "        }\n        inner class Deeper {\n            fun d() {\n                greet()\n"
                       "                own()\n            }\n        }\n    }\n"
                       "    inner class Shadow : Other() {\n        fun h() {\n            greet()\n        }\n    }\n"
                       "    class Nested {\n        fun g() {\n            own()\n            greet()\n"
                       "        }\n        inner class Within {\n            fun w() {\n                own()\n"
                       "            }\n        }\n    }\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Outer::Inner::f -> k::p::Outer::own",
                         "CALLS k::p::Outer::Inner::f -> k::p::Base::greet",
                         "CALLS k::p::Outer::Inner::f -> k::p::Outer::make",
                         "CALLS k::p::Outer::Inner::f -> k::p::Top::helper",
                         "CALLS k::p::Outer::Inner::Deeper::d -> k::p::Base::greet",
                         "CALLS k::p::Outer::Inner::Deeper::d -> k::p::Outer::own",
                         "CALLS k::p::Outer::Shadow::h -> k::p::Other::greet",
                         "CALLS k::p::Outer::Nested::g -> k::p::Top::own",
                         "CALLS k::p::Outer::Nested::Within::w -> k::p::Top::own",
                     }));
  for (const char* wrong :
       {"CALLS k::p::Outer::Inner::f -> k::p::Top::own", "CALLS k::p::Outer::Inner::Deeper::d -> k::p::Top::own",
        "CALLS k::p::Outer::Shadow::h -> k::p::Base::greet", "CALLS k::p::Outer::Nested::g -> k::p::Outer::own",
        "CALLS k::p::Outer::Nested::g -> k::p::Base::greet",
        "CALLS k::p::Outer::Nested::Within::w -> k::p::Outer::own"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A plain Kotlin call in a nested class without `inner`, or in an object
// nested in a class, reaches the companion members of the classes around
// it, ahead of a top-level function of the name, but never their instance
// members; the companion members are reached through the class's name too,
// and through its companion's, Outer.Companion.
TEST(Binding, KotlinNestedClassesCallTheOuterCompanionsMembers) {
  const Files files = {
      {"k/p/Top.kt", "package p\nfun make() {}\nfun inst() {}\n"},
      {"k/p/Outer.kt", "package p\nclass Outer {\n    fun inst() {}\n    companion object {\n"
                       "        fun make() {}\n    }\n    class Builder {\n        fun build() {\n"
                       "            make()\n            inst()\n        }\n        class Deep {\n"
                       "            fun d() {\n                make()\n            }\n        }\n"
                       "        inner class Within {\n            fun w() {\n                make()\n"
                       "                inst()\n            }\n        }\n    }\n"
                       "    object Factory {\n        fun f() {\n            make()\n        }\n    }\n}\n"},
      {"k/q/Use.kt", "package q\nimport p.Outer\nfun use() {\n    Outer.make()\n}\n"
                     "fun viaCompanion() {\n    Outer.Companion.make()\n}\n"
                     "fun viaPath() {\n    p.Outer.Companion.make()\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::p::Outer::Builder::build -> k::p::Outer::make",
                         "CALLS k::p::Outer::Builder::build -> k::p::Top::inst",
                         "CALLS k::p::Outer::Builder::Deep::d -> k::p::Outer::make",
                         "CALLS k::p::Outer::Builder::Within::w -> k::p::Outer::make",
                         "CALLS k::p::Outer::Builder::Within::w -> k::p::Top::inst",
                         "CALLS k::p::Outer::Factory::f -> k::p::Outer::make",
                         "CALLS k::q::Use::use -> k::p::Outer::make",
                         "CALLS k::q::Use::viaCompanion -> k::p::Outer::make",
                         "CALLS k::q::Use::viaPath -> k::p::Outer::make",
                     }));
  for (const char* wrong :
       {"CALLS k::p::Outer::Builder::build -> k::p::Top::make",
        "CALLS k::p::Outer::Builder::build -> k::p::Outer::inst",
        "CALLS k::p::Outer::Builder::Within::w -> k::p::Outer::inst", "CALLS k::q::Use::use -> k::p::Top::make"})
    EXPECT_THAT(edges, Not(Contains(std::string(wrong))));
}

// A Kotlin call through a type named by its package path binds as through
// the imported type: a class, a nested class, an object; a path that names
// no package of the repository, or begins with a local, binds nothing.
TEST(Binding, KotlinCallsThroughPackagePaths) {
  const Files files = {
      {"k/a/b/Util.kt", "package a.b\nclass Helper {\n    companion object {\n        fun make() {}\n    }\n"
                        "    class Inner {\n        fun go() {}\n    }\n}\n"
                        "object Tools {\n    fun run() {}\n}\n"},
      {"k/c/Use.kt", "package c\nfun use(a: Local) {\n    a.b.Helper.make()\n    a.b.Helper.Inner.go()\n"
                     "    a.b.Tools.run()\n    x.y.Helper.make()\n}\nclass Local\n"},
      {"k/c/Other.kt", "package c\nfun other() {\n    a.b.Helper.make()\n    a.b.Helper.Inner.go()\n    a.b.Tools.run()\n}\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "CALLS k::c::Other::other -> k::a::b::Helper::Inner::go",
                         "CALLS k::c::Other::other -> k::a::b::Tools::run",
                     }));
  for (const char* callee : {"k::a::b::Helper::make", "k::a::b::Helper::Inner::go", "k::a::b::Tools::run"})
    EXPECT_THAT(edges, Not(Contains("CALLS k::c::Use::use -> " + std::string(callee))));
}

// A Clojure call through a required namespace binds to its function: by the
// namespace's alias, by its full name with or without an alias, and by a
// referred name.
TEST(Binding, ClojureCallsThroughRequiredNamespaces) {
  const Files files = {
      {"src/app/util.clj", "(ns app.util)\n(defn shout [s] (str s \"!\"))\n(defn whisper [s] s)\n"},
      {"src/app/core.clj",
       "(ns app.core\n  (:require [app.util :as u :refer [whisper]]))\n"
       "(defn greet [n] (u/shout n))\n(defn greet3 [n] (whisper n))\n(defn greet4 [u] (:name u))\n"},
      {"src/app/plain.clj", "(ns app.plain\n  (:require [app.util]))\n(defn greet2 [n] (app.util/shout n))\n"},
      {"src/app/both.clj",
       "(ns app.both\n  (:require [app.util :as u]))\n(defn greet5 [n] (app.util/shout n))\n(defn greet6 [n] (u/whisper n))\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, IsSupersetOf({
                         "IMPORTS src::app::core -> src::app::util",
                         "CALLS src::app::core::greet -> src::app::util::shout",
                         "CALLS src::app::plain::greet2 -> src::app::util::shout",
                         "CALLS src::app::core::greet3 -> src::app::util::whisper",
                         "CALLS src::app::both::greet5 -> src::app::util::shout",
                         "CALLS src::app::both::greet6 -> src::app::util::whisper",
                     }));
  // `(:name u)` reads a key of the argument u, which also names the alias.
  EXPECT_THAT(edges, Not(Contains("CALLS src::app::core::greet4 -> src::app::util")));
}

// A plain call never names a namespace: `(str ...)` calls the function str
// even where `str` is also the alias of a required namespace, as
// `[clojure.string :as str]` makes it.
TEST(Binding, ClojurePlainCallNamedLikeAnAlias) {
  const Files files = {
      {"src/app/text.clj", "(ns app.text)\n(defn join [sep xs] xs)\n"},
      {"src/app/label.clj",
       "(ns app.label\n  (:require [app.text :as str]))\n(defn label [xs] (str \"[\" (str/join \",\" xs) \"]\"))\n"},
  };
  auto edges = build_edges(files);
  EXPECT_THAT(edges, Contains("CALLS src::app::label::label -> src::app::text::join"));
  EXPECT_THAT(edges, Not(Contains("CALLS src::app::label::label -> src::app::text")));
}

// An Elixir module named in full binds wherever it is named: an alias whose
// last segment two modules share, a fully qualified call, and a plain call
// of a function an `import` brings, which the caller's own module wins over.
TEST(Binding, ElixirModulesByTheirFullNames) {
  const Files files = {
      {"lib/my_app/repo.ex", "defmodule MyApp.Repo do\n  def get(id), do: id\n  def insert(x), do: x\nend\n"},
      {"lib/my_app/helpers.ex",
       "defmodule MyApp.Helpers do\n  def normalize(a), do: a\n  def own(a), do: a\nend\n"},
      {"lib/my_app/accounts/user.ex", "defmodule MyApp.Accounts.User do\n  def changeset(a), do: a\nend\n"},
      {"lib/my_app/admin/user.ex", "defmodule MyApp.Admin.User do\n  def changeset(a), do: a\nend\n"},
      {"lib/my_app/accounts.ex",
       "defmodule MyApp.Accounts do\n  alias MyApp.Repo\n  alias MyApp.Accounts.User\n  import MyApp.Helpers\n"
       "  def get_user(id) do\n    Repo.get(id)\n  end\n"
       "  def create(attrs) do\n    x = normalize(attrs)\n    MyApp.Repo.insert(x)\n  end\n"
       "  def change(attrs) do\n    User.changeset(attrs)\n  end\n"
       "  def keep(a) do\n    own(a)\n  end\n  def own(a), do: a\nend\n"},
      {"lib/my_app/other.ex", "defmodule MyApp.Other do\n  def call(a) do\n    normalize(a)\n"
                              "    MyApp.Admin.User.changeset(a)\n  end\nend\n"},
  };
  auto edges = build_edges(files);
  const std::string accounts = "lib::my_app::accounts::MyApp.Accounts::";
  EXPECT_THAT(edges, IsSupersetOf(std::vector<std::string>{
                         "IMPORTS lib::my_app::accounts -> lib::my_app::accounts::user::MyApp.Accounts.User",
                         "IMPORTS lib::my_app::accounts -> lib::my_app::helpers::MyApp.Helpers",
                         "CALLS " + accounts + "get_user -> lib::my_app::repo::MyApp.Repo::get",
                         "CALLS " + accounts + "create -> lib::my_app::helpers::MyApp.Helpers::normalize",
                         "CALLS " + accounts + "create -> lib::my_app::repo::MyApp.Repo::insert",
                         "CALLS " + accounts + "change -> lib::my_app::accounts::user::MyApp.Accounts.User::changeset",
                         "CALLS " + accounts + "keep -> " + accounts + "own",
                         "CALLS lib::my_app::other::MyApp.Other::call -> "
                         "lib::my_app::admin::user::MyApp.Admin.User::changeset",
                     }));
  EXPECT_THAT(edges, Not(Contains("CALLS " + accounts + "keep -> lib::my_app::helpers::MyApp.Helpers::own")));
  // Without the import the plain name binds nothing.
  EXPECT_THAT(edges, Not(Contains("CALLS lib::my_app::other::MyApp.Other::call -> "
                                  "lib::my_app::helpers::MyApp.Helpers::normalize")));
}

}  // namespace binding_test
}  // namespace tarv_engine::build::lang_build
