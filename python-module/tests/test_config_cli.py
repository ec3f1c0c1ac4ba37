"""Configuration, secrets, infrastructure, CLI commands and packages through
`generate`, on a small polyglot repository and on real CLI sources."""
import glob
import json
import os

import pytest

import tarv_py
from tree_files import write_tree

CLI_COMMAND, CLI_INVOCATION, CONFIG_KEY, INFRA_RESOURCE, PACKAGE_DEP = 21, 22, 38, 39, 40
HANDLED_BY, CLI_INVOKES, READS_CONFIG, DEFINES_CONFIG, INFRA_REFERENCES = 9, 17, 25, 26, 28

# Values that must never be stored anywhere in the saved layout.
SECRETS = ["s3cr3tpw", "tok-compose-0001", "sk_live_dotenv0002", "k8s-token-0003", "ghp_tokenonly0004", "ash0005",
           "tf-out-0006", "crtok-0007", "blockpw-0008", "jsonpw-0009", "quote-0010"]

FIXTURE = {
    "svc/go.mod": "module example.com/svc\n\ngo 1.21\n",
    "svc/main.go": (
        "package main\n\n"
        "import (\n\t\"os\"\n\t\"github.com/open-feature/go-sdk/openfeature\"\n)\n\n"
        "func paymentURL() string {\n\treturn os.Getenv(\"PAYMENT_URL\")\n}\n\n"
        "func checkoutOn(c *openfeature.Client) bool {\n"
        "\tv, _ := c.BooleanValue(ctx, \"new-checkout\", false, ec)\n\treturn v\n}\n"
    ),
    "deploy/docker-compose.yml": (
        "services:\n  payments:\n    image: shop/payments:1.2\n    environment:\n"
        "      - PAYMENT_URL=https://pay:s3cr3tpw@payments.internal/api\n"
        "      - PAYMENT_API_TOKEN=tok-compose-0001\n"
        "      - REPO_URL=https://ghp_tokenonly0004@github.com/o/r.git\n"
        "      - ORDERS_DB=postgres://app:sl/ash0005@db:5432/orders\n"
    ),
    "deploy/main.tf": 'output "db" {\n  value     = "tf-out-0006"\n  sensitive = true\n}\n',
    "deploy/k8s/payments.yaml": (
        "kind: Deployment\nmetadata:\n  name: payments\nspec:\n  template:\n    spec:\n      containers:\n"
        "      - name: app\n        image: shop/payments:1.2\n        env:\n"
        "        - name: PAYMENT_URL\n          value: http://payments:8080\n"
        "        - name: GATEWAY_TOKEN\n          value: k8s-token-0003\n"
    ),
    ".env": "PAYMENT_URL=http://localhost:8080\nSTRIPE_SECRET=sk_live_dotenv0002\n",
    # A lone carriage return ends a line; a multi-line value's lines are no
    # entries; a JSON member or a quoted password is a secret.
    ".env.local": "LOCAL=1\rLOCAL_API_TOKEN=crtok-0007\rDB=\"mysql://u:quote-0010\\\"x@h/db\"\r",
    "ops/compose.yaml": (
        "services:\n  ops:\n    image: ops\n    environment:\n      BOOT: |\n        postgres://u:blockpw-0008@h\n"
        "      CFG: '{\"password\": \"jsonpw-0009\"}'\n"
    ),
    "tools/mytool/cli.py": (
        "import click\n\n@click.group()\ndef cli():\n    pass\n\n"
        "@cli.command('sync')\ndef sync_all():\n    pass\n\n"
        "@cli.command('report')\ndef make_report():\n    pass\n"
    ),
    "tools/mytool/pyproject.toml": "[project]\nname = \"mytool\"\n[project.scripts]\nmytool = \"cli:cli\"\n",
    "scripts/nightly.sh": "#!/bin/sh\nmytool sync\n",
    "scripts/nightly.py": "import subprocess\n\ndef nightly():\n    subprocess.run(['mytool', 'sync'])\n",
    "rtool/Cargo.toml": "[package]\nname = \"rtool\"\n[[bin]]\nname = \"rtool\"\n[dependencies]\nclap = \"4\"\n",
    "rtool/src/main.rs": (
        "use clap::{Parser, Subcommand};\n#[derive(Parser)]\n#[command(name = \"rtool\")]\nstruct Cli {}\n"
        "#[derive(Subcommand)]\nenum Cmd { Init, AddUser }\nfn main() {}\n"
    ),
    "web/package.json": json.dumps({"name": "web", "bin": {"webtool": "cli.js"}, "dependencies": {"react": "18"}}),
}


def graph_rows(g):
    nodes = {n["id"]: n for n in json.loads(g.nodes_json())}
    edges = [(nodes.get(e["from"], {}).get("qname"), nodes.get(e["to"], {}).get("qname"), e["category"])
             for e in json.loads(g.edges_json())]
    return nodes, edges


def qnames(nodes, kind):
    return {n["qname"] for n in nodes.values() if n["kind"] == kind}


