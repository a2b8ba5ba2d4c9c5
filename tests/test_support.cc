/*
 * Runs the program under test in a child process and gives tests the scratch folders and file
 * helpers around it. The RunVelkor variants fill a Start and pass it to RunStart, which has Launch
 * fork and set up the child, drains the pipes, then waits and turns the wait status into one
 * number. Runs as another user need a copy of the binary in a folder which that user can reach; it
 * is made once and shared by the whole test program. In the child, setup failures end in exit
 * codes 120 to 123, so they show up as the run's exit status.
 */
#include "tests/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace velkor::test_support {

namespace {

// An empty TMPDIR counts as unset.
std::string TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// True when `folder` and every folder above it let others search them.
bool OthersMaySearchDownTo(const std::string& folder) {
  std::error_code error;
  // Resolving links first makes the walk up through parent_path() visit the real folders, and
  // guarantees that it ends at the root.
  std::filesystem::path path = std::filesystem::canonical(folder, error);
  if (error) return false;
  for (;;) {
    struct stat info;
    // Only the search bit for others counts: a folder of mode 1777 passes, one of mode 0700 ends
    // the walk with false even if the caller owns it.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_mode & S_IXOTH) == 0)
      return false;
    if (path == path.root_path()) return true;
    path = path.parent_path();
  }
}

std::string MakeFolderUnder(const std::string& base) {
  std::string pattern = base + "/velkor-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed under " + base);
  return pattern;
}

}  // namespace

// Tries the candidates in order and returns the first that this process can write to and others
// can reach, or an empty string. With `programs` set, file systems mounted noexec are passed over
// too, since a binary copied there could not be started.
std::string FolderOthersMayReach(bool programs) {
  for (const std::string& base : {TemporaryFolder(), std::string("/tmp"),
                                  std::string("/var/tmp"), std::string("/dev/shm")}) {
    if (access(base.c_str(), W_OK | X_OK) != 0 || !OthersMaySearchDownTo(base))
      continue;
    struct statvfs file_system;
    if (programs &&
        (statvfs(base.c_str(), &file_system) != 0 || (file_system.f_flag & ST_NOEXEC)))
      continue;
    return base;
  }
  return "";
}

