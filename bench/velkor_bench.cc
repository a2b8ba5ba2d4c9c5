// Measures velkor on generated caller logs, each figure as a ratio to a
// floor measured in the same run, with the peak memory of velkor's run:
// - the counting pass (asking for more days than the log has) against
//   `cat LOG > /dev/null`, on a CR LF log and on an LF log;
// - a whole trim keeping a third of the caller days against the one-read
//   floor (read the log once, write the kept bytes once to a new file,
//   fsync it, rename it over the log, as a trim does, so that the floor
//   too pays for dropping the old log), with standard output to /dev/null
//   and to a file;
// - the same on a quiet board's log (20 to 40 lines a caller day, many
//   caller days), keeping 1000 days;
// - a trim of the CR LF log with --archive, a .gz one and a plain one,
//   against the same trim without it and against gzip -c of the dropped
//   bytes alone.
// Usage: velkor_bench DIR [MEGABYTES]; VELKOR_BENCH_BINARY names another
// velkor to measure (an older build, say).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Measure {
  double seconds = 1e9;
  long peak_kib = 0;
  /// Keeps the best time and the highest peak of several rounds.
  void Take(const Measure& m) {
    seconds = std::min(seconds, m.seconds);
    peak_kib = std::max(peak_kib, m.peak_kib);
  }
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
  m.seconds = Since(start);
  m.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return m;
}

struct Log {
  std::string path;
  long size = 0;
  long days = 0;
};

/// Writes a log of about `megabytes` MB: lines of about 50 bytes ended by
/// `line_end`, a new caller day every `min_per_day` to `max_per_day` lines.
Log Generate(const std::string& path, long megabytes, int min_per_day, int max_per_day,
             const char* line_end) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937 random(1994);
  const long target = megabytes * 1024 * 1024;
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  long written = 0, line = 0, day = 0;
  long left_today = min_per_day;
  while (written < target) {
    if (left_today-- == 0) {
      ++day;
      left_today = std::uniform_int_distribution<long>(min_per_day, max_per_day)(random) - 1;
    }
    const int mday = static_cast<int>(day % 28) + 1;  // 28 days a month: marks always change
    const char* month = kMonths[(day / 28) % 12];
    const long second = line % 86400;
    if (used + 128 > buffer.size()) {
      std::fwrite(buffer.data(), 1, used, out);
      used = 0;
    }
    int n = std::snprintf(buffer.data() + used, 128,
                          "%c %2d %s %02ld:%02ld:%02ld MAX  caller %06ld line%s",
                          ":+=#"[line % 4], mday, month, second / 3600, (second / 60) % 60,
                          second % 60, line % 1000000, line_end);
    used += static_cast<size_t>(n);
    written += n;
    ++line;
  }
  std::fwrite(buffer.data(), 1, used, out);
  std::fclose(out);
  return Log{path, written, day + 1};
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

/// The one-read floor of a trim: read the log once, write the last
/// `kept_bytes` of it to a new file beside it, fsync it, rename it over the
/// log (which is then dropped, once closed).
double Floor(const std::string& log, long kept_bytes, const std::string& dir) {
  const std::string copy = dir + "/FLOOR.TMP";
  auto start = std::chrono::steady_clock::now();
  int in = open(log.c_str(), O_RDONLY);
  int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const long dropped = FileSize(log) - kept_bytes;
  std::vector<char> buffer(1 << 20);
  long at = 0;
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got <= 0) break;
    const long from = std::max(0L, dropped - at);
    if (from < got &&
        write(out, buffer.data() + from, static_cast<size_t>(got - from)) != got - from)
      std::exit(1);
    at += got;
  }
  fsync(out);
  close(out);
  if (rename(copy.c_str(), log.c_str()) != 0) std::exit(1);
  close(in);
  return Since(start);
}

const int kRounds = 3;

std::string Binary() {
  const char* other = std::getenv("VELKOR_BENCH_BINARY");
  return other != nullptr && *other != '\0' ? other : VELKOR_BINARY;
}

/// The counting pass alone against cat.
void Counting(const char* name, const Log& source, const std::string& dir) {
  const std::string log = dir + "/MAX.LOG";
  Copy(source.path, log);
  Measure cat, count;
  for (int i = 0; i < kRounds; ++i) {
    cat.Take(Run({"cat", log}, "/dev/null"));
    count.Take(Run({Binary(), "32767", log}, "/dev/null"));
  }
  std::printf("counting, %-22s %7.3f s, cat %7.3f s: ratio %5.2f, peak %5ld KiB\n", name,
              count.seconds, cat.seconds, count.seconds / cat.seconds, count.peak_kib);
  unlink(log.c_str());
}