def test_fixture_links_reads_commands_and_packages_without_storing_secrets(tmp_path, capfd):
    write_tree(tmp_path, FIXTURE)
    g = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    nodes, edges = graph_rows(g)
    config = qnames(nodes, CONFIG_KEY)
    assert {"config:env:PAYMENT_URL", "config:env:STRIPE_SECRET", "config:flag:new-checkout"} <= config
    definers = {src for src, dst, cat in edges if dst == "config:env:PAYMENT_URL" and cat == DEFINES_CONFIG}
    assert definers == {"deploy::docker-compose.yml", "deploy::k8s::payments.yaml", ".env"}
    readers = {src for src, dst, cat in edges if dst == "config:env:PAYMENT_URL" and cat == READS_CONFIG}
    assert len(readers) == 1 and next(iter(readers)).endswith("paymentURL")

    assert {"infra:service:payments", "infra:deployment:payments", "infra:image:payments"} <= qnames(nodes, INFRA_RESOURCE)
    assert {"cli:sync", "cli:report", "cli:mytool", "cli:rtool", "cli:init", "cli:add-user", "cli:webtool"} <= qnames(
        nodes, CLI_COMMAND)
    assert "cli_invoke:mytool" in qnames(nodes, CLI_INVOCATION)
    invoked = {dst for src, dst, cat in edges if src == "cli_invoke:mytool" and cat == CLI_INVOKES}
    assert {"cli:mytool", "cli:sync"} <= invoked
    handlers = {dst for src, dst, cat in edges if src == "cli:sync" and cat == HANDLED_BY}
    assert any(h and h.endswith("sync_all") for h in handlers)
    assert {"package:cargo:clap", "package:npm:react"} <= qnames(nodes, PACKAGE_DEP)
    assert "[cli-decl] python=click:2 handler_refs=2 path=tools/mytool/cli.py" in err

    out = tmp_path / "layout"
    g.save_to(str(out))
    stored = [p for p in glob.glob(str(tmp_path / "**" / "*"), recursive=True)
              if os.path.isfile(p) and (p.startswith(str(out)) or "/.tarv/" in p)]
    assert stored
    for path in stored:
        with open(path, "rb") as f:
            data = f.read()
        for secret in SECRETS:
            assert secret.encode() not in data, (secret, path)


def test_click_command_handlers_bind_to_the_function_they_decorate(tmp_path, capfd):
    # A command defined in an application factory has no declaration of its
    # own: a namesake in another file is not its handler. One defined in a
    # class body is that class's method.
    write_tree(tmp_path, {
        "app/factory.py": (
            "import click\n\ndef create_app():\n    app = Flask(__name__)\n\n"
            "    @app.cli.command('init-db')\n    def init_db_command():\n        pass\n\n    return app\n"
        ),
        "app/tool.py": "import click\n\nclass Tool:\n    @click.command('sync')\n    def sync_all(self):\n        pass\n",
        "app/other.py": "def init_db_command():\n    pass\n\ndef sync_all():\n    pass\n",
    })
    g = tarv_py.generate(str(tmp_path))
    capfd.readouterr()
    _, edges = graph_rows(g)
    handled = {(src, dst) for src, dst, cat in edges if cat == HANDLED_BY and src and src.startswith("cli:")}
    assert handled == {("cli:sync", "app::tool::Tool::sync_all")}


CLICK = "/usr/lib/python3/dist-packages/click"
TYPER = "/usr/lib/python3/dist-packages/typer"
CLAP = sorted(glob.glob("/usr/share/cargo/registry/clap-[0-9]*"))
THOR = sorted(glob.glob("/usr/lib/ruby/vendor_ruby/thor*") + glob.glob("/usr/share/rubygems-integration/all/gems/thor-*"))


@pytest.mark.parametrize("root,expect", [
    pytest.param(CLICK, None, marks=pytest.mark.skipif(not os.path.isdir(CLICK), reason="python3-click not installed")),
    pytest.param(TYPER, None, marks=pytest.mark.skipif(not os.path.isdir(TYPER), reason="python3-typer not installed")),
    pytest.param(CLAP[-1] if CLAP else "", "cli:", marks=pytest.mark.skipif(not CLAP, reason="librust-clap-dev not installed")),
    pytest.param(THOR[-1] if THOR else "", "cli:install", marks=pytest.mark.skipif(not THOR, reason="ruby-thor not installed")),
])
def test_real_cli_sources_build(root, expect, capfd):
    g = tarv_py.generate(root)
    capfd.readouterr()
    assert g.node_count() > 0
    if expect:
        nodes, _ = graph_rows(g)
        assert any(q.startswith(expect) for q in qnames(nodes, CLI_COMMAND)), sorted(qnames(nodes, CLI_COMMAND))


PETCLINIC = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "corpora", "petclinic-ms")


@pytest.mark.skipif(not os.path.isdir(PETCLINIC), reason="the petclinic microservices corpus is not present")
def test_petclinic_compose_services_images_and_docker_env(capfd):
    g = tarv_py.generate(os.path.realpath(PETCLINIC))
    capfd.readouterr()
    nodes, edges = graph_rows(g)
    infra = qnames(nodes, INFRA_RESOURCE)
    assert {"infra:service:config-server", "infra:service:api-gateway", "infra:image:spring-petclinic-config-server",
            "infra:image:docker", "infra:image:eclipse-temurin"} <= infra
    assert ("infra:service:config-server", "infra:image:spring-petclinic-config-server", INFRA_REFERENCES) in edges
    assert ("docker::Dockerfile", "config:env:SPRING_PROFILES_ACTIVE", DEFINES_CONFIG) in edges
