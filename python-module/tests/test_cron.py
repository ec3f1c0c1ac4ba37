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


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def handled_by(graph):
    nodes = {n["id"]: n for n in json.loads(graph.nodes_json())}
    return {(nodes[e["from"]]["qname"], nodes[e["to"]]["qname"], nodes[e["to"]]["kind"])
            for e in json.loads(graph.edges_json()) if e["category"] == HANDLED_BY
            and e["from"] in nodes and e["to"] in nodes and nodes[e["from"]]["kind"] == CRON_JOB}


HANDLED_BY, CLASS, PACKAGE = 9, 2, 6


def test_scheduled_workers_are_handled_by_their_class(tmp_path, capfd):
    write(tmp_path, "app/workers/hard_worker.rb",
          "class HardWorker\n  include Sidekiq::Worker\n\n  def perform(name)\n    puts name\n  end\nend\n")
    write(tmp_path, "config/initializers/sidekiq.rb",
          "Sidekiq::Cron::Job.create(name: 'Hard worker', cron: '0 0 * * *', class: 'HardWorker')\n")
    write(tmp_path, "lib/my_app/workers/daily.ex",
          "defmodule MyApp.Workers.Daily do\n  use Oban.Worker, queue: :default\n\n"
          "  def perform(_job), do: :ok\nend\n")
    write(tmp_path, "config/config.exs",
          "import Config\nconfig :my_app, Oban,\n  plugins: [{Oban.Plugins.Cron, crontab: [{\"@daily\", MyApp.Workers.Daily}]}]\n")
    g = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    edges = {(a, b.split("::")[-1], k) for a, b, k in handled_by(g)}
    assert edges == {("cron:0 0 * * *:HardWorker", "HardWorker", CLASS),
                     ("cron:0 0 * * *:MyApp.Workers.Daily", "MyApp.Workers.Daily", PACKAGE)}, err


def test_one_job_declared_in_two_files_records_both(tmp_path, capfd):
    for d in ("a", "b"):
        write(tmp_path, f"{d}/schedule.js",
              "const cron = require('node-cron');\ncron.schedule('*/5 * * * *', cleanup);\n")
    g = tarv_py.generate(str(tmp_path))
    capfd.readouterr()
    jobs = [n for n in json.loads(g.nodes_json()) if n["kind"] == CRON_JOB]
    assert [n["qname"] for n in jobs] == ["cron:*/5 * * * *:cleanup"]
    places = sorted(json.loads(text)["file"] for kind, text in g.node_cells(jobs[0]["id"]) if kind == 3)
    assert places == ["a/schedule.js", "b/schedule.js"]
