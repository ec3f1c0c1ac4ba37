import json

import tarv_py

HTTP_CALLS = 10

OWNER_ROUTE = '''from flask import Flask
app = Flask(__name__)


@app.get("/owners/<owner_id>")
def owner(owner_id):
    return owner_id
'''

GATEWAY = '''import requests


def owner(owner_id):
    return requests.get(f"http://customers-service/owners/{owner_id}").json()
'''

SERVICE_YAML = '''apiVersion: v1
kind: Service
metadata:
  name: customers-service
spec:
  ports:
    - port: 80
'''


def http_pairs(graph):
    qname = {n["id"]: n["qname"] for n in json.loads(graph.nodes_json())}
    return sorted((qname[e["from"]], qname[e["to"]]) for e in json.loads(graph.edges_json())
                  if e["category"] == HTTP_CALLS)


def test_a_service_manifest_inside_a_project_names_that_project(tmp_path, capfd):
    # Two projects serve the same route; neither answers to "customers" by its
    # name, but the Kubernetes Service beside the first one does.
    for svc in ("petshop-customers", "petshop-vets", "gateway"):
        (tmp_path / svc).mkdir()
        (tmp_path / svc / "pyproject.toml").write_text(f'[project]\nname = "{svc}"\nversion = "1"\n')
    for svc in ("petshop-customers", "petshop-vets"):
        (tmp_path / svc / "main.py").write_text(OWNER_ROUTE)
    (tmp_path / "petshop-customers" / "k8s").mkdir()
    (tmp_path / "petshop-customers" / "k8s" / "service.yaml").write_text(SERVICE_YAML)
    (tmp_path / "gateway" / "client.py").write_text(GATEWAY)
    pairs = http_pairs(tarv_py.generate(str(tmp_path)))
    capfd.readouterr()
    assert [route for _, route in pairs] == ["GET /owners/<owner_id> @petshop-customers"]
