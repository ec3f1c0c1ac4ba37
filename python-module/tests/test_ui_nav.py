# Front ends through a whole build: client route tables, Next.js pages,
# components and navigation links of each framework, and the page flow
# that follows a click to the page it reaches.
from pathlib import Path

import pytest
import tarv_py
from tree_files import write_tree

NEXT_APP = {
    "package.json": '{"name": "shop", "dependencies": {"next": "14.0.0", "react": "18.0.0"}}\n',
    "pages/index.tsx": (
        "import Link from 'next/link';\n"
        "export default function Home() {\n"
        "  return <Link href=\"/about\">About</Link>;\n"
        "}\n"
    ),
    "pages/about.tsx": (
        "import { useRouter } from 'next/router';\n"
        "export default function About() {\n"
        "  const router = useRouter();\n"
        "  return <button onClick={() => router.push(`/blog/${id}`)}>Post</button>;\n"
        "}\n"
    ),
    "pages/blog/[slug].tsx": "export default function Post() {\n  return <p/>;\n}\n",
    "pages/api/hello.ts": "export default function handler() {}\n",
    "app/dashboard/page.tsx": (
        "import { redirect } from 'next/navigation';\n"
        "export default function Dashboard() {\n"
        "  redirect('/login');\n"
        "}\n"
    ),
    "app/(auth)/login/page.tsx": "const Login = () => <form/>;\nexport default Login;\n",
}

VUE_APP = {
    "package.json": '{"name": "vue-shop", "dependencies": {"vue": "3.0.0", "vue-router": "4.0.0"}}\n',
    "src/router/index.ts": (
        "import { createRouter } from 'vue-router';\n"
        "import Home from '../views/Home.vue';\n"
        "export default createRouter({ routes: [\n"
        "  { path: '/', component: Home },\n"
        "  { path: '/users/:id', component: () => import('../views/User.vue') },\n"
        "  { path: '/old', redirect: '/' },\n"
        "] });\n"
    ),
    "src/views/Home.vue": (
        "<template>\n  <router-link :to=\"'/users/' + user.id\">Profile</router-link>\n</template>\n"
        "<script>\nimport { useRouter } from 'vue-router';\nexport function useCart() {}\n</script>\n"
    ),
    "src/views/User.vue": "<template><p>user</p></template>\n",
}

ANGULAR_APP = {
    "package.json": '{"name": "heroes", "dependencies": {"@angular/core": "17.0.0"}}\n',
    "src/app/app.routes.ts": (
        "import { Routes } from '@angular/router';\n"
        "export const routes: Routes = [\n"
        "  { path: '', redirectTo: 'heroes', pathMatch: 'full' },\n"
        "  { path: 'heroes', component: HeroesComponent },\n"
        "  { path: 'detail/:id', loadComponent: () => import('./detail.component').then(m => m.DetailComponent) },\n"
        "];\n"
    ),
    "src/app/heroes.component.ts": (
        "import { Component } from '@angular/core';\n"
        "@Component({ selector: 'app-heroes', templateUrl: './heroes.component.html' })\n"
        "export class HeroesComponent {}\n"
    ),
    "src/app/heroes.component.html": "<a routerLink=\"/detail/{{hero.id}}\">{{hero.name}}</a>\n",
    "src/app/detail.component.ts": (
        "import { Component } from '@angular/core';\n"
        "import { Router } from '@angular/router';\n"
        "@Component({ selector: 'app-detail', template: '<p>x</p>' })\n"
        "export class DetailComponent {\n"
        "  constructor(private router: Router) {}\n"
        "  back() { this.router.navigate(['/heroes']); }\n"
        "}\n"
    ),
}

REACT_APP = {
    "package.json": '{"name": "spa", "dependencies": {"react-router-dom": "6.0.0"}}\n',
    "src/App.tsx": (
        "import { Routes, Route, Link } from 'react-router-dom';\n"
        "export function App() {\n"
        "  return (\n"
        "    <Routes>\n"
        "      <Route path=\"/\" element={<Home />} />\n"
        "      <Route path=\"/settings\" element={<Settings />} />\n"
        "      <Route path=\"*\" element={<NotFound />} />\n"
        "    </Routes>\n"
        "  );\n"
        "}\n"
        "export function Home() {\n"
        "  return <Link to=\"/settings\">Settings</Link>;\n"
        "}\n"
        "export function Settings() {\n"
        "  return <Link to=\"/nowhere\">x</Link>;\n"
        "}\n"
        "export function NotFound() {\n"
        "  return <p/>;\n"
        "}\n"
    ),
}


