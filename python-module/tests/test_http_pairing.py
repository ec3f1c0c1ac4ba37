import json

import pytest
import tarv_py

HTTP_CALLS = 10

SERVICE = '''from flask import Flask
app = Flask(__name__)


@app.get("/health")
def health():
    return "ok"
'''

CHECKERS = {
    "python": ("checks.py", '''import requests


def check_all():
    a = requests.get("http://orders:8000/health")
    b = requests.get("http://billing:8000/health")
    return a.ok and b.ok
'''),
    "go": ("checks.go", '''package main

import "net/http"

func checkAll() {
	http.Get("http://orders:8000/health")
	http.Get("http://billing:8000/health")
}
'''),
}


def http_pairs(graph):
    qname = {n["id"]: n["qname"] for n in json.loads(graph.nodes_json())}
    return sorted((qname[e["from"]], qname[e["to"]]) for e in json.loads(graph.edges_json())
                  if e["category"] == HTTP_CALLS)


@pytest.mark.parametrize("lang", sorted(CHECKERS))
def test_one_file_calling_one_path_on_two_services_reaches_both(tmp_path, capfd, lang):
    # Each call names its service by host; the host of the second call is as
    # much the client's evidence as that of the first.
    for svc in ("orders", "billing"):
        (tmp_path / svc).mkdir()
        (tmp_path / svc / "pyproject.toml").write_text(f'[project]\nname = "{svc}"\nversion = "1"\n')
        (tmp_path / svc / "main.py").write_text(SERVICE)
    (tmp_path / "checker").mkdir()
    name, text = CHECKERS[lang]
    (tmp_path / "checker" / name).write_text(text)
    (tmp_path / "checker" / "pyproject.toml").write_text('[project]\nname = "checker"\nversion = "1"\n')
    pairs = http_pairs(tarv_py.generate(str(tmp_path)))
    capfd.readouterr()
    assert pairs == [("endpoint:GET:/health @checker", "GET /health @billing"),
                     ("endpoint:GET:/health @checker", "GET /health @orders")]


def test_a_call_to_an_outside_host_leaves_the_file_s_call_to_the_build_paired(tmp_path, capfd):
    (tmp_path / "svc").mkdir()
    (tmp_path / "svc" / "main.py").write_text(SERVICE.replace("/health", "/status"))
    (tmp_path / "cli").mkdir()
    (tmp_path / "cli" / "c.py").write_text('''import requests


def statuses():
    theirs = requests.get("https://www.githubstatus.com/status")
    ours = requests.get("http://svc:8000/status")
    return theirs, ours
''')
    pairs = http_pairs(tarv_py.generate_many([str(tmp_path / "cli"), str(tmp_path / "svc")]))
    capfd.readouterr()
    assert pairs == [("endpoint:GET:/status", "GET /status")]


OUTSIDE_CLIENTS = {
    "ruby": ("client.rb", '''class Gh
  def user
    HTTParty.get("https://api.github.com/users/1")
  end
end
'''),
    "rust": ("src/main.rs", '''async fn user() {
    let r = reqwest::get("https://api.github.com/users/1").await;
}

fn main() {}
'''),
    "csharp": ("Client.cs", '''using System.Net.Http;

public class Gh {
    private readonly HttpClient _http = new HttpClient();

    public async void User() {
        var r = await _http.GetAsync("https://api.github.com/users/1");
    }
}
'''),
}


@pytest.mark.parametrize("lang", sorted(OUTSIDE_CLIENTS))
def test_a_call_to_an_outside_host_never_pairs_with_a_look_alike_route(tmp_path, capfd, lang):
    # The client names a public API's host: the build's own /users/<id> is
    # not what it calls, whatever language the client is written in.
    (tmp_path / "svc").mkdir()
    (tmp_path / "svc" / "main.py").write_text(SERVICE.replace('"/health"', '"/users/<int:uid>"')
                                              .replace("health()", "user(uid)"))
    name, text = OUTSIDE_CLIENTS[lang]
    (tmp_path / "cli" / name).parent.mkdir(parents=True)
    (tmp_path / "cli" / name).write_text(text)
    g = tarv_py.generate_many([str(tmp_path / "cli"), str(tmp_path / "svc")])
    capfd.readouterr()
    endpoints = [n["qname"] for n in json.loads(g.nodes_json()) if n["qname"].startswith("endpoint:")]
    assert endpoints == ["endpoint:GET:/users/1"]
    assert http_pairs(g) == []


BASE_URL_CALLS = {
    "f-string of a settings constant": ('from app import settings\n\n\n'
                                        'def ready():\n'
                                        '    return requests.get(f"{settings.ORDERS_ROOT}/health").ok\n'),
    "concatenation of an imported constant": ('from app.settings import ORDERS_ROOT\n\n\n'
                                              'def ready():\n'
                                              '    return requests.get(ORDERS_ROOT + "/health").ok\n'),
}


@pytest.mark.parametrize("case", sorted(BASE_URL_CALLS))
def test_a_base_url_from_a_settings_module_names_the_service_called(tmp_path, capfd, case):
    # Both services answer /health; the base URL the checker's settings give
    # names orders, so billing's route is no callee.
    for svc in ("orders", "billing"):
        (tmp_path / svc).mkdir()
        (tmp_path / svc / "pyproject.toml").write_text(f'[project]\nname = "{svc}"\nversion = "1"\n')
        (tmp_path / svc / "main.py").write_text(SERVICE)
    app = tmp_path / "checker" / "app"
    app.mkdir(parents=True)
    (tmp_path / "checker" / "pyproject.toml").write_text('[project]\nname = "checker"\nversion = "1"\n')
    (app / "settings.py").write_text('ORDERS_ROOT = "http://orders:8000"\n')
    (app / "checks.py").write_text("import requests\n" + BASE_URL_CALLS[case])
    pairs = http_pairs(tarv_py.generate(str(tmp_path)))
    capfd.readouterr()
    assert pairs == [("endpoint:GET:/health @checker", "GET /health @orders")]