ScratchDir::ScratchDir() {
  std::string base = TemporaryFolder();
  // Root's own TMPDIR may be closed to other users, and a run under another uid has to work inside
  // this folder. If no reachable folder exists, the closed one is kept.
  if (geteuid() == 0 && !OthersMaySearchDownTo(base)) {
    const std::string reachable = FolderOthersMayReach(false);
    if (!reachable.empty()) base = reachable;
  }
  path_ = MakeFolderUnder(base);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Give back write permission first, so read-only test files go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // chmod follows links, so a link is skipped lest its target outside the folder change mode. A
    // subfolder gets its mode here before the iterator steps into it.
    if (!it->is_symlink(ignored))
      chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) {
  struct stat info;
  // lstat looks at the name itself, so a dangling link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

bool StartsWindowsProgram() {
#ifdef VELKOR_EMULATOR
  return true;
#else
  return false;
#endif
}

std::vector<std::string> CommandFor(const std::string& program,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> words;
#ifdef VELKOR_EMULATOR
  words.push_back(VELKOR_EMULATOR);
#endif
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::vector<std::string> ProgramCommand(const std::vector<std::string>& args) {
  return CommandFor(VELKOR_BINARY, args);
}

// Does not return. argv points into `words`, which is this function's own copy and stays alive
// until the exec. _exit leaves the parent's buffered output and exit handlers alone when the exec
// fails.
void ExecCommand(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(121);
}

Streams RunVelkorBoth(const std::string& dir, const std::vector<std::string>& args,
                     uid_t uid) {
  Start start(dir, args);
  start.uid = uid;
  start.error_piped = true;
  // A uid of -1 means the current user. For another one, a default Streams comes back without a
  // run when no copy of the program could be made.
  if (uid != static_cast<uid_t>(-1) && ProgramOthersMayRun(nullptr).empty()) return Streams{};
  return RunStart(start);
}

namespace {

// A folder of this test program's own, removed with what it holds when the
// test program ends.
struct OwnFolder {
  std::string path;
  ~OwnFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

// The first call does the work and later ones repeat its outcome, failure included. An empty
// result means there is no such copy, and `why` then gets the reason; on success `why` is set to
// empty.
const std::string& ProgramOthersMayRun(std::string* why) {
  static OwnFolder folder;
  static std::string program;
  static std::string reason;
  static bool made = false;
  if (!made) {
    made = true;
    const std::string base = FolderOthersMayReach(true);
    if (base.empty()) {
      reason = "no temporary folder that other users may enter and run programs from";
    } else {
      folder.path = MakeFolderUnder(base);
      const std::string copy = folder.path + "/velkor";
      std::error_code error;
      std::filesystem::copy_file(VELKOR_BINARY, copy, error);
      // Modes set outright: the umask the tests run under may be 077.
      if (error || chmod(folder.path.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0)
        reason = "cannot copy the program to " + folder.path + ": " + error.message();
      else
        program = copy;
    }
  }
  if (why) *why = reason;
  return program;
}

std::string WindowsBoard() {
#ifdef VELKOR_BOARD
  return VELKOR_BOARD;
#else
  return "";
#endif
}

// Returns the child's pid, or -1 when a pipe or the fork fails. `*output` gets the read end of the
// pipe, or -1 when standard output is not piped; the caller closes it and must wait for the child.
pid_t Launch(const Start& start, int* output, int* error) {
  const bool as_other = start.uid != static_cast<uid_t>(-1);
  const std::vector<std::string> command =
      as_other ? CommandFor(ProgramOthersMayRun(nullptr), start.args)
               : ProgramCommand(start.args);
  int out_fds[2] = {-1, -1};
  int err_fds[2] = {-1, -1};
  // With descriptors closed, the others are left as they are.
  const bool piped = start.output_file.empty() && start.closed == 0;
  const bool error_piped = start.error_piped && start.closed == 0;
  if (piped && pipe(out_fds) != 0) return -1;
  if (error_piped && pipe(err_fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(start.dir.c_str()) != 0) _exit(120);
    if (start.closed > 0) {
      // Closes descriptors 0 up to closed - 1: a value of 2 leaves the program without standard
      // input and output but with standard error.
      for (int fd = 0; fd < start.closed; ++fd) close(fd);
    } else {
      dup2(open("/dev/null", O_RDONLY), 0);
      if (piped) {
        dup2(out_fds[1], 1);
      } else {
        const int out = open(start.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) _exit(123);
        dup2(out, 1);
        close(out);
      }
      if (error_piped) dup2(err_fds[1], 2);
      for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) {
        // The guard skips the -1 of pipes never made and spares the standard descriptors just set
        // up.
        if (fd > 2) close(fd);
      }
    }
    if (start.file_size_limit != RLIM_INFINITY) {
      const struct rlimit limit = {start.file_size_limit, start.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (start.address_space != 0) {
      const struct rlimit limit = {start.address_space, start.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(122);
    }
    // An ignored signal stays ignored across exec; with the default action, passing the file size
    // limit kills the program.
    signal(SIGXFSZ, SIG_DFL);
    // Groups go first, then the gid, and the uid last: once the uid is given up, the process may
    // no longer change the others.
    if (as_other && (setgroups(0, nullptr) != 0 || setgid(start.uid) != 0 ||
                     setuid(start.uid) != 0))
      _exit(122);
    if (start.alarm_seconds != 0) alarm(start.alarm_seconds);  // outlives the exec
    std::vector<std::string> words = start.wrapper;
    for (const std::string& word : command) words.push_back(word);
    ExecCommand(words);
  }
  // While the parent held a write end, its reads would never see end of file.
  if (piped) close(out_fds[1]);
  if (error_piped) close(err_fds[1]);
  *output = out_fds[0];
  if (error != nullptr) *error = err_fds[0];
  else if (err_fds[0] >= 0) close(err_fds[0]);
  return child;
}

// Takes over `fd` and closes it. A read error ends the text just as end of file does.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

int Finish(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

int ExitStatusOf(int wait_status) {
  // Exit codes stop at 255, so adding 1000 keeps signals apart: exit 3 gives 3, death by SIGALRM
  // (14) gives 1014.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
}

Streams RunStart(const Start& start) {
  Streams result;
  int output = -1;
  int error = -1;
  const pid_t child = Launch(start, &output, &error);
  if (child < 0) {
    ADD_FAILURE() << "cannot start the program";
    return result;
  }
  // Both pipes are read as they fill, so that neither stalls the run.
  pollfd fds[2] = {{output, POLLIN, 0}, {error, POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  // A stream that is not piped has descriptor -1, which poll passes over and which is not counted
  // here.
  int open_count = (output >= 0) + (error >= 0);
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up alone makes read return 0, which
      // closes that stream below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<size_t>(got));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_count;
    }
  }
  // Waiting comes after both streams have ended; a child blocked on a full pipe would otherwise
  // never exit.
  result.exit_status = ExitStatusOf(Finish(child));
  return result;
}

namespace {

// Zero for `address_space` or `seconds` sets no limit, and an empty `stdout_path` means the output
// is piped and returned.
RunResult RunVelkorWith(const std::string& dir,
                        const std::vector<std::string>& args,
                        uint64_t address_space, const std::string& stdout_path = "",
                        unsigned seconds = 0) {
  Start start(dir, args);
  start.address_space = address_space;
  start.output_file = stdout_path;
  start.alarm_seconds = seconds;
  const Streams streams = RunStart(start);
  return RunResult{streams.out, streams.exit_status};
}

}  // namespace

RunResult RunVelkor(const std::string& dir,
                    const std::vector<std::string>& args) {
  return RunVelkorWith(dir, args, 0);
}

RunResult RunVelkorTo(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdout_path) {
  return RunVelkorWith(dir, args, 0, stdout_path);
}

RunResult RunVelkorWithin(const std::string& dir, const std::vector<std::string>& args,
                          unsigned seconds) {
  return RunVelkorWith(dir, args, 0, "", seconds);
}

RunResult RunVelkorLimited(const std::string& dir,
                           const std::vector<std::string>& args,
                           uint64_t address_space) {
  return RunVelkorWith(dir, args, address_space);
}

// GCC defines the macro, Clang answers through __has_feature. AddressSanitizer reserves a vast
// shadow region, which a limit like that of RunVelkorLimited would not leave room for.
bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace velkor::test_support
