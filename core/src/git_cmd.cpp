#include "core/src/git_cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace tarv_core::git_cmd {
namespace {

// Variables that would point git at another repository than `-C` names.
constexpr std::array<std::string_view, 8> kRepoVars = {
    "GIT_DIR",          "GIT_WORK_TREE",         "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY",  "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",    "GIT_PREFIX",
};

std::string_view var_name(const char* entry) {
  std::string_view e(entry);
  size_t eq = e.find('=');
  return eq == std::string_view::npos ? e : e.substr(0, eq);
}

std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::string_view name = var_name(*p);
    bool drop = false;
    for (std::string_view v : kRepoVars) drop = drop || name == v;
    for (const auto& [k, _] : c.env) drop = drop || name == k;
    if (!drop) env.emplace_back(*p);
  }
  for (const auto& [k, v] : c.env) env.push_back(k + "=" + v);
  return env;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_both() {
    close_fd(fd[0]);
    close_fd(fd[1]);
  }
};

std::string errno_text(int err) { return std::strerror(err); }

ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

}  // namespace

bool safe_rev(std::string_view rev) {
  return !rev.empty() && rev.front() != '-' && rev.find('\0') == std::string_view::npos;
}

std::string ExitStatus::text() const {
  if (exited) return fmt::format("exit status: {}", code);
  return fmt::format("signal: {}", signal);
}

Child::~Child() {
  if (pid_ > 0) {
    kill();
    ExitStatus ignored;
    (void)wait(ignored);
  }
  close_in();
  close_out();
  close_err();
}

Child::Child(Child&& o) noexcept : pid_(o.pid_), in_(o.in_), out_(o.out_), err_(o.err_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

int Child::release_in() {
  int fd = in_;
  in_ = -1;
  return fd;
}

void Child::close_in() { close_fd(in_); }
void Child::close_out() { close_fd(out_); }
void Child::close_err() { close_fd(err_); }

void Child::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<std::string> Child::wait(ExitStatus& status) {
  close_in();
  close_out();
  close_err();
  if (pid_ <= 0) return std::string("no child to wait for");
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int err = errno;
    pid_ = -1;
    return errno_text(err);
  }
  pid_ = -1;
  status = status_of(raw);
  return std::nullopt;
}

std::optional<Child> Child::spawn(const Command& command, std::string* error, int* start_errno) {
  std::vector<std::string> argv_s;
  argv_s.reserve(command.args.size() + 3);
  argv_s.emplace_back("git");
  argv_s.emplace_back("-C");
  argv_s.push_back(command.repo.string());
  for (const auto& a : command.args) argv_s.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s = child_environment(command);
  std::vector<char*> envp;
  envp.reserve(env_s.size() + 1);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto fail = [&](int err) {
    if (error != nullptr) *error = errno_text(err);
    if (start_errno != nullptr) *start_errno = err;
    return std::nullopt;
  };

  Pipe in, out, err;
  auto close_all = [&] {
    in.close_both();
    out.close_both();
    err.close_both();
  };
  const bool pipe_in = command.in == Stream::Pipe;
  const bool pipe_out = command.out != Stream::Null;
  const bool pipe_err = command.err != Stream::Null;
  if ((pipe_in && !in.open()) || (pipe_out && !out.open()) || (pipe_err && !err.open())) {
    int e = errno;
    close_all();
    return fail(e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipe_in) {
    posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (pipe_out) {
    posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (pipe_err) {
    posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    close_all();
    return fail(rc);
  }

  Child c;
  c.pid_ = pid;
  if (pipe_in) {
    close_fd(in.fd[0]);
    c.in_ = in.fd[1];
    in.fd[1] = -1;
  }
  if (pipe_out) {
    close_fd(out.fd[1]);
    c.out_ = out.fd[0];
    out.fd[0] = -1;
  }
  if (pipe_err) {
    close_fd(err.fd[1]);
    c.err_ = err.fd[0];
    err.fd[0] = -1;
  }
  return c;
}

Outcome run(const Command& command) {
  Outcome r;
  Command c = command;
  c.in = Stream::Null;  // nothing to feed in a whole run
  auto child = Child::spawn(c, &r.start_error, &r.start_errno);
  if (!child) return r;
  r.started = true;

  // Drain both streams together.
  std::array<pollfd, 2> fds{};
  std::array<std::string*, 2> sinks{&r.out, &r.err};
  fds[0] = {child->out_fd(), POLLIN, 0};
  fds[1] = {child->err_fd(), POLLIN, 0};
  char buf[65536];
  for (;;) {
    int live = 0;
    for (auto& p : fds) live += p.fd >= 0 ? 1 : 0;
    if (live == 0) break;
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;  // closed by the child; the Child closes our end
      }
    }
  }
  if (auto e = child->wait(r.status)) {
    r.status = ExitStatus{};
  }
  if (command.out != Stream::Capture) r.out.clear();
  if (command.err != Stream::Capture) r.err.clear();
  return r;
}

Outcome run(const std::filesystem::path& repo, std::span<const std::string> args) {
  Command c;
  c.repo = repo;
  c.args.assign(args.begin(), args.end());
  return run(c);
}

}  // namespace tarv_core::git_cmd
