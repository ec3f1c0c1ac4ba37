// Navigation links of client code and of Angular templates: one rendered
// line per file, the links in recording order, then the counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "parsers/code/extractors/src/nav_links/nav_links.h"

namespace tarv_code_extractors::nav_links {
namespace nav_links_test {

const tarv_core::NodeId kModule{42};

std::string render(const NavLinkOut& out) {
  std::string s;
  for (const auto& r : out.refs) {
    EXPECT_EQ(r.from, kModule);
    EXPECT_EQ(r.from_module, kModule);
    EXPECT_EQ(r.category, tarv_code_domain::edge_category::NAVIGATES_TO);
    s += r.qualifier.name() + "@" + std::to_string(r.line) + " ";
  }
  s += "| r" + std::to_string(out.router) + " h" + std::to_string(out.href) + " o" + std::to_string(out.origin) +
       " t" + std::to_string(out.template_) + " d" + std::to_string(out.dynamic_skipped);
  return s;
}

struct Case {
  std::string name, lang, text, want;
};

TEST(NavLinks, ClientCodeTable) {
  const std::string rr = "import { Link } from 'react-router-dom';\n";
  const std::vector<Case> cases = {
      {"no marker: location alone", "typescript", "location.href = '/x'", "| r0 h0 o0 t0 d0"},
      {"router marker opens location sites", "typescript", rr + "location.href = '/x'", "href:/x@1 | r0 h1 o0 t0 d0"},
      {"next navigation", "react",
       "import { useRouter, redirect } from 'next/navigation';\n"
       "const router = useRouter(); router.push('/a');\n"
       "redirect('/login');\nRouter.push('/b');\n",
       "/login@2 /a@1 /b@3 | r3 h0 o0 t0 d0"},
      {"react router names", "react",
       rr + "const navigate = useNavigate(); navigate('/c');\nconst h = useHistory(); h.replace('/d');\n"
            "history.push('/e');\n",
       "/c@1 /e@3 /d@2 | r3 h0 o0 t0 d0"},
      {"destructured router binds nothing", "react",
       "import 'next/router';\nconst { push } = useRouter(); push('/z');\n", "| r0 h0 o0 t0 d0"},
      {"vue $router", "vue", "<script>\nthis.$router.push({ path: '/f' })\n</script>", "/f@1 | r1 h0 o0 t0 d0"},
      {"angular: only navigate calls", "angular",
       "import { Router } from '@angular/router';\nthis.router.navigateByUrl('/g');\nrouter.push('/h');\n"
       "<Link to=\"/x\">\n",
       "/g@1 | r1 h0 o0 t0 d0"},
      {"comments mask calls and context", "react",
       "// import 'react-router'\n// router.push('/old')\nhistory.push('/p');\nlocation.href = '/ok';\n",
       "href:/ok@3 | r0 h1 o0 t0 d0"},
      {"location forms", "typescript",
       rr + "window.location.href = '/login';\nif (location.href == x) {}\nmylocation.href = '/no';\n"
            "location.assign(next);\nlocation.replace('/r');\n",
       "href:/login@1 href:/r@5 | r0 h2 o0 t0 d1"},
      {"origin sites", "typescript",
       rr + "const url = `${location.origin}/users/${id}`;\n"
            "const b = window.location.origin + '/a/' + b;\n"
            "fetch(`${location.origin}/api/users`);\naxios.post(location.origin + '/api');\n"
            "const c = location.origin + path;\nlocation.originalUrl;\n",
       "/users/${...}@1 /a/${...}@2 | r2 h0 o2 t0 d1"},
      {"origin-only mode", "typescript",
       "router.push('/x');\n<a href=\"/y\">\nconst u = `${location.origin}/z`;\n", "/z@2 | r1 h0 o1 t0 d0"},
      {"one link per destination, first site's line", "react",
       rr + "\nhistory.push('/a');\n\n\n\n\n\nhistory.push('/a');\nhistory.push(url);\nhistory.push();\n",
       "/a@2 | r1 h0 o0 t0 d2"},
      {"conditional argument is not dynamic", "react", rr + "history.push(cond ? url : '/home');",
       "/home@1 | r1 h0 o0 t0 d0"},
      {"external and anchor destinations count nothing", "react",
       rr + "history.push('https://x.io/a'); history.push('#top');", "| r0 h0 o0 t0 d0"},
      {"navigate calls whatever the receiver", "react",
       rr + "this.navigate('/x');\nnavCtrl.navigate(['/y']);\nthis.router.navigate(['/users', id]);\n",
       "/x@1 /y@2 /users/${...}@3 | r3 h0 o0 t0 d0"},
      {"bare calls need their binding and no declaration", "react",
       rr + "const navigate = useNavigate();\nfunction navigate(to) {}\nusenavigate('/u');\nobj.navigate('/o');\n",
       "/o@4 | r1 h0 o0 t0 d0"},
      {"redirect needs next/navigation", "react", "import 'next/router';\nredirect('/login');\n",
       "| r0 h0 o0 t0 d0"},
      {"receiver boundary", "react",
       "import 'vue-router';\nmyrouter.push('/x');\nthis.router.replace('/y');\n", "/y@2 | r1 h0 o0 t0 d0"},
      {"argument window", "react", rr + "history.push('/a' + '" + std::string(1100, 'x') + "');",
       "| r0 h0 o0 t0 d0"},
      // A literal that runs past the window is no argument, even when it is
      // never closed: the site is dropped, not read to the end of the text.
      {"unclosed literal past the window", "react", rr + "history.push('/a" + std::string(1100, 'x'),
       "| r0 h0 o0 t0 d0"},
      {"unclosed literal inside the window", "react", rr + "history.push('/a", "| r0 h0 o0 t0 d1"},
      // Two origins in one member chain share its start.
      {"origin chain", "typescript",
       rr + "const u = `${window.location.origin.location.origin}/deep`;\n"
            "const v = a.location.originX.location.origin + '/b';\n",
       "/deep@1 /b@2 | r2 h0 o2 t0 d0"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(extract_nav_links(c.text, c.lang, kModule)), c.want) << c.name;
}

TEST(NavLinks, MarkupTable) {
  const std::string rr = "import 'react-router-dom';\n";
  const std::vector<Case> cases = {
      {"jsx links", "react",
       rr + "<Link to=\"/about\">\n<Link to={`/users/${id}`}>\n<NavLink to={{ pathname: '/x' }}>\n"
            "<Link {...props} to=\"/y\">\n<Foo.Link to=\"/z\">\n",
       "/about@1 /users/${...}@2 /x@3 /y@4 /z@5 | r5 h0 o0 t0 d0"},
      {"route-element navigate is no link", "react",
       rr + "<Route path=\"*\" element={<Navigate to=\"/\" replace />} />\n"
            "const r = { path: '*', element: <Navigate to=\"/home\" /> };\n"
            "const s = { element: (<Suspense><Navigate to=\"/home2\" /></Suspense>) };\n"
            "if (!user) return <Navigate to=\"/login\" />;\n",
       "/login@4 | r1 h0 o0 t0 d0"},
      {"plain hrefs", "react",
       rr + "<a href=\"/about\"><a href='/x'><a href=/w><a href=\"#top\"><a href=\"https://e.com\">"
            "<link href=\"/app.css\"><base href=\"/\"><a href>",
       "href:/about@1 href:/x@1 href:/w@1 | r0 h3 o0 t0 d0"},
      {"next link href", "react", "import Link from 'next/link';\n<Link href=\"/x\">",
       "/x@1 | r1 h0 o0 t0 d0"},
      {"link href without next", "react", rr + "<Link href=\"/x\">", "href:/x@1 | r0 h1 o0 t0 d0"},
      {"vue router links", "vue",
       "import 'vue-router';\n<router-link to=\"/x\"><RouterLink to=\"/y\">"
       "<router-link :to=\"'/users/' + id\"><router-link :to=\"{ name: 'home' }\"><a :href=\"'/doc/' + page\">",
       "/x@1 /y@1 /users/${...}@1 href:/doc/${...}@1 | r3 h1 o0 t0 d1"},
      {"angular file: no jsx rules", "angular", "import '@angular/router';\n<Link to=\"/x\"><a routerLink=\"/y\">",
       "/y@1 | r1 h0 o0 t0 d0"},
      {"tag past its window", "react", rr + "<a title=\"" + std::string(5000, 't') + "\" href=\"/far\">" +
                                            "<b><a href=\"/near\">",
       "href:/near@1 | r0 h1 o0 t0 d0"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(extract_nav_links(c.text, c.lang, kModule)), c.want) << c.name;
}

TEST(NavLinks, AngularTemplates) {
  const std::string html =
      "<a routerLink=\"/users/{{id}}\">u</a>\n"
      "<a [routerLink]=\"['/users', u.id]\">u</a>\n"
      "<a routerLink>x</a>\n"
      "<button (click)=\"router.navigate(['/x'])\">go</button>\n"
      "<!-- <a routerLink=\"/old\"> -->\n"
      "<a href=\"/help\">h</a>\n";
  EXPECT_EQ(render(extract_template_links(html, kModule)), "/x@3 /users/${...}@0 href:/help@5 | r2 h1 o0 t3 d0");
  EXPECT_TRUE(is_component_template("app.component.html"));
  EXPECT_FALSE(is_component_template(".component.html"));
}

TEST(NavLinks, BindingsAndHttpCalls) {
  EXPECT_EQ(bindings_of("const router = useRouter(); let r2=useRouter(); x == useRouter(); a.useRouter()",
                        "useRouter("),
            (std::vector<std::string>{"router", "r2"}));
  // A typed declaration binds the variable, not its type.
  EXPECT_EQ(bindings_of("const navigate: NavigateFunction = useNavigate();\nconst go : Router.Nav = useNavigate()",
                        "useNavigate("),
            (std::vector<std::string>{"navigate", "go"}));
  EXPECT_TRUE(in_http_call("fetch( `x`", 7));
  EXPECT_TRUE(in_http_call("axios.get(x", 10));
  EXPECT_FALSE(in_http_call("go(x", 3));
}

}  // namespace nav_links_test
}  // namespace tarv_code_extractors::nav_links
