// Infrastructure resources from Kubernetes manifests, compose files and
// Dockerfiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "parsers/code/extractors/src/iac/iac.h"
#include "parsers/code/extractors/src/kit/yaml_docs.h"

namespace tarv_code_extractors::iac {
namespace iac_test {

namespace ec = tarv_code_domain::edge_category;

const NodeId kModule{7};
const RepoId kRepo{3};

// Nodes, then "a -> b" for every reference edge, by qname.
std::vector<std::string> render(const InfraNodes& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nodes) out.push_back(std::string(r.nav.node_qnames.at(n.id)));
  for (const auto& e : r.edges)
    if (e.category == ec::INFRA_REFERENCES)
      out.push_back(std::string(r.nav.node_qnames.at(e.from)) + " -> " + std::string(r.nav.node_qnames.at(e.to)));
  return out;
}

TEST(IacTest, KubernetesDocuments) {
  const std::string text =
      "kind: Deployment\n"
      "metadata:\n"
      "  labels:\n"
      "    name: x\n"
      "  name: api\n"
      "spec:\n"
      "  containers:\n"
      "  - image: team/api:1.4\n"
      "  - image: busybox\n"
      "  - image: \"{{ .Values.image }}\"\n"
      "---\n"
      "kind: Service\n"
      "metadata:\n"
      "  name: api\n"
      "---\n"
      "kind: Pod\n"
      "metadata:\n"
      "  name: lone\n";
  EXPECT_EQ(render(extract_yaml(text, kModule, kRepo)),
            (std::vector<std::string>{"infra:deployment:x", "infra:image:api", "infra:image:busybox",
                                      "infra:service:api", "infra:deployment:x -> infra:image:api",
                                      "infra:deployment:x -> infra:image:busybox"}));
}

TEST(IacTest, ComposeServices) {
  const std::string text =
      "services:\n"
      "  web:\n"
      "    image: nginx:1.25\n"
      "    ports:\n"
      "      - 80:80\n"
      "  db:\n"
      "    image: postgres\n"
      "  my.app:\n"
      "    image: regsvc:5000/app:1\n"
      "  env:\n"
      "    image: ${IMAGE}\n";
  EXPECT_EQ(render(extract_yaml(text, kModule, kRepo)),
            (std::vector<std::string>{"infra:service:web", "infra:image:nginx", "infra:service:db",
                                      "infra:image:postgres", "infra:image:app", "infra:service:env",
                                      "infra:service:web -> infra:image:nginx", "infra:service:db -> infra:image:postgres",
                                      "infra:service:db -> infra:image:app"}));
  // One image used by two services is one node with two references.
  EXPECT_EQ(render(extract_yaml("services:\n  a:\n    image: nginx\n  b:\n    image: nginx:1\n", kModule, kRepo)),
            (std::vector<std::string>{"infra:service:a", "infra:image:nginx", "infra:service:b",
                                      "infra:service:a -> infra:image:nginx", "infra:service:b -> infra:image:nginx"}));
}

// A document is what its top-level `kind:` says; the kinds further in are the
// things it points at. A List holds resources of its own. A name may stand in
// a flow mapping.
TEST(IacTest, DocumentKinds) {
  struct Case {
    std::string text;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"kind: HorizontalPodAutoscaler\n"
       "metadata:\n"
       "  name: api-hpa\n"
       "spec:\n"
       "  scaleTargetRef:\n"
       "    kind: Deployment\n"
       "    name: api\n",
       {}},
      {"apiVersion: v1\n"
       "kind: Pod\n"
       "metadata:\n"
       "  name: web-7d4b9-x2\n"
       "  ownerReferences:\n"
       "  - apiVersion: apps/v1\n"
       "    kind: ReplicaSet\n"
       "    name: web-7d4b9\n"
       "spec:\n"
       "  containers:\n"
       "  - image: nginx\n",
       {}},
      // Without a kind of its own, a document is still read by the first
      // kind it names.
      {"patch:\n"
       "  kind: Deployment\n"
       "  metadata:\n"
       "    name: api\n",
       {"infra:deployment:api"}},
      // `kubectl get -o yaml`: items at the list's own indent.
      {"apiVersion: v1\n"
       "items:\n"
       "- apiVersion: v1\n"
       "  kind: Service\n"
       "  metadata:\n"
       "    name: alpha\n"
       "\n"
       "- kind: Deployment\n"
       "  metadata:\n"
       "    name: beta\n"
       "  spec:\n"
       "    template:\n"
       "      spec:\n"
       "        containers:\n"
       "        - image: acme/beta:2\n"
       "- kind: Pod\n"
       "  metadata:\n"
       "    name: gamma\n"
       "kind: List\n"
       "metadata:\n"
       "  resourceVersion: \"\"\n",
       {"infra:service:alpha", "infra:deployment:beta", "infra:image:beta", "infra:deployment:beta -> infra:image:beta"}},
      {"kind: Service\n"
       "metadata: {labels: {name: x}, namespace: shop, name: \"web\"}\n"
       "---\n"
       "kind: ConfigMap\n"
       "metadata: {}\n"
       "data:\n"
       "  name: not-this\n",
       {"infra:service:web"}},
      {"kind: List\n"
       "items:\n"
       "  -\n"
       "    kind: ConfigMap\n"
       "    metadata:\n"
       "      name: settings\n"
       "  - kind: List\n"
       "    items:\n"
       "    - kind: Secret\n"
       "      metadata:\n"
       "        name: nested\n",
       {"infra:configmap:settings"}},
  };
  for (const Case& c : cases) EXPECT_EQ(render(extract_yaml(c.text, kModule, kRepo)), c.out) << c.text;
}

