"""API contracts on real code: the OpenAPI documents of Debian's kin-openapi package."""
import json
import os

import pytest

import tarv_py

KIN_OPENAPI = "/usr/share/gocode/src/github.com/getkin/kin-openapi"
DOC_SECTION = 42


@pytest.mark.skipif(not os.path.isdir(KIN_OPENAPI), reason="golang-github-getkin-kin-openapi-dev not installed")
def test_kin_openapi_documents_become_operations(capfd):
    g = tarv_py.generate(KIN_OPENAPI)
    err = capfd.readouterr().err
    ops = [n for n in json.loads(g.nodes_json())
           if n["kind"] == DOC_SECTION and n["qname"].startswith("contract::")]
    assert len(ops) > 20
    assert "[contract] files=" in err
    assert "[contract] json sniffed=" in err
    # The Swagger 2 test document, read from JSON.
    assert any(q.startswith("contract::openapi2::testdata::swagger::") for q in (n["qname"] for n in ops))
