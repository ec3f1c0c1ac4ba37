// Server routes per framework: qnames, handlers, prefixes and the summary
// line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/code_nav.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/python/tests/py_parse.h"

namespace routes_test {

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using namespace py_test;

// One line per route, then one per HANDLED_BY edge or reference.
std::string route_lines(const Parsed& p) {
  std::string out;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ROUTE) out += "route " + p.qname(n.id) + "\n";
  for (const auto& e : p.fp.edges)
    if (e.category == ec::HANDLED_BY) out += p.qname(e.from) + " -> " + p.qname(e.to) + "\n";
  for (const auto& r : p.fp.unresolved)
    if (r.category == ec::HANDLED_BY)
      out += p.qname(r.from) + " -> " + tarv_parser_testing::qualifier_text(r.qualifier) + "\n";
  return out;
}

TEST(PyRoutes, Frameworks) {
  struct Case {
    const char* name;
    const char* src;
    const char* want;
  } cases[] = {
      {"flask route with methods",
       "from flask import Flask\napp = Flask(__name__)\n"
       "@app.route('/users', methods=['GET', 'post'])\ndef users(): pass\n"
       "@app.route('/')\ndef index(): pass\n",
       "route GET /users\nroute POST /users\nroute GET /\n"
       "GET /users -> app::users\nPOST /users -> app::users\nGET / -> app::index\n"},
      {"flask blueprint prefix and verb decorators",
       "bp = Blueprint('items', __name__, url_prefix='/api/items')\n"
       "@bp.get('/<int:id>')\ndef show(id): pass\n@bp.delete('')\ndef drop(): pass\n",
       "route GET /api/items/<int:id>\nroute DELETE /api/items/\n"
       "GET /api/items/<int:id> -> app::show\nDELETE /api/items/ -> app::drop\n"},
      {"register_blueprint after the routes: its url_prefix replaces the blueprint's",
       "bp = Blueprint('a', __name__, url_prefix='/a')\n@bp.route('/x')\ndef x(): pass\n"
       "app = Flask(__name__)\napp.register_blueprint(bp, url_prefix='/v1')\n",
       "route GET /v1/x\nGET /v1/x -> app::x\n"},
      {"register_blueprint without url_prefix, with an empty one, and a nested blueprint",
       "app = Flask(__name__)\n"
       "b = Blueprint('b', __name__, url_prefix='/b')\n@b.route('/y')\ndef y(): pass\n"
       "c = Blueprint('c', __name__, url_prefix='/c')\n@c.route('/z')\ndef z(): pass\n"
       "parent = Blueprint('p', __name__, url_prefix='/p')\n"
       "child = Blueprint('k', __name__, url_prefix='/k')\n@child.route('/w')\ndef w(): pass\n"
       "app.register_blueprint(b)\napp.register_blueprint(c, url_prefix='')\n"
       "parent.register_blueprint(child, url_prefix='/kid')\napp.register_blueprint(parent)\n",
       "route GET /b/y\nroute GET /z\nroute GET /p/kid/w\n"
       "GET /b/y -> app::y\nGET /z -> app::z\nGET /p/kid/w -> app::w\n"},
      {"fastapi router prefix and include_router",
       "from fastapi import FastAPI, APIRouter\napp = FastAPI()\nrouter = APIRouter(prefix='/users')\n"
       "@router.get('/{user_id}')\nasync def read(user_id: int): pass\n"
       "@app.api_route('/health', methods=['GET', 'HEAD'])\ndef health(): pass\n"
       "app.include_router(router, prefix='/api')\n",
       "route GET /api/users/{user_id}\nroute GET /health\nroute HEAD /health\n"
       "GET /api/users/{user_id} -> app::read\nGET /health -> app::health\nHEAD /health -> app::health\n"},
      {"prefixes named by module string constants, one assigned after the mount",
       "from fastapi import FastAPI, APIRouter\nAPI = '/api'\nUSERS = '/users'\n"
       "app = FastAPI()\nrouter = APIRouter(prefix=USERS)\n"
       "@router.get('/{id}')\ndef read(id: int): pass\n"
       "def mount():\n  app.include_router(router, prefix=LATE)\n"
       "LATE = '/late'\n"
       "bp = Blueprint('b', __name__, url_prefix=API)\n@bp.route('/x')\ndef x(): pass\n"
       "other = Blueprint('o', __name__, url_prefix=UNKNOWN)\n@other.route('/y')\ndef y(): pass\n",
       "route GET /late/users/{id}\nroute GET /api/x\nroute GET /y\n"
       "GET /late/users/{id} -> app::read\nGET /api/x -> app::x\nGET /y -> app::y\n"},
      {"receiver known only by name; class method handler",
       "from fastapi import APIRouter\nclass V:\n  @user_router.post(path='/u')\n  def create(self): pass\n",
       "route POST /u\nPOST /u -> app::V::create\n"},
      {"not routes: cache.get, no path, unknown receiver",
       "@cache.get('/k')\ndef a(): pass\n@app.get()\ndef b(): pass\n@app.get(PATH)\ndef c(): pass\n", ""},
      {"route in an app factory: its view is declared under the factory; other nested functions are not",
       "def create_app():\n  app = Flask(__name__)\n  @app.route('/ping')\n  def ping(): pass\n"
       "  def helper(): pass\n  return app\n",
       "route GET /ping\nGET /ping -> app::create_app::ping\n"},
      {"django url patterns",
       "from django.urls import path, re_path, include\nfrom . import views\n"
       "urlpatterns = [\n  path('users/<int:pk>/', views.user_detail, name='user'),\n"
       "  re_path(r'^articles/(?P<year>[0-9]{4})/$', archive),\n  path('about/', AboutView.as_view()),\n"
       "  path('api/', include('api.urls')),\n]\n",
       "route ANY /users/<int:pk>/\nroute ANY /articles/(?P<year>[0-9]{4})/\nroute ANY /about/\n"
       "ANY /users/<int:pk>/ -> Attribute { base: \"views\", name: \"user_detail\" }\n"
       "ANY /articles/(?P<year>[0-9]{4})/ -> Bare(\"archive\")\nANY /about/ -> Bare(\"AboutView\")\n"},
      {"django include of a list written in place, nested, and of a namespace tuple of one",
       "from django.urls import path, include\n"
       "urlpatterns = [\n  path('api/', include([\n    path('users/', views.users),\n"
       "    path('v1/', include(([path('ping', ping)], 'v1'))),\n  ])),\n  path('x/', x),\n]\n",
       "route ANY /api/users/\nroute ANY /api/v1/ping\nroute ANY /x/\n"
       "ANY /api/users/ -> Attribute { base: \"views\", name: \"users\" }\n"
       "ANY /api/v1/ping -> Bare(\"ping\")\nANY /x/ -> Bare(\"x\")\n"},
      {"django root pattern, alone and in an include written in place",
       "from django.urls import path, include\n"
       "urlpatterns = [\n  path('', views.index),\n  path('api/', include([path('', views.api)])),\n]\n",
       "route ANY /\nroute ANY /api/\n"
       "ANY / -> Attribute { base: \"views\", name: \"index\" }\n"
       "ANY /api/ -> Attribute { base: \"views\", name: \"api\" }\n"},
      {"django include of a module-level list, nested, and of a list under two routes",
       "from django.urls import path, include\n"
       "deep = [path('d/', views.d)]\n"
       "extra = [path('reports/', views.report), path('more/', include(deep))]\n"
       "other = [path('o/', views.o)]\n"
       "urlpatterns = [\n  path('credit/', include(extra)),\n  path('a/', include(other)),\n"
       "  path('b/', include(other)),\n  path('', views.index),\n]\n",
       "route ANY /credit/more/d/\nroute ANY /credit/reports/\nroute ANY /a/o/\nroute ANY /b/o/\nroute ANY /\n"
       "ANY /credit/more/d/ -> Attribute { base: \"views\", name: \"d\" }\n"
       "ANY /credit/reports/ -> Attribute { base: \"views\", name: \"report\" }\n"
       "ANY /a/o/ -> Attribute { base: \"views\", name: \"o\" }\n"
       "ANY /b/o/ -> Attribute { base: \"views\", name: \"o\" }\n"
       "ANY / -> Attribute { base: \"views\", name: \"index\" }\n"},
      {"django f-string routes keep a placeholder, an include's too",
       "from django.urls import path, re_path, include\n"
       "urlpatterns = [\n  path(f'{base}/', include([path('x/', views.x)])),\n"
       "  re_path(rf'^{p}/y/$', y),\n  path(f'z/{n}/', z),\n]\n",
       "route ANY /${\u2026}/x/\nroute ANY /${\u2026}/y/\nroute ANY /z/${\u2026}/\n"
       "ANY /${\u2026}/x/ -> Attribute { base: \"views\", name: \"x\" }\n"
       "ANY /${\u2026}/y/ -> Bare(\"y\")\nANY /z/${\u2026}/ -> Bare(\"z\")\n"},
      {"flask add_url_rule",
       "bp = Blueprint('u', __name__, url_prefix='/u')\n"
       "bp.add_url_rule('/<id>', view_func=UserAPI.as_view('user'), methods=['GET', 'PUT'])\n"
       "app.add_url_rule('/', 'index', views.index)\napp.add_url_rule('/x')\n",
       "route GET /u/<id>\nroute PUT /u/<id>\nroute GET /\n"
       "GET /u/<id> -> Bare(\"UserAPI\")\nPUT /u/<id> -> Bare(\"UserAPI\")\n"
       "GET / -> Attribute { base: \"views\", name: \"index\" }\n"},
      {"views wrapped by hand: a decorator call, a decorator factory's, a wrapped class view, a method",
       "from django.urls import path\n"
       "urlpatterns = [\n  path('dash/', login_required(views.dashboard)),\n"
       "  path('home/', cache_page(60)(views.home)),\n"
       "  path('report/', login_required(views.Report.as_view())),\n"
       "  path('wrapped/', views.wrapper(views.home)),\n"
       "  path('mine/', self.admin_site.admin_view(self.my_view)),\n"
       "  path('made/', views.Factory.build()),\n  path('named/', make_view('x')),\n]\n"
       "app.add_url_rule('/plain', view_func=login_required(plain))\n",
       "route ANY /dash/\nroute ANY /home/\nroute ANY /report/\nroute ANY /wrapped/\nroute ANY /mine/\n"
       "route ANY /made/\nroute ANY /named/\nroute GET /plain\n"
       "ANY /dash/ -> Attribute { base: \"views\", name: \"dashboard\" }\n"
       "ANY /home/ -> Attribute { base: \"views\", name: \"home\" }\n"
       "ANY /report/ -> Attribute { base: \"views\", name: \"Report\" }\n"
       "ANY /wrapped/ -> Attribute { base: \"views\", name: \"home\" }\n"
       "ANY /mine/ -> Attribute { base: \"self\", name: \"my_view\" }\n"
       "ANY /made/ -> Attribute { base: \"views\", name: \"Factory\" }\n"
       "GET /plain -> Bare(\"plain\")\n"},
      {"flask class views registered without methods serve the verbs the class declares",
       "from flask.views import MethodView, View\n"
       "class ItemAPI(MethodView):\n  def get(self, id): pass\n  @auth\n  def post(self): pass\n"
       "  def helper(self): pass\n"
       "class Ping(View):\n  methods = ['GET', 'HEAD']\n  def dispatch_request(self): pass\n"
       "app.add_url_rule('/items/<id>', view_func=ItemAPI.as_view('items'))\n"
       "app.add_url_rule('/ping', view_func=Ping.as_view('ping'))\n"
       "app.add_url_rule('/only', view_func=ItemAPI.as_view('only'), methods=['PUT'])\n"
       "app.add_url_rule('/ext', view_func=Imported.as_view('ext'))\n",
       "route GET /items/<id>\nroute POST /items/<id>\nroute GET /ping\nroute HEAD /ping\nroute PUT /only\n"
       "route GET /ext\n"
       "GET /items/<id> -> Bare(\"ItemAPI\")\nPOST /items/<id> -> Bare(\"ItemAPI\")\n"
       "GET /ping -> Bare(\"Ping\")\nHEAD /ping -> Bare(\"Ping\")\nPUT /only -> Bare(\"ItemAPI\")\n"
       "GET /ext -> Bare(\"Imported\")\n"},
      {"a view through self or cls in a method names the method's class, one nested deeper stays",
       "from django.urls import path\n"
       "class Site:\n  def get_urls(self):\n    def wrap(v): return v\n"
       "    return [path('', wrap(self.index)), path('login/', self.login)]\n"
       "  @classmethod\n  def more(cls):\n    return [path('c/', cls.c)]\n"
       "  def mount(self, app):\n    app.add_url_rule('/f', view_func=self.f)\n"
       "class Outer:\n  class Inner:\n    def urls(self):\n      return [path('in/', self.v)]\n",
       "route ANY /\nroute ANY /login/\nroute ANY /c/\nroute GET /f\nroute ANY /in/\n"
       "ANY / -> Attribute { base: \"Site\", name: \"index\" }\n"
       "ANY /login/ -> Attribute { base: \"Site\", name: \"login\" }\n"
       "ANY /c/ -> Attribute { base: \"Site\", name: \"c\" }\n"
       "GET /f -> Attribute { base: \"Site\", name: \"f\" }\n"
       "ANY /in/ -> Attribute { base: \"self\", name: \"v\" }\n"},
      {"path() without django is no route", "urlpatterns = [path('x/', view)]\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(route_lines(parse(c.src)), c.want) << c.name;
}

// An include that names a module is left to the repository build: a
// mount of that module's patterns under the pattern's route, recorded on
// the module, the module written as the code names it.
TEST(PyRoutes, DjangoIncludesOfModules) {
  using tarv_code_domain::Mount;
  using tarv_code_domain::NavFact;
  Parsed p = parse(
      "from django.urls import include, path, re_path\n"
      "from django.contrib import admin\n"
      "import shop.users.urls\n"
      "from shop.orders import urls as order_urls\n"
      "from . import api\n"
      "from .blog import urls\n"
      "urlpatterns = [\n"
      "  path('orders/', include(order_urls)),\n"
      "  re_path(r'^users/', include(shop.users.urls)),\n"
      "  path('shop/', include(('shop.urls', 'shop'), namespace='shop')),\n"
      "  path('api/', include(api.urls)),\n"
      "  path('blog/', include(urls)),\n"
      "  path('in/', include([path('deep/', include('deep.urls'))])),\n"
      "  path('admin/', include(admin.site.urls[0])),\n"
      "  path('bad/', include('not a module')),\n"
      "  path('none/', include(unknown)),\n"
      "  path(f'{API}/v2/', include('v2.urls')),\n"
      "]\n",
      "site/urls.py", "site::urls");
  std::vector<std::string> got;
  for (const auto& [node, facts] : p.fp.nav.facts) {
    EXPECT_EQ(p.kind(node), nk::MODULE);
    for (const auto& f : facts)
      if (const auto* m = std::get_if<NavFact::FieldMount>(&f.v))
        got.push_back(m->owner + " " + m->field + " " + std::get<Mount::Literal>(m->mount.v).prefix);
  }
  EXPECT_EQ(joined(got),
            "shop.orders.urls urlpatterns orders/\n"
            "shop.users.urls urlpatterns users/\n"
            "shop.urls urlpatterns shop/\n"
            ".api.urls urlpatterns api/\n"
            ".blog.urls urlpatterns blog/\n"
            "deep.urls urlpatterns in/deep/\n"
            "v2.urls urlpatterns /${\u2026}/v2/\n");
  EXPECT_EQ(route_lines(p), "");
  EXPECT_NE(p.err.find(" includes=11 "), std::string::npos) << p.err;
}

// A router that another module makes and this one mounts is recorded on
// the module for the repository build, through the import that binds it
// there: one at module level, or one in the application factory that
// mounts it. A router of the file itself stays with the file.
TEST(PyRoutes, MountsOfRoutersOtherModulesMake) {
  using tarv_code_domain::Mount;
  using tarv_code_domain::NavFact;
  Parsed p = parse(
      "from flask import Flask, Blueprint\n"
      "from fastapi import FastAPI\n"
      "from .api import users\n"
      "from .api.items import router as items_router\n"
      "local = Blueprint('local', __name__)\n"
      "api = FastAPI()\n"
      "api.include_router(users.router, prefix='/u')\n"
      "api.include_router(items_router)\n"
      "def create_app():\n"
      "    app = Flask(__name__)\n"
      "    from . import shop\n"
      "    app.register_blueprint(shop.bp, url_prefix='/shop')\n"
      "    app.register_blueprint(local, url_prefix='/here')\n"
      "    from .auth import bp as auth_bp\n"
      "    app.register_blueprint(auth_bp)\n"
      "    return app\n",
      "web/__init__.py", "web::__init__");
  std::vector<std::string> got;
  for (const auto& [node, facts] : p.fp.nav.facts)
    for (const auto& f : facts)
      if (const auto* m = std::get_if<NavFact::FieldMount>(&f.v); m && p.kind(node) == nk::MODULE) {
        if (const auto* lit = std::get_if<Mount::Literal>(&m->mount.v))
          got.push_back(m->owner + " " + m->field + " " + lit->prefix);
        else if (const auto* below = std::get_if<Mount::Field>(&m->mount.v))
          got.push_back(m->owner + " " + m->field + " below " + below->owner + ":" + below->suffix + " " + below->field);
      }
  std::sort(got.begin(), got.end());
  // Each mount stands below the router of this module it is made on, which
  // another module may mount in turn; a blueprint registered without a
  // url_prefix keeps its own.
  EXPECT_EQ(joined(got),
            ".api.items router below api: \n.api.users router below api:/u \n"
            ".auth bp below app: own\n.shop bp below app:/shop \n");
}

TEST(PyRoutes, CellsEvidenceAndSummary) {
  Parsed p = parse(
      "from flask import Flask\napp = Flask(__name__)\n\n@app.route('/a', methods=['GET'])\ndef a(): pass\n"
      "@app.route('/a')\ndef a2(): pass\n",
      "web/app.py", "web::app");
  // One node per route id in a file, handled by both functions.
  const auto* route = p.node(nk::ROUTE, "GET /a");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(p.cell(route, ct::ROUTE_METHOD), R"({"method":"GET","handler":"a","file":"web/app.py","line":4,"col":2})");
  EXPECT_EQ(p.cell(route, ct::POSITION), R"({"file":"web/app.py","start_line":3,"end_line":3})");
  size_t handled = 0;
  for (const auto& e : p.fp.edges) {
    if (e.category != ec::HANDLED_BY) continue;
    ++handled;
    EXPECT_EQ(e.cells.size(), 1u);
  }
  EXPECT_EQ(handled, 2u);
  EXPECT_EQ(p.fp.edges.back().cells.front().payload.str(),
            R"({"emitter":"parser:python","rule":"route_decorator","file":"web/app.py","line":5,"basis":"site"})");
  EXPECT_EQ(p.err,
            "[py-routes] routes=2 flask=2 fastapi=0 django=0 prefixed=0 handled_by=2 includes=0 in web/app.py\n");

  EXPECT_EQ(parse("def f(): pass\n", "x.py", "x").err, "");
}

}  // namespace

}  // namespace routes_test
