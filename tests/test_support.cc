#include "tests/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/boxes.h"
#include "tests/plain_split.h"

namespace velkor::test_support {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/velkor-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Give back write permission first, so read-only test files go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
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
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

namespace {

RunResult RunVelkorWith(const std::string& dir,
                        const std::vector<std::string>& args,
                        uint64_t address_space) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (address_space != 0) {
      struct rlimit limit = {address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(122);
    }
    std::vector<char*> argv;
#ifdef VELKOR_EMULATOR
    // The Windows build's program, started through wine.
    argv.push_back(const_cast<char*>(VELKOR_EMULATOR));
#endif
    argv.push_back(const_cast<char*>(VELKOR_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
#ifdef VELKOR_EMULATOR
    execv(VELKOR_EMULATOR, argv.data());
#else
    execv(VELKOR_BINARY, argv.data());
#endif
    _exit(121);
  }
  close(pipe_fds[1]);
  RunResult result;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult RunVelkor(const std::string& dir,
                    const std::vector<std::string>& args) {
  return RunVelkorWith(dir, args, 0);
}

RunResult RunVelkorLimited(const std::string& dir,
                           const std::vector<std::string>& args,
                           uint64_t address_space) {
  return RunVelkorWith(dir, args, address_space);
}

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

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

LogLines SplitLogLines(const std::string& log) {
  LogLines split;
  for (const PlainLine& line : PlainSplit(log)) {
    split.lines.push_back(log.substr(line.start, line.end - line.start));
    split.ends.push_back(line.how);
    split.last_end_at = line.end;
    split.final_piece_start = std::min(line.next, log.size());
  }
  return split;
}

ConsoleStream& ConsoleStream::Item(const std::string& text) {
  const int left = 80 - column_ + 1;
  if (static_cast<int>(text.size()) > left && column_ != 1) LineEnd();
  bytes_ += text;
  column_ += static_cast<int>(text.size());
  return *this;
}

ConsoleStream& ConsoleStream::LineEnd() {
  bytes_ += "\r\n";
  column_ = 1;
  return *this;
}

ExpectedRun ExpectRun(const std::string& log, int keep) {
  const LogLines split = SplitLogLines(log);
  // The day rule: a line with ':' at positions 12 and 15 whose byte at
  // position 4 differs from the last day's starts a caller day.
  std::vector<long> day_of_line;
  long days = 0;
  int marker = -1;
  for (const std::string& line : split.lines) {
    if (line.size() >= 15 && line[11] == ':' && line[14] == ':' &&
        static_cast<unsigned char>(line[3]) != marker) {
      ++days;
      marker = static_cast<unsigned char>(line[3]);
    }
    day_of_line.push_back(days);
  }
  ExpectedRun run;
  run.caller_days = days;
  ConsoleStream out;
  out.LineEnd().LineEnd();
  for (const std::string& line : BannerLines()) out.Line(line);
  for (long d = 1; d <= days; ++d) out.Item("Counting ").Number(d);
  if (keep >= days) {
    out.Line(keep > days
                 ? "Number of days specified is greater then number of days in the log file!"
                 : "Number of days specified is equal to the number of days in the log file!");
    run.output = out.bytes();
    run.log = log;
    return run;
  }
  out.Item(std::string(80, ' '));
  const long skip = days - keep;
  for (size_t i = 0; i < split.lines.size(); ++i) {
    if (day_of_line[i] > skip) {
      out.Item("Writing  ").Number(day_of_line[i] - skip).Item("     ");
      run.log += split.lines[i];
      run.log += LineEndBytes(split.ends[i]);
    } else {
      out.Item("Thinking ").Number(day_of_line[i]);
    }
  }
  out.LineEnd().Line("Log succesfully reduced!");
  // The bytes after the last line end stay as they are, less a Ctrl-Z that
  // is the log's last byte.
  std::string tail = log.substr(split.final_piece_start);
  if (!tail.empty() && tail.back() == 26) tail.pop_back();
  run.log += tail;
  run.output = out.bytes();
  return run;
}

::testing::AssertionResult SameBytes(const std::string& want, const std::string& got) {
  if (want == got) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << "sizes " << want.size() << " and " << got.size() << ", first difference at " << at
         << ":\n want ..." << ::testing::PrintToString(want.substr(from, 80))
         << "\n got  ..." << ::testing::PrintToString(got.substr(from, 80));
}

}  // namespace velkor::test_support
