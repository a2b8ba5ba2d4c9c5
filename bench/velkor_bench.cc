// Measures velkor on a generated caller log: the counting pass against
// `cat LOG > /dev/null`, and a whole trim against its floor (reading the log
// twice with cat and writing the kept bytes once, with an fsync). Reports
// wall times, their ratio and the peak memory of each run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
};

/// Runs argv with standard output sent to `out` (a path), waits, and
/// returns its wall time and peak resident memory.
Measure Run(const std::vector<std::string>& argv, const std::string& out) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return m;
}

/// Writes a log of about `megabytes` MB: CR LF lines of about 50 bytes,
/// a new caller day every `lines_per_day` lines.
void Generate(const std::string& path, long megabytes, long lines_per_day, long* days) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const long target = megabytes * 1024 * 1024;
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long written = 0, line = 0;
  *days = 0;
  char buffer[128];
  while (written < target) {
    const long day = line / lines_per_day;
    const int mday = static_cast<int>(day % 28) + 1;  // 28 days a month: marks always change
    const char* month = kMonths[(day / 28) % 12];
    const long second = line % lines_per_day;
    int n = std::snprintf(buffer, sizeof buffer,
                          "%c %2d %s %02ld:%02ld:%02ld MAX  caller %06ld line\r\n",
                          ":+=#"[line % 4], mday, month, (second / 3600) % 24,
                          (second / 60) % 60, second % 60, line % 1000000);
    std::fwrite(buffer, 1, static_cast<size_t>(n), out);
    written += n;
    ++line;
    *days = day + 1;
  }
  std::fclose(out);
}

/// Copies `from` to `to` (not timed).
void Copy(const std::string& from, const std::string& to) {
  std::string command = "cp --reflink=never '" + from + "' '" + to + "'";
  if (std::system(command.c_str()) != 0) std::exit(1);
}

long FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

/// The floor of a trim: read the log twice, write the kept bytes once to a
/// new file beside it and fsync it.
double Floor(const std::string& log, long kept_bytes, const std::string& copy) {
  auto start = std::chrono::steady_clock::now();
  Run({"cat", log}, "/dev/null");
  Run({"cat", log}, "/dev/null");
  int in = open(log.c_str(), O_RDONLY);
  int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  lseek(in, FileSize(log) - kept_bytes, SEEK_SET);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got <= 0) break;
    if (write(out, buffer.data(), static_cast<size_t>(got)) != got) std::exit(1);
  }
  fsync(out);
  close(out);
  close(in);
  unlink(copy.c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velkor_bench DIR [MEGABYTES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 1024;
  const std::string source = dir + "/SOURCE-" + std::to_string(megabytes) + ".LOG";
  const std::string log = dir + "/MAX.LOG";
  const long lines_per_day = 7000;
  long days = 0;
  std::printf("generating %ld MB log...\n", megabytes);
  Generate(source, megabytes, lines_per_day, &days);
  const long size = FileSize(source);
  const long keep = days / 3;
  std::printf("log: %ld bytes, %ld caller days; keeping %ld\n", size, days, keep);
  const int kRounds = 5;

  // Counting pass: asking for more days than the log has ends after it.
  Copy(source, log);
  Measure cat_best{1e9, 0}, count_best{1e9, 0};
  for (int i = 0; i < kRounds; ++i) {
    Measure c = Run({"cat", log}, "/dev/null");
    Measure v = Run({VELKOR_BINARY, "32767", log}, "/dev/null");
    cat_best.seconds = std::min(cat_best.seconds, c.seconds);
    count_best.seconds = std::min(count_best.seconds, v.seconds);
    count_best.peak_kib = std::max(count_best.peak_kib, v.peak_kib);
  }
  std::printf("counting pass: %.3f s, cat: %.3f s, ratio %.2f, peak memory %ld KiB\n",
              count_best.seconds, cat_best.seconds, count_best.seconds / cat_best.seconds,
              count_best.peak_kib);

  // Whole trim keeping a third of the days, output to /dev/null.
  double trim_best = 1e9, floor_best = 1e9;
  long trim_peak = 0, kept_bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    Copy(source, log);
    Run({"sync"}, "/dev/null");
    Measure t = Run({VELKOR_BINARY, std::to_string(keep), log}, "/dev/null");
    kept_bytes = FileSize(log);
    trim_best = std::min(trim_best, t.seconds);
    trim_peak = std::max(trim_peak, t.peak_kib);
    Copy(source, log);
    Run({"sync"}, "/dev/null");
    floor_best = std::min(floor_best, Floor(log, kept_bytes, dir + "/FLOOR.TMP"));
  }
  std::printf("trim: %.3f s, floor: %.3f s, ratio %.2f, peak memory %ld KiB, kept %ld bytes\n",
              trim_best, floor_best, trim_best / floor_best, trim_peak, kept_bytes);
  unlink(log.c_str());
  return 0;
}