// Comments and anchors are YAML, not part of a service's name or an image.
TEST(IacTest, ComposeCommentsAndAnchors) {
  const std::string text =
      "services:\n"
      "  web: &web   # the front end\n"
      "    image: nginx:1.25\n"
      "# the old queue, kept for a while:\n"
      "#  queue:\n"
      "  \"worker\":  # background jobs\n"
      "    <<: *web\n"
      "    extends:\n"
      "      service: web\n"
      "    image: team/worker:2\n"
      "  cache:\n"
      "    image: redis # no tag yet\n";
  EXPECT_EQ(render(extract_yaml(text, kModule, kRepo)),
            (std::vector<std::string>{"infra:service:web", "infra:image:nginx", "infra:service:worker",
                                      "infra:image:worker", "infra:service:cache", "infra:image:redis",
                                      "infra:service:web -> infra:image:nginx",
                                      "infra:service:worker -> infra:image:worker",
                                      "infra:service:cache -> infra:image:redis"}));
  const std::string k8s =
      "kind: Deployment\n"
      "metadata:\n"
      "  name: api # the public one\n"
      "spec:\n"
      "  containers:\n"
      "  - image: busybox   # sidecar\n";
  EXPECT_EQ(render(extract_yaml(k8s, kModule, kRepo)),
            (std::vector<std::string>{"infra:deployment:api", "infra:image:busybox",
                                      "infra:deployment:api -> infra:image:busybox"}));
}

// A service that merges a shared mapping (`<<: *common`) runs the image that
// mapping names, unless it names its own.
TEST(IacTest, ComposeMergeKeys) {
  const std::string text =
      "x-common: &common\n"
      "  environment:\n"
      "    image: not-this\n"
      "  image: apache/airflow:2.9\n"
      "x-plain: &plain\n"
      "  restart: always\n"
      "services:\n"
      "  scheduler:\n"
      "    <<: *common\n"
      "    command: scheduler\n"
      "  web:\n"
      "    <<: *common\n"
      "    image: acme/web:1\n"
      "  cache:\n"
      "    <<: *plain\n"
      "  lost:\n"
      "    <<: *nowhere\n";
  EXPECT_EQ(render(extract_yaml(text, kModule, kRepo)),
            (std::vector<std::string>{"infra:service:scheduler", "infra:image:airflow", "infra:service:web",
                                      "infra:image:web", "infra:service:cache", "infra:service:lost",
                                      "infra:service:scheduler -> infra:image:airflow",
                                      "infra:service:web -> infra:image:web"}));
}

