// Outgoing HTTP requests: which calls count, the endpoint each names, the
// hit cell's raw text and host, credential masking and secret names.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/python/tests/py_parse.h"

namespace clients_test {

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using namespace py_test;

// One line per CALLS edge to an endpoint: caller, endpoint qname, confidence,
// and the hit cell's raw and host when present.
std::string client_lines(const Parsed& p) {
  std::string out;
  for (const auto& e : p.fp.edges) {
    if (e.category != ec::CALLS) continue;
    out += p.qname(e.from) + " " + p.qname(e.to) + " " + std::string(tarv_core::confidence_text(e.confidence));
    for (const auto& n : p.fp.nodes) {
      if (n.id != e.to) continue;
      std::string hit = p.cell(&n, ct::ENDPOINT_HIT);
      for (const char* key : {"\"raw\":", "\"template\":", "\"host\":"})
        if (size_t at = hit.find(key); at != std::string::npos) out += " " + hit.substr(at, hit.find(',', at) - at);
    }
    out += "\n";
  }
  return out;
}

TEST(PyClients, Calls) {
  struct Case {
    const char* name;
    const char* src;
    const char* want;
  } cases[] = {
      {"requests module functions",
       "import requests\ndef f():\n  requests.get('https://svc:8080/api/users?x=1')\n"
       "  requests.request('post', url='/api/orders')\n",
       "app::f endpoint:GET:/api/users strong \"raw\":\"https://svc:8080/api/users?x=1\" \"host\":\"svc:8080\"}\n"
       "app::f endpoint:POST:/api/orders strong\n"},
      {"aliased module, f-string, concatenation, format, constant; templates keep the expressions of a "
       "leading constant",
       "import httpx as hx\nBASE = 'http://users-svc'\n"
       "def f(uid):\n  hx.put(f'{BASE}/users/{uid}')\n  hx.delete(BASE + '/users/' + uid)\n"
       "  hx.patch('/items/{}'.format(uid))\n  hx.get(BASE)\n  hx.head(unknown)\n"
       "  hx.post(f'{cfg.ROOT!r}/x/{uid:>4}' + tail)\n  hx.options(f'{url}/y')\n",
       "app::f endpoint:PUT:${…}/users/${…} medium \"template\":\"${BASE}/users/${uid}\"}\n"
       "app::f endpoint:DELETE:${…}/users/${…} medium \"template\":\"${BASE}/users/${uid}\"}\n"
       "app::f endpoint:PATCH:/items/${…} medium\n"
       "app::f endpoint:GET:/ strong \"raw\":\"http://users-svc\" \"host\":\"users-svc\"}\n"
       "app::f endpoint:HEAD:<unresolved> weak\n"
       "app::f endpoint:POST:${…}/x/${…}${…} medium \"template\":\"${cfg.ROOT}/x/${uid}${tail}\"}\n"
       "app::f endpoint:OPTIONS:${…}/y medium\n"},
      {"percent formatting",
       "import requests\ndef f(uid, q):\n  requests.get('https://svc/u/%s/items' % uid)\n"
       "  requests.post('/u/%(id)05d/x%%y' % q)\n  requests.put('/p/%s' % (uid,))\n  requests.delete(fmt % uid)\n",
       "app::f endpoint:GET:/u/${…}/items medium \"raw\":\"https://svc/u/${…}/items\" \"host\":\"svc\"}\n"
       "app::f endpoint:POST:/u/${…}/x%y medium\n"
       "app::f endpoint:PUT:/p/${…} medium\n"
       "app::f endpoint:DELETE:<unresolved> weak\n"},
      {"client objects: local, with-statement, field, copied field, module variable",
       "import requests, aiohttp\nfrom httpx import AsyncClient\nshared = requests.Session()\n"
       "class Api:\n  def __init__(self):\n    self.http = AsyncClient(base_url='http://x')\n"
       "  async def load(self):\n    await self.http.get('/a')\n    c = self.http\n    await c.post('/b')\n"
       "    async with aiohttp.ClientSession() as s:\n      await s.get('/c')\n"
       "def g():\n  sess = requests.Session()\n  sess.options('/d')\n  shared.get('/e')\n",
       "app::Api::load endpoint:GET:/a strong\napp::Api::load endpoint:POST:/b strong\n"
       "app::Api::load endpoint:GET:/c strong\napp::g endpoint:OPTIONS:/d strong\napp::g endpoint:GET:/e strong\n"},
      {"functions imported by name; a client-named receiver with a literal URL",
       "from requests import get as fetch\ndef f():\n  fetch('/x')\n  api_client.post('/y', json=body)\n"
       "  cache.get('/z')\n  client.get(key)\n  d.get('k')\n",
       "app::f endpoint:GET:/x strong\napp::f endpoint:POST:/y strong\n"},
      {"credentials are masked; a secret-named constant is never read",
       "import requests\nAPI_TOKEN_URL = 'https://svc/t?token=abc'\n"
       "requests.get('https://user:pw@svc/a')\nrequests.get(API_TOKEN_URL)\n",
       "app endpoint:GET:/a strong \"raw\":\"https://***@svc/a\" \"host\":\"svc\"}\n"
       "app endpoint:GET:<unresolved> weak \"raw\":\"<redacted>\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_lines(parse(c.src)), c.want) << c.name;
}

TEST(PyClients, OneNodePerEndpointAndSummary) {
  Parsed p =
      parse("import requests\ndef a():\n  requests.get('/x')\ndef b():\n  requests.get('x')\n  requests.get(u)\n",
            "c.py", "c");
  size_t endpoints = 0, calls = 0;
  for (const auto& n : p.fp.nodes) endpoints += p.kind(n.id) == nk::ENDPOINT;
  for (const auto& e : p.fp.edges) calls += e.category == ec::CALLS;
  EXPECT_EQ(endpoints, 2u);
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(p.err, "[py-clients] calls=3 requests=3 httpx=0 aiohttp=0 other=0 unresolved=1 in c.py\n");
}

}  // namespace

}  // namespace clients_test
