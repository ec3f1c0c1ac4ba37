// CLI commands declared in code, per framework, and their emission.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/code/extractors/src/cli/cli.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::cli {
namespace cli_commands_test {

using tarv_code_domain::CallQualifier;

const NodeId kModule{7};
const RepoId kRepo{3};

std::string render(const CallQualifier& q) {
  if (auto* b = std::get_if<CallQualifier::Bare>(&q.v)) return b->name;
  if (auto* a = std::get_if<CallQualifier::Attribute>(&q.v)) return a->base + "." + a->name;
  return "?";
}

// "name[->handler]" per declaration.
std::vector<std::string> decls(const std::vector<CliDecl>& ds) {
  std::vector<std::string> out;
  for (const CliDecl& d : ds) out.push_back(d.name + (d.handler ? "->" + render(*d.handler) : ""));
  return out;
}

template <typename Scan>
std::vector<std::string> run(Scan scan, std::string_view text) {
  std::vector<CliDecl> out;
  scan(text, out);
  return decls(out);
}

TEST(CliCommandsTest, Python) {
  struct Case {
    std::string text;
    std::vector<std::string> decls;
  };
  const Case cases[] = {
      {"import typer\napp = typer.Typer()\n@app.command()\ndef hello_world(): pass\n"
       "@app.command('greet')\ndef f(): pass\n@app.command(name='hello')\ndef hello(): pass\n",
       {"hello-world->hello_world", "greet->f"}},
      {"import click\n@cli.command\ndef init_cmd(): pass\n@click.command()\n@click.option('--x')\nasync def build_group(): pass\n",
       {"init->init_cmd", "build->build_group"}},
      {"import typer\n@cli.command\ndef x(): pass\n", {}},
      // With both imported, an object is typer's when the text builds it as `<obj> = typer.Typer(` or
      // `<obj> = Typer(` (as written, so a longer name ending in it counts too), and click's otherwise:
      // only click cuts a trailing _cmd.
      {"import typer\nimport click\nxapp = typer.Typer()\nt = Typer()\nz = typer.Typer ()\n"
       "@app.command()\ndef one_cmd(): pass\n@cli.command()\ndef two_cmd(): pass\n@click.command()\n"
       "def three_cmd(): pass\n@t.command()\ndef four_cmd(): pass\n@z.command()\ndef five_cmd(): pass\n",
       {"one-cmd->one_cmd", "two->two_cmd", "three->three_cmd", "four-cmd->four_cmd", "five->five_cmd"}},
      {"import click\ns = '@cli.command()'\n# @cli.command()\nx = 1 @cli.command()\n", {}},
      {"import click\n@cli.command('c')\nclass K: pass\n", {"c"}},
      {"import click\ncli.command('x')(module.handler)\ncli.command()(run)\n", {"x->module.handler", "run->run"}},
      {"import click\ncli.command()(run)\ndef run(): pass\n", {}},
      // A registration that forwards its caller's arguments names no command
      // of its own; an explicit name, a starred expression inside an argument
      // or a `*` in a string still count.
      {"import click\ndef command(self, *args, **kwargs):\n    def decorator(f):\n"
       "        return click.Group.command(self, *args, **kwargs)(f)\n    return decorator\n"
       "cli.command(**opts)(sync_all)\ncli.command( *names)(go)\n",
       {}},
      {"import click\ncli.command('x', **opts)(run_x)\ncli.command(cls=pick(*a))(run_y)\n"
       "cli.command(help='*')(run_z)\n",
       {"x->run_x", "run-y->run_y", "run-z->run_z"}},
      // A helper registering the function its caller passes in names no
      // command after its parameter; an explicit name still counts, without
      // a handler. A nested function or a module-level name is no parameter.
      {"import click\ndef run(function: Callable[[int], str] = None):\n    app = Typer()\n"
       "    app.command()(function)\n    app.command('named')(function)\n"
       "    def local_fn(): pass\n    app.command()(local_fn)\n    app.command()(mod.function)\n"
       "app.command()(function)\n",
       {"named", "local-fn->local_fn", "function->mod.function", "function->function"}},
      // The receiver of a registration runs back over dots and names; a decorator's is no registration.
      {"import click\n@app.cli.command('q')(f)\nx.a.command.command('r')(g)\n", {"q", "r->g"}},
      {"import typer\napp.add_typer(users_app, name='users')\napp.add_typer(other)\n", {"users"}},
      {"import argparse\np = argparse.ArgumentParser(prog='tool')\nq = ArgumentParser()\n"
       "sub = p.add_subparsers()\ninit = sub.add_parser('init')\ninit.set_defaults(func=cmd_init)\n"
       "sub.add_parser('run').set_defaults(func=do_run)\nx = sub.add_parser('lam')\nx.set_defaults(func=lambda a: 1)\n",
       {"tool", "init->cmd_init", "run->do_run", "lam"}},
      // On one line, a set_defaults call goes to the latest parser of its
      // receiver's name bound before it.
      {"import argparse\na = s.add_parser('x'); b = s.add_parser('y'); a.set_defaults(func=fx); a = s.add_parser('z'); "
       "a.set_defaults(func=fz); b.set_defaults(func=fy); b.set_defaults(func=fy2); c.set_defaults(func=fc)\n",
       {"x->fx", "y->fy", "z->fz"}},
      {"import argparse\ndef init(): pass\ndef init_db(): pass\ns.add_parser('init')\ns.add_parser('init-db')\n",
       {"init-db"}},
      // A command defined inside a function has no declaration of its own to
      // be handled by; one defined in a class body is that class's method.
      {"import click\ndef create_app():\n    app = Flask()\n\n    @app.cli.command('init-db')\n"
       "    def init_db_command():\n        pass\n    return app\n",
       {"init-db"}},
      {"import click\ndef main():\n    if True:\n        @cli.command('a')\n        def run_a(): pass\n", {"a"}},
      {"import click\nclass Tool:\n    \"\"\"Doc\n  text.\"\"\"\n    # note\n\n    @cli.command('sync')\n"
       "    def sync_all(self): pass\n",
       {"sync->Tool.sync_all"}},
      {"import click\ndef f():\n    class Local:\n        @cli.command('x')\n        def x_cmd(self): pass\n", {"x"}},
      {"import click\nclass A:\n    def helper(self): pass\n    @cli.command('z')\n    def z_cmd(self): pass\n"
       "def f():\n    pass\n@cli.command('w')\ndef w_cmd(): pass\n",
       {"z->A.z_cmd", "w->w_cmd"}},
      {"import click\ntry:\n    @cli.command('t')\n    def t_cmd(): pass\nexcept ImportError:\n    pass\n",
       {"t->t_cmd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(scan_python, c.text), c.decls) << c.text;
}

TEST(CliCommandsTest, SetupPy) {
  struct Case {
    std::string text;
    std::vector<std::string> decls;
  };
  const Case cases[] = {
      {"setup(entry_points={'console_scripts': ['tool = pkg.cli:main', 'tool-admin=pkg.admin:main']})",
       {"tool", "tool-admin"}},
      {"setup(entry_points=dict(console_scripts=['tool = pkg.cli:main']))", {"tool"}},
      {"setup(entry_points='''\n[console_scripts]\na = p:m\nb = p:n\n[gui_scripts]\nc = p:o\n''')", {"a", "b"}},
      {"setup(entry_points={'console_scripts': 'one = p:m'})", {"one"}},
      {"setup(entry_points={'console_scripts': SCRIPTS})", {}},
      {"setup(entry_points={'console_scripts': ['.x = a:b', 'a b = c:d', 'noeq']})", {}},
      {"# console_scripts = ['x = a:b']\n", {}},
      // A list closes within 16,384 bytes of its bracket; one nested in a list that never closes keeps its own.
      {"setup(entry_points={'console_scripts': ['a = p:m'" + std::string(16370, ' ') + "]})", {"a"}},
      {"setup(entry_points={'console_scripts': ['a = p:m'" + std::string(16380, ' ') + "]})", {}},
      {"x = [console_scripts = ['b = p:n'], (console_scripts = ['c = p:o'] ]", {"b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(scan_setup_py_console_scripts, c.text), c.decls) << c.text;
}

TEST(CliCommandsTest, Clap) {
  struct Case {
    std::string text;
    std::vector<std::string> decls;
  };
  const Case cases[] = {
      {"#[derive(Parser)]\n#[command(name = \"mytool\")]\nstruct Cli {}", {"mytool"}},
      {"#[derive(Parser)]\n#[command(version)]\nstruct Cli {}", {}},
      {"#[derive(Subcommand)]\nenum C { Init, AddUser, TCPListener }", {"init", "add-user", "tcp-listener"}},
      {"#[derive(Subcommand)]\n#[command(rename_all = \"snake_case\")]\nenum C { Init, AddUser, TCPListener }",
       {"init", "add_user", "tcp_listener"}},
      {"#[derive(Subcommand)]\n#[command(rename_all = \"PascalCase\")]\nenum C { AddUser, TCPListener }",
       {"AddUser", "TcpListener"}},
      {"#[derive(Subcommand)]\n#[command(rename_all = \"SCREAMING_SNAKE_CASE\")]\nenum C { AddUser, Add2Fa }",
       {"ADD_USER", "ADD2_FA"}},
      {"#[derive(Debug, clap::Subcommand)]\n/// doc\n#[allow(x)]\npub(crate) enum C {\n"
       "  #[command(name = \"ls\")] List,\n  #[command(flatten)] Other(O),\n  #[command(skip = false)] Keep { a: u8 },\n"
       "  #[command(external_subcommand)] Ext(Vec<String>),\n  Tuple(u8),\n  Disc = 3,\n}",
       {"ls", "keep", "tuple", "disc"}},
      {"enum E { A }\n#[command(name = \"own\")]\nenum F { B }", {"own"}},
      {"// #[command(name = \"no\")]\nstruct S;", {}},
      {"use clap::{Command, Arg};\nfn f() { Command::new(\"tool\"); clap::Command::new(\"q\"); "
       "std::process::Command::new(\"ls\"); SubCommand::with_name(\"sub\"); }",
       {"tool", "q", "sub"}},
      {"use std::process::Command;\nuse clap::Command;\nfn f() { Command::new(\"git\"); }", {}},
      {"use clap::*;\nfn f() { App::new(\"old\"); }", {"old"}},
      // A discriminant runs to the next comma of its own body; an enum's body is the first brace after its
      // keyword, however far.
      {"#[derive(Subcommand)]\nenum A { X = 1 }\n#[derive(Subcommand)]\nenum B { Y, Z }", {"x", "y", "z"}},
      {"#[derive(Subcommand)]\nenum Fwd;\n" + std::string(70000, ' ') + "mod m { Far }", {"far"}},
      // A use statement ends at a semicolon at most 1024 bytes after its start.
      {"use clap::{" + std::string(1009, ' ') + "Command};\nfn f() { Command::new(\"near\"); }", {"near"}},
      {"use clap::{" + std::string(1010, ' ') + "Command};\nfn f() { Command::new(\"far\"); }", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(scan_clap, c.text), c.decls) << c.text;
}

TEST(CliCommandsTest, PhpConsoles) {
  struct Case {
    std::string text;
    std::vector<std::string> decls;
  };
  const Case cases[] = {
      {"<?php\n#[AsCommand(name: 'app:sync|sync')]\nfinal class SyncCommand extends Command {}",
       {"app:sync->SyncCommand", "sync->SyncCommand"}},
      {"<?php\n#[AsCommand('app:one')]\n/** doc */\n#[Other(x: 1)]\nclass One extends Command {}", {"app:one->One"}},
      {"<?php\nclass Mail extends Command {\n  protected $signature = 'mail:send {user} {--queue}';\n}",
       {"mail:send->Mail"}},
      {"<?php\nclass M extends Model {\n  protected $signature = 'mail:send';\n}", {}},
      {"<?php\nclass C extends Command {\n  protected static $defaultName = 'app:create-user';\n"
       "  function f() { $this->name = 'x'; $this->setName('app:clean'); $this->setName('a' . $b); }\n}",
       {"app:create-user->C", "app:clean->C"}},
      // A fluent chain puts the arrow on the next line; another receiver is no command.
      {"<?php\nclass L extends Command {\n  function configure() {\n    $this\n      ->setName('list')\n"
       "      ->setDescription('x');\n    $that->setName('no'); $mythis->setName('no');\n  }\n}",
       {"list->L"}},
      {"<?php\n$x = Foo::class;\n", {}},
      {"<?php\n#[Foo\\AsCommand\\AsCommand('a:x')]\nclass X extends Command {}\n$y = Foo\\AsCommand\\AsCommand('no');\n",
       {"a:x->X"}},
      // A body that does not close within 262,144 bytes, or meets a closer of the wrong kind, runs to the
      // end of the text; a class nested in one that never closes keeps its own body.
      {"<?php\nclass Small extends Command { }\nprotected $name = 'out';\n"
       "class Big extends Command {" + std::string(262144, ' ') + "}\nprotected $name = 'after';\n",
       {"after->Big"}},
      {"<?php\nclass M extends Command { ( ] }\nprotected $name = 'm';\n", {"m->M"}},
      {"<?php\nclass Outer extends Command {\n  protected $name = 'o';\n"
       "  class Inner extends Command { protected $signature = 'i {x}'; }\n  function f() { $this->setName('s'); }\n",
       {"o->Outer", "i->Outer", "i->Inner", "s->Outer"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(scan_symfony_laravel, c.text), c.decls) << c.text;
}

TEST(CliCommandsTest, RubyThor) {
  const std::string text =
      "class App < Thor\n"
      "  desc \"hello NAME\", \"say hello\"\n"
      "  def hello(name)\n"
      "    desc \"inner\", \"ignored\"\n"
      "  end\n"
      "  desc 'long-task', 'x'\n"
      "  def long_task; end\n"
      "  desc 'foo', 'x'\n"
      "  def bar; end\n"
      "  def plain; end\n"
      "  desc 'r', 'x'\n"
      "  def ready?; end\n"
      "  subcommand 'db', DbCommands\n"
      "  subcommand \"remote\", Tools::Remote\n"
      "  private\n"
      "  desc 'hidden', 'x'\n"
      "  def hidden; end\n"
      "  public\n"
      "  desc 'shown', 'x'\n"
      "  def shown; end\n"
      "end\n"
      "# class Gone < Thor\n"
      "class G < Thor::Group\nend\n";
  EXPECT_EQ(run(scan_thor, text),
            (std::vector<std::string>{"hello->App.hello", "long-task->App.long_task", "bar->App.bar", "db->DbCommands",
                                      "remote->Remote", "shown->App.shown"}));
}

TEST(CliCommandsTest, DotnetAndPicocli) {
  const std::string sys =
      "using System.CommandLine;\n"
      "var sync = new Command(\"sync\", \"Sync\");\n"
      "sync.SetHandler(Run);\n"
      "var two = new Command(name: \"two\");\n"
      "two.SetAction(Handlers.Run, opt);\n"
      "var lam = new Command(\"lam\");\n"
      "lam.SetHandler(() => 1);\n"
      "var root = new RootCommand(\"r\");\n"
      "// new Command(\"c\")\n"
      "x ?\?= new Command(\"cc\");\n";
  EXPECT_EQ(run(scan_dotnet, sys), (std::vector<std::string>{"sync->Run", "two->Handlers.Run", "lam", "cc"}));
  // On one line, a variable's first handler call in code names its handler.
  const std::string one =
      "using System.CommandLine; var a = new Command(\"a\"); var b = new Command(\"b\"); b.SetHandler(RunB); "
      "/* a.SetHandler(No); */ \"a.SetHandler(S)\"; x.a.SetHandler(NotA); a.SetAction(RunA); a.SetHandler(Late);";
  EXPECT_EQ(run(scan_dotnet, one), (std::vector<std::string>{"a->RunA", "b->RunB"}));
  const std::string spectre =
      "using Spectre.Console.Cli;\n"
      "config.AddCommand<MyApp.Commands.AddCommand>(\"add\");\n"
      "config.AddCommand(\"bare\");\n"
      "config.AddBranch<Settings>(\"db\", b => {});\n"
      "config.AddCommand<List<X>>(\"gen\");\n";
  EXPECT_EQ(run(scan_dotnet, spectre), (std::vector<std::string>{"add->AddCommand", "db"}));
  // A type argument closes at most 128 bytes after its `<`.
  const std::string wide = "using Spectre.Console.Cli;\nc.AddCommand<" + std::string(127, 'T') + ">(\"near\");\n" +
                           "c.AddCommand<" + std::string(128, 'U') + ">(\"far\");\nc.AddCommand<V(\"open\");\n";
  EXPECT_EQ(run(scan_dotnet, wide), (std::vector<std::string>{"near->" + std::string(127, 'T')}));
  const std::string java =
      "import picocli.CommandLine;\n"
      "@Command(name = \"git\")\npublic class Git implements Runnable {\n"
      "  @CommandLine.Command(name = \"commit\")\n  @Deprecated(since = \"1\")\n  public final int commit() { return 0; }\n"
      "}\n"
      "@Command(name = \"tool\") object Tool\n"
      "@Command(description = \"x\") class NoName {}\n"
      "// @Command(name = \"c\") class C {}\n"
      "@Command(name = \"f\") @Option(names = \"-x\") private int x;\n";
  EXPECT_EQ(run(scan_picocli, java), (std::vector<std::string>{"git->Git", "commit->Git.commit", "tool->Tool", "f"}));
  // Stacked annotations share the declaration after the run, each reaching
  // it (a long run is walked over once); an argument list that never closes
  // leaves the annotations before it without a handler.
  const std::string stacked = "import picocli.CommandLine;\n" + [] {
    std::string run;
    for (int i = 0; i < 3000; ++i) run += "@Command(name = \"c" + std::to_string(i) + "\") ";
    return run;
  }() + "@Other(x) public class Big {}\n@Command(name = \"u\") @Broken(\n" + std::string(3000, ' ') + ") class Late {}\n";
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) want.push_back("c" + std::to_string(i) + "->Big");
  want.push_back("u");
  EXPECT_EQ(run(scan_picocli, stacked), want);
}

// Every reader that names a handler gives the 0-based line of its site; a
// picocli method is handled by the last class in code before it.
TEST(CliCommandsTest, HandlerLines) {
  auto lines = [](auto scan, std::string_view text) {
    std::vector<CliDecl> out;
    scan(text, out);
    std::vector<std::string> rows;
    for (const CliDecl& d : out)
      rows.push_back(d.name + (d.handler ? "->" + render(*d.handler) + "@" + std::to_string(d.line) : ""));
    return rows;
  };
  EXPECT_EQ(lines(scan_python,
                  "import click\nimport argparse\n\n@cli.command('a')\ndef run_a(): pass\ncli.command('b')(mod.run_b)\n"
                  "p = s.add_parser('c')\n\np.set_defaults(func=run_c)\ns.add_parser('d').set_defaults(func=run_d)\n"),
            (std::vector<std::string>{"a->run_a@3", "b->mod.run_b@5", "c->run_c@8", "d->run_d@9"}));
  EXPECT_EQ(lines(scan_thor, "class App < Thor\n  desc 'x', 'y'\n  def x; end\n\n  subcommand 'db', Db\nend\n"),
            (std::vector<std::string>{"x->App.x@2", "db->Db@4"}));
  EXPECT_EQ(lines(scan_picocli,
                  "import picocli.CommandLine;\nclass Outer {}\n// class Commented\nclass Git {\n  String s = \"class Q\";\n"
                  "  @Command(name = \"commit\") int commit() { return 0; }\n}\nclass Tool {\n"
                  "  @Command(name = \"run\") void run() {}\n}\n"),
            (std::vector<std::string>{"commit->Git.commit@5", "run->Tool.run@8"}));
  EXPECT_EQ(lines(scan_picocli, "import picocli.CommandLine;\n@Command(name = \"m\") void m() {}\n"),
            (std::vector<std::string>{"m->m@1"}));
  EXPECT_EQ(lines(scan_dotnet,
                  "using System.CommandLine;\nusing Spectre.Console.Cli;\nvar s = new Command(\"s\");\n"
                  "s.SetHandler(Run);\nconfig.AddCommand<Add>(\"add\");\n"),
            (std::vector<std::string>{"s->Run@2", "add->Add@4"}));
  EXPECT_EQ(lines(scan_symfony_laravel,
                  "<?php\n\n#[AsCommand('a:b')]\nclass AB extends Command {\n  protected $signature = 'c:d';\n}\n"),
            (std::vector<std::string>{"a:b->AB@2", "c:d->AB@4"}));
}

TEST(CliCommandsTest, EmissionAndMarker) {
  const std::string ts = "program.command('build')\nprogram.command('build')\nprogram.command('deploy <env>')\n";
  CliNodes r = extract_cli_command_nodes(ts, "typescript", kModule, kRepo);
  ASSERT_EQ(r.nodes.size(), 2u);
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes[1].id), "cli:deploy <env>");
  EXPECT_EQ(decl_marker("typescript", r, "bin/cli.ts"), "[cli-decl] typescript=commander:2 handler_refs=0 path=bin/cli.ts");

  const std::string go = "var c = &cobra.Command{Use: \"serve [flags]\"}\nvar d = &cobra.Command{\n  Use: \"x\",\n}\n";
  r = extract_cli_command_nodes(go, "go", kModule, kRepo);
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes[0].id), "cli:serve [flags]");

  // A Bare handler naming a command of the file is dropped; a repeated
  // handler is referenced once.
  const std::string py =
      "import argparse\nimport click\n"
      "@cli.command('deploy')\ndef deploy(): pass\n"
      "cli.command('ship')(deploy)\ncli.command('other')(helper)\ncli.command('other')(helper)\n"
      "p = argparse.ArgumentParser(prog='tool')\n";
  r = extract_cli_command_nodes(py, "python", kModule, kRepo);
  EXPECT_EQ(r.nodes.size(), 4u);
  EXPECT_EQ(r.handler_refs.size(), 1u);
  EXPECT_EQ(decl_marker("python", r, "cli.py"), "[cli-decl] python=click:3,argparse:1 handler_refs=1 path=cli.py");

  const std::string setup = "setup(entry_points={'console_scripts': ['a = p:m', 'b = p:n']})";
  r = extract_cli_command_nodes(setup, "python", kModule, kRepo);
  EXPECT_EQ(decl_marker("python", r, "setup.py"), "[cli-decl] manifest bins=2 (pyproject=0 setup=2 npm=0 cargo=0) path=setup.py");
  EXPECT_EQ(decl_marker("Python", extract_cli_command_nodes(setup, "Python", kModule, kRepo), "x"), std::nullopt);
}

}  // namespace cli_commands_test
}  // namespace tarv_code_extractors::cli