// An image given through a YAML alias is the one its anchor holds; an image
// name that is still a template names nothing.
TEST(IacTest, ImageValues) {
  const std::string compose =
      "x-images:\n"
      "  app: &appimg registry.acme.io/team/app:1.4  # pinned\n"
      "  base: &base\n"
      "    image: unused\n"
      "services:\n"
      "  api:\n"
      "    image: *appimg\n"
      "  web:\n"
      "    image: &webimg \"nginx:1.25\"\n"
      "  web2:\n"
      "    image: *webimg\n"
      "  web3:\n"
      "    image: &webimg acme/other:1\n"
      "  web4:\n"
      "    image: *webimg\n"
      "  lost:\n"
      "    image: *nowhere\n"
      "  mapped:\n"
      "    image: *base\n"
      "  tmpl:\n"
      "    image: myorg/${APP}:latest\n"
      "  folded:\n"
      "    image: >-\n"
      "      acme/folded:1\n";
  EXPECT_EQ(render(extract_yaml(compose, kModule, kRepo)),
            (std::vector<std::string>{"infra:service:api", "infra:image:app", "infra:service:web", "infra:image:nginx",
                                      "infra:service:web2", "infra:service:web3", "infra:image:other",
                                      "infra:service:web4", "infra:service:lost", "infra:service:mapped",
                                      "infra:service:tmpl", "infra:service:folded",
                                      "infra:service:api -> infra:image:app",
                                      "infra:service:web -> infra:image:nginx",
                                      "infra:service:web2 -> infra:image:nginx",
                                      "infra:service:web3 -> infra:image:other",
                                      "infra:service:web4 -> infra:image:other"}));
  const std::string k8s =
      "kind: Deployment\n"
      "metadata:\n"
      "  name: api\n"
      "spec:\n"
      "  containers:\n"
      "  - image: &img acme/api:2\n"
      "  - image: *img\n"
      "  - image: acme/{{ .Values.name }}:1\n"
      "  - image: $IMAGE\n"
      "  - image: |\n"
      "      acme/literal:1\n"
      "---\n"
      "kind: Job\n"
      "metadata:\n"
      "  name: once\n"
      "spec:\n"
      "  containers:\n"
      "  - image: *img\n";
  EXPECT_EQ(render(extract_yaml(k8s, kModule, kRepo)),
            (std::vector<std::string>{"infra:deployment:api", "infra:image:api", "infra:job:once",
                                      "infra:deployment:api -> infra:image:api",
                                      "infra:deployment:api -> infra:image:api"}));
}

