#pragma once
// The one way this code base runs git: the `git` program found in PATH's
// absolute directories (an empty or relative entry would find a `git` file of
// whatever directory the process stands in, say the repository itself),
// started with an argument vector (never a shell) as `git -C <repo> ...`.
// The child's environment is the inherited one without the variables that
// would point git at another repository (GIT_DIR, GIT_WORK_TREE, ... — a git
// hook sets them) or at a shallow or graft list of its own, plus the caller's
// additions; standard input is the null device unless the caller asks for a
// pipe.
//
// The repository is untrusted: every call carries settings that keep git from
// running anything the repository's configuration names (fsmonitor, hooks,
// signature programs) or using a bare repository it merely finds, the files
// git reads before anything else must be regular files (a FIFO would hang
// it), and every child has a time limit, and `run` a cap on what it prints,
// past which it is killed.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_core::git_cmd {

// A revision text that may reach git's command line: not empty, not taken
// for an option (no leading '-'), no NUL.
bool safe_rev(std::string_view rev);

// The settings put before every command: `-c name=value` pairs.
extern const std::vector<std::string> kSafetyArgs;

// The time limit of a git child: TARV_GIT_TIMEOUT (whole seconds, at least
// one) when set and valid, else five minutes.
std::chrono::seconds default_time_limit();

// Refuses a repository whose git files would stall git before it starts:
// walking up from `repo` to the first `.git`, that entry must be a directory
// or a regular file, and HEAD, config, packed-refs, index and commondir of
// the git directory it names (and of its common directory) must be regular
// files when present; a directory on the way that looks like a bare
// repository must have a regular HEAD. No FIFO or device may stand among the
// git directory's own entries, its info files or refs, at the loose object
// of the commit HEAD names, or among the loose objects, info and pack files
// of its object directory and of those its alternates reach (the loose
// objects through one listing of each fan-out directory, their entry types
// read from it, so that even many of them cost little). The files its config makes git
// open (includes, the ignore and attribute files it names) and the
// `.gitignore`, `.gitattributes` and `.mailmap` at the top of the work tree
// must be regular files too.
// A `.git` file is followed only to a git directory that links back to it
// (a linked work tree's or a submodule's), so a tree cannot borrow another
// repository's history. The message names the file.
std::optional<std::string> check_repo_files(const std::filesystem::path& repo);

// The directory holding the first `.git` entry found walking up from `repo`
// (the work tree git itself would use, unless configured elsewhere).
std::optional<std::filesystem::path> enclosing_work_tree(const std::filesystem::path& repo);

// What becomes of one of the child's standard streams.
enum class Stream { Null, Capture, Pipe };

struct Command {
  std::filesystem::path repo;                             // passed after -C as the path's bytes
  std::vector<std::string> args;                          // after "git -C <repo>"
  std::vector<std::pair<std::string, std::string>> env;   // set (added or replaced) in the child
  Stream in = Stream::Null;                               // Capture means Null for standard input
  Stream out = Stream::Capture;
  Stream err = Stream::Null;
  // Bytes `run` writes to standard input (then closes it); ignored by Child.
  std::string input;
  // Zero: default_time_limit().
  std::chrono::seconds time_limit{0};
  // The most `run` takes from the captured streams together; zero: kMaxCaptured.
  size_t max_captured = 0;
};

// A crafted repository can make git print without end (a tree whose
// subtrees repeat one another lists exponentially many paths from a few
// objects): a child printing more than this is killed.
constexpr size_t kMaxCaptured = size_t{1} << 30;

// "git rev-parse --verify HEAD^{commit}": the command for messages, its
// arguments shortened and control characters escaped.
std::string describe(const Command& command);

// How a child ended.
struct ExitStatus {
  bool exited = false;  // a normal exit (else killed by `signal`)
  int code = -1;
  int signal = 0;
  bool success() const { return exited && code == 0; }
  // "exit status: 1", "signal: 9" — for messages.
  std::string text() const;
};

// A whole run: both captured streams are drained together, so neither pipe
// can fill and stall the child.
struct Outcome {
  bool started = false;
  std::string start_error;  // the system's text when the child could not start
  int start_errno = 0;      // ENOENT: no git on PATH; 0: refused before starting
  bool timed_out = false;   // killed by the time limit
  bool too_large = false;   // killed for printing more than its cap
  size_t cap = 0;           // that cap, in bytes
  std::chrono::seconds limit{0};
  ExitStatus status;
  std::string out;
  std::string err;
  bool ok() const { return started && status.success(); }
};

Outcome run(const Command& command);

// Convenience: `git -C repo args...`, standard output captured, standard
// error discarded.
Outcome run(const std::filesystem::path& repo, std::span<const std::string> args);

// A started child whose piped streams the caller reads and writes itself
// (for `cat-file --batch`). A thread that writes to `in_fd` blocks SIGPIPE
// for itself, so a child that stops reading gives it EPIPE, not a signal. Captured streams are not available here: ask for
// Pipe or Null. The destructor kills and reaps a child not yet waited for.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;

  // Starts the child; the error text on failure (`start_errno` set, 0 when
  // the repository's files were refused). The child gets its own process
  // group, and a watchdog kills the group when the time limit passes.
  static std::optional<Child> spawn(const Command& command, std::string* error, int* start_errno = nullptr);

  int in_fd() const { return in_; }
  int out_fd() const { return out_; }
  int err_fd() const { return err_; }
  // Closes the caller's end of a pipe (say standard input, to signal the end).
  // Hands the write end of standard input to the caller (who closes it).
  int release_in();
  void close_in();
  void close_out();
  void close_err();
  void kill();
  // Whether the watchdog killed the child (known once waited for).
  bool timed_out() const;
  std::chrono::seconds limit() const { return limit_; }
  // Waits for the child; closes the pipes first. An error text when waiting
  // itself failed.
  std::optional<std::string> wait(ExitStatus& status);

 private:
  struct Watchdog;
  pid_t pid_ = -1;
  std::chrono::seconds limit_{0};
  std::unique_ptr<Watchdog> watchdog_;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Output text: decode with tarv_core::to_valid_utf8 (core/src/unicode.h).

}  // namespace tarv_core::git_cmd