/// A whole trim keeping `keep` caller days against the one-read floor.
void Trim(const char* name, const Log& source, long keep, const std::string& out,
          const std::string& dir) {
  const std::string log = dir + "/MAX.LOG";
  Measure trim;
  double floor = 1e9;
  long kept_bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    Copy(source.path, log);
    Run({"sync"}, "/dev/null");
    trim.Take(Run({Binary(), std::to_string(keep), log}, out));
    kept_bytes = FileSize(log);
    Copy(source.path, log);
    Run({"sync"}, "/dev/null");
    floor = std::min(floor, Floor(log, kept_bytes, dir));
  }
  std::printf("trim, %-28s %7.3f s, floor %7.3f s: ratio %5.2f, peak %5ld KiB, kept %ld bytes\n",
              name, trim.seconds, floor, trim.seconds / floor, trim.peak_kib, kept_bytes);
  unlink(log.c_str());
  if (out != "/dev/null") unlink(out.c_str());
}

/// A trim keeping `keep` caller days with --archive to a new `archive`
/// (a .gz name: compressed) against the same trim without it and against
/// gzip -c of the dropped bytes alone.
void ArchiveTrim(const char* name, const Log& source, long keep, const std::string& archive,
                 const std::string& dir) {
  const std::string log = dir + "/MAX.LOG";
  const std::string arc = dir + "/" + archive;
  const std::string dropped = dir + "/DROPPED.LOG";
  Measure with, without, gzip;
  long kept_bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    Copy(source.path, log);
    unlink(arc.c_str());
    Run({"sync"}, "/dev/null");
    with.Take(Run({Binary(), "--archive", arc, std::to_string(keep), log}, "/dev/null"));
    kept_bytes = FileSize(log);
    Copy(source.path, log);
    Run({"sync"}, "/dev/null");
    without.Take(Run({Binary(), std::to_string(keep), log}, "/dev/null"));
  }
  // The dropped bytes alone, compressed by gzip at the same level.
  const std::string cut = "head -c " + std::to_string(source.size - kept_bytes) + " '" +
                          source.path + "' > '" + dropped + "'";
  if (std::system(cut.c_str()) != 0) std::exit(1);
  for (int i = 0; i < kRounds; ++i) {
    Run({"sync"}, "/dev/null");
    gzip.Take(Run({"gzip", "-6", "-c", dropped}, dir + "/DROPPED.GZ"));
  }
  std::printf("trim with %-24s %7.3f s, without %7.3f s (+%6.3f s), gzip -c of the "
              "dropped %7.3f s; peak %5ld KiB, archive %ld bytes\n",
              name, with.seconds, without.seconds, with.seconds - without.seconds,
              gzip.seconds, with.peak_kib, FileSize(arc));
  for (const std::string& path : {log, arc, dropped, dir + "/DROPPED.GZ"}) unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velkor_bench DIR [MEGABYTES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 300;
  const std::string mb = std::to_string(megabytes);
  std::printf("velkor: %s\ngenerating %ld MB logs...\n", Binary().c_str(), megabytes);
  const Log crlf = Generate(dir + "/CRLF-" + mb + ".LOG", megabytes, 7000, 7000, "\r\n");
  const Log lf = Generate(dir + "/LF-" + mb + ".LOG", megabytes, 7000, 7000, "\n");
  const Log quiet = Generate(dir + "/QUIET-" + mb + ".LOG", megabytes, 20, 40, "\r\n");
  std::printf("CR LF log: %ld bytes, %ld caller days; LF log: %ld bytes, %ld caller days;\n"
              "quiet board's log: %ld bytes, %ld caller days\n",
              crlf.size, crlf.days, lf.size, lf.days, quiet.size, quiet.days);

  Counting("CR LF log:", crlf, dir);
  Counting("LF log:", lf, dir);
  Trim("CR LF log, stdout /dev/null:", crlf, crlf.days / 3, "/dev/null", dir);
  Trim("CR LF log, stdout a file:", crlf, crlf.days / 3, dir + "/STDOUT.TXT", dir);
  Trim("LF log, stdout /dev/null:", lf, lf.days / 3, "/dev/null", dir);
  Trim("quiet log, keeping 1000 days:", quiet, 1000, "/dev/null", dir);
  ArchiveTrim("a .gz archive:", crlf, crlf.days / 3, "ARCHIVE.GZ", dir);
  ArchiveTrim("a plain archive:", crlf, crlf.days / 3, "ARCHIVE.LOG", dir);
  return 0;
}