def build(tmp_path, files):
    return tarv_py.generate(str(write_tree(tmp_path, files)))


def pages_of(flow):
    return {p["path"]: p for p in flow["pages"]}


def links_of(flow):
    return sorted((l["from_qname"], l["to_path"]) for l in flow["links"])


def test_next_pages_and_links(tmp_path, capfd):
    g = build(tmp_path, NEXT_APP)
    flow = g.page_flow()
    pages = pages_of(flow)
    assert sorted(pages) == ["/", "/about", "/blog/:slug", "/dashboard", "/login"]
    assert pages["/about"]["handler"].endswith("About")
    assert pages["/blog/:slug"]["handler_file"] == "pages/blog/[slug].tsx"
    assert pages["/login"]["handler"].endswith("Login")
    assert links_of(flow) == [
        ("app::dashboard::page", "/login"),
        ("pages::about::About", "/blog/:slug"),
        ("pages::index::Home", "/about"),
    ]
    assert {l["from_file"] for l in flow["links"]} == {"app/dashboard/page.tsx", "pages/about.tsx", "pages/index.tsx"}
    assert pages["/about"]["inbound_links"] == 1 and flow["dead"] == []
    # A trace from the home page follows its link to the page it reaches,
    # and on through that page's own click.
    trace = g.cross_stack_trace("Home")
    assert trace["absence"] is None
    hops = [h["to_qname"] for h in trace["paths"][0]["hops"]]
    assert hops[:2] == ["page:/about", "pages::about::About"]
    assert "page:/blog/:slug" in hops
    err = capfd.readouterr().err
    assert "[nav-pages] next roots=1 pages=5 (pages_dir=3 app_dir=2 catchall=0)" in err


def test_vue_router_table(tmp_path):
    g = build(tmp_path, VUE_APP)
    flow = g.page_flow()
    pages = pages_of(flow)
    assert sorted(pages) == ["/", "/old", "/users/:id"]
    assert pages["/old"]["redirect_to"] == "/"
    assert pages["/users/:id"]["handler"].endswith("User")
    # The link is the single component's of Home.vue.
    assert links_of(flow) == [("src::views::Home::Home", "/users/:id")]
    comps = {r["qname"] for r in g.find("Home", kinds=["COMPONENT"])["results"]}
    assert any(q.endswith("::Home") for q in comps)


def test_angular_routes_components_and_templates(tmp_path):
    g = build(tmp_path, ANGULAR_APP)
    flow = g.page_flow()
    pages = pages_of(flow)
    assert sorted(pages) == ["/", "/detail/:id", "/heroes"]
    assert pages["/"]["redirect_to"] == "/heroes"
    assert pages["/heroes"]["handler"].endswith("HeroesComponent")
    assert pages["/detail/:id"]["handler"].endswith("DetailComponent")
    # The template's link is the component's; the component's own call too.
    assert links_of(flow) == [
        ("src::app::detail.component::DetailComponent", "/heroes"),
        ("src::app::heroes.component::HeroesComponent", "/detail/:id"),
    ]
    assert pages["/heroes"]["inbound_links"] == 2  # the link and the redirect


def test_react_router_page_flow_follows_a_click(tmp_path):
    g = build(tmp_path, REACT_APP)
    flow = g.page_flow()
    pages = pages_of(flow)
    assert sorted(pages) == ["/", "/*", "/settings"]
    assert pages["/*"]["catchall"]
    assert pages["/settings"]["handler"].endswith("Settings")
    assert pages["/settings"]["inbound_links"] == 1
    assert links_of(flow) == [("src::App", "/settings")]
    assert [(d["link"], d["absorbed_by"]) for d in flow["dead"]] == [("/nowhere", "/*")]


GATEWAY = (Path(__file__).resolve().parents[2] / ".." / "shared" / "corpora" / "petclinic-ms" /
           "spring-petclinic-api-gateway" / "src" / "main" / "resources" / "static")


@pytest.mark.skipif(not GATEWAY.is_dir(), reason="the petclinic corpus is not beside the repository")
def test_angularjs_front_end_yields_no_false_pages():
    # A real AngularJS (ui-router) front end: its states are no route tables
    # of the frameworks read here, so no page, link or failure may come of it.
    g = tarv_py.generate(str(GATEWAY))
    assert g.page_flow() == {"pages": [], "links": [], "dead": [], "unlinked": []}
    assert g.parse_errors == []
