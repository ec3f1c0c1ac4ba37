"""Scheduled jobs on real code: Debian's Go cron package, Celery, APScheduler,
Sidekiq and the Laravel framework build without failing, and the examples of
the Go cron package become job nodes."""
import glob
import json
import os

import pytest

import tarv_py

CRON_JOB = 37

GO_CRON = "/usr/share/gocode/src/github.com/robfig/cron"
CORPORA = [
    GO_CRON,
    "/usr/lib/python3/dist-packages/celery",
    "/usr/lib/python3/dist-packages/apscheduler",
    *sorted(glob.glob("/usr/share/rubygems-integration/all/gems/sidekiq-*"))[-1:],
    "/usr/share/php/Illuminate/Console",
]


def cron_qnames(graph):
    return {n["qname"] for n in json.loads(graph.nodes_json()) if n["kind"] == CRON_JOB}


@pytest.mark.skipif(not os.path.isdir(GO_CRON), reason="golang-github-robfig-cron-dev not installed")
def test_go_cron_examples_become_jobs(capfd):
    g = tarv_py.generate(GO_CRON)
    capfd.readouterr()
    jobs = cron_qnames(g)
    # doc.go registers inline functions: "@hourly" normalised, handlers anonymous.
    assert "cron:0 * * * *:anon" in jobs
    assert "cron:@every 1h30m:anon" in jobs


@pytest.mark.parametrize("root", CORPORA)
def test_real_code_builds(root, capfd):
    if not os.path.isdir(root):
        pytest.skip(f"{root} not installed")
    g = tarv_py.generate(root)
    capfd.readouterr()
    assert g.node_count() > 0