// An anchor on a resource's name is YAML, not part of the name; an alias
// names what its anchor holds.
TEST(IacTest, AnchoredNames) {
  struct Case {
    const char* metadata;
    std::vector<std::string> nodes;
  } cases[] = {
      {"  name: &n api\n", {"infra:service:api"}},
      {"  name: &n \"api\"  # the public one\n", {"infra:service:api"}},
      {"  labels:\n    app: &n api\n  name: *n\n", {"infra:service:api"}},
      {"  name: &n\n", {}},
      {"  name: *nowhere\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render(extract_yaml(std::string("kind: Service\nmetadata:\n") + c.metadata, kModule, kRepo)), c.nodes)
        << c.metadata;
}

// A chart's template names no resource of its own: every release of every
// chart would share the one node.
TEST(IacTest, TemplatedNames) {
  const std::string text =
      "kind: Deployment\n"
      "metadata:\n"
      "  name: {{ include \"app.fullname\" . }}\n"
      "spec:\n"
      "  containers:\n"
      "    - image: busybox\n"
      "---\n"
      "kind: Service\n"
      "metadata:\n"
      "  name: \"web-{{ .Release.Name }}\"\n"
      "---\n"
      "kind: Job\n"
      "metadata:\n"
      "  name: ${APP_NAME}-migrate\n"
      "---\n"
      "kind: Ingress\n"
      "metadata:\n"
      "  name: $(INGRESS)\n"
      "---\n"
      "kind: Secret\n"
      "metadata:\n"
      "  name: app-<%= env %>\n"
      "---\n"
      "kind: ConfigMap\n"
      "metadata:\n"
      "  name: settings\n";
  EXPECT_EQ(render(extract_yaml(text, kModule, kRepo)), (std::vector<std::string>{"infra:configmap:settings"}));
}

// A template action inside a block is no YAML line of its own.
TEST(IacTest, TemplateActionLines) {
  const std::string text =
      "kind: Deployment\n"
      "metadata:\n"
      "  labels:\n"
      "{{ include \"app.labels\" . | indent 4 }}\n"
      "  name: web\n"
      "spec:\n"
      "  containers:\n"
      "  - image: acme/web:1\n"
      "---\n"
      "services:\n"
      "  api:\n"
      "{{- if .Values.pinned }}\n"
      "    image: acme/api:1\n";
  EXPECT_EQ(render(extract_yaml(text, kModule, kRepo)),
            (std::vector<std::string>{"infra:deployment:web", "infra:image:web", "infra:service:api", "infra:image:api",
                                      "infra:deployment:web -> infra:image:web",
                                      "infra:service:api -> infra:image:api"}));
}

TEST(IacTest, Dockerfiles) {
  struct Case {
    std::string path;
    std::string text;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"services/api/Dockerfile", "FROM python:3.12-slim AS base\nFROM base\n",
       {"infra:image:api", "infra:image:python", "infra:image:api -> infra:image:python"}},
      {"Dockerfile", "", {"infra:image:image"}},
      {"worker.Dockerfile", "", {"infra:image:worker"}},
      {"Dockerfile.prod", "", {"infra:image:prod"}},
      {"deploy\\Dockerfile.prod", "", {"infra:image:deploy"}},
      {"docker/app/Dockerfile", "FROM app:latest", {"infra:image:app"}},
      {"api/Dockerfile", "# FROM x\nFROM ${BASE_IMAGE}",
       {"infra:image:api", "infra:image:${BASE_IMAGE}", "infra:image:api -> infra:image:${BASE_IMAGE}"}},
      {".dockerfile", "FROM x", {}},
      // Options come before the image.
      {"api/Dockerfile", "FROM --platform=$BUILDPLATFORM  --quiet golang:1.22 AS build\nFROM scratch",
       {"infra:image:api", "infra:image:golang", "infra:image:api -> infra:image:golang"}},
      {"api/Dockerfile", "FROM --platform=linux/amd64", {"infra:image:api"}},
      // A registry's port and an image digest are no part of the image's name.
      {"api/Dockerfile", "FROM localhost:5000/base/py@sha256:ab12",
       {"infra:image:api", "infra:image:py", "infra:image:api -> infra:image:py"}},
  };
  for (const Case& c : cases) EXPECT_EQ(render(extract_dockerfile(c.text, c.path, kModule, kRepo)), c.out) << c.path;
}

TEST(IacTest, YamlDocuments) {
  EXPECT_EQ(split_yaml_documents("a\n---\nb\n--- # c\nd"),
            (std::vector<std::string_view>{"a", "\nb", " # c\nd"}));
  EXPECT_EQ(split_yaml_documents("---\na"), (std::vector<std::string_view>{"", "\na"}));
}

}  // namespace iac_test
}  // namespace tarv_code_extractors::iac
