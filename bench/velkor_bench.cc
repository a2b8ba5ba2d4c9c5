// Measures velkor on generated caller logs, each figure as a ratio to a
// floor measured in the same run, with the peak memory of velkor's run:
// - a run with nothing to trim (more days asked for than the log has)
//   against `cat LOG > /dev/null`, with standard output to a file, to
//   /dev/null and with -q, on a CR LF log, and to a file on an LF log;
// - whole trims against the two floors of a trim, small programs of their
//   own (bench/trim_floor.cc): F_all reads the whole log once, F_kept only
//   the kept part; both write the kept bytes to a new file beside it, fsync
//   it and rename it over the log, as a trim does. Trims keep a third of
//   the caller days, all but one (the nightly trim) and 30, with standard
//   output to /dev/null, to a file and with -q; a quiet board's log (20 to
//   40 lines a caller day) keeps 1000 days;
// - a trim of the CR LF log with --archive, a .gz one and a plain one,
//   against the same trim without it and against gzip -c of the dropped
//   bytes alone;
// - with BENCH_BIG_MB set, a CR LF log of that size (3072 for 3 GB) keeps
//   30 days the same ways.
// Each figure is the best of BENCH_ROUNDS rounds (3 unless told); with
// BENCH_COLD=1 (root) the page cache is dropped before every timed run.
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

/// Puts a fresh log at `to` with the bytes of `from` (not timed): a second
/// name of the same file, which a trim or a floor renames its result over
/// while `from` keeps the bytes; a copy where the file system has no links.
void Fresh(const std::string& from, const std::string& to) {
  unlink(to.c_str());
  if (link(from.c_str(), to.c_str()) == 0) return;
  std::string command = "cp --reflink=never '" + from + "' '" + to + "'";
  if (std::system(command.c_str()) != 0) std::exit(1);
}

long FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

long EnvNumber(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : otherwise;
}

const int kRounds = static_cast<int>(EnvNumber("BENCH_ROUNDS", 3));
const bool kCold = EnvNumber("BENCH_COLD", 0) != 0;

/// Before a timed run: the dirty pages written out and, for a cold run,
/// the page cache dropped (root only).
void Settle() {
  sync();
  if (!kCold) return;
  FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (drop == nullptr || std::fputs("3\n", drop) < 0 || std::fclose(drop) != 0) {
    std::fprintf(stderr, "BENCH_COLD: cannot drop the page cache (root only)\n");
    std::exit(1);
  }
}

std::string Binary() {
  const char* other = std::getenv("VELKOR_BENCH_BINARY");
  return other != nullptr && *other != '\0' ? other : VELKOR_BINARY;
}

/// velkor with `options`, then DAYS and LOG.
std::vector<std::string> Velkor(const std::vector<std::string>& options, long days,
                                const std::string& log) {
  std::vector<std::string> argv = {Binary()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(std::to_string(days));
  argv.push_back(log);
  return argv;
}

/// How a case runs velkor: its options and where standard output goes.
struct Way {
  const char* name;
  std::vector<std::string> options;
  std::string out;  // a path; "" for a file beside the log
};

std::string OutOf(const Way& way, const std::string& dir) {
  return way.out.empty() ? dir + "/STDOUT.TXT" : way.out;
}

/// Removes the file beside the log that standard output went to, if it
/// went to one (never the null device).
void RemoveOut(const Way& way, const std::string& dir) {
  if (way.out.empty()) unlink(OutOf(way, dir).c_str());
}

/// A count with nothing to trim (more days asked for than the log has)
/// against `cat LOG > /dev/null`.
void Counting(const char* name, const Log& source, const Way& way, const std::string& dir) {
  const std::string log = dir + "/MAX.LOG";
  Fresh(source.path, log);
  Measure cat, count;
  for (int i = 0; i < kRounds; ++i) {
    Settle();
    cat.Take(Run({"cat", log}, "/dev/null"));
    Settle();
    count.Take(Run(Velkor(way.options, 32767, log), OutOf(way, dir)));
  }
  std::printf("nothing to trim, %-14s %-18s %7.3f s, cat %7.3f s: ratio %5.2f, peak %5ld KiB\n",
              name, way.name, count.seconds, cat.seconds, count.seconds / cat.seconds,
              count.peak_kib);
  unlink(log.c_str());
  RemoveOut(way, dir);
}

/// A whole trim keeping `keep` caller days against the two floors of a
/// trim (bench/trim_floor.cc): F_all reads the whole log, F_kept only the
/// kept part; both write the kept bytes to a new file, fsync it and rename
/// it over the log, as a trim does.
void Trim(const char* name, const Log& source, long keep, const Way& way,
          const std::string& dir) {
  const std::string log = dir + "/MAX.LOG";
  Measure trim, all, kept;
  long kept_bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    Fresh(source.path, log);
    Settle();
    trim.Take(Run(Velkor(way.options, keep, log), OutOf(way, dir)));
    kept_bytes = FileSize(log);
    const std::string bytes = std::to_string(kept_bytes);
    Fresh(source.path, log);
    Settle();
    all.Take(Run({TRIM_FLOOR_BINARY, "all", log, bytes}, "/dev/null"));
    Fresh(source.path, log);
    Settle();
    kept.Take(Run({TRIM_FLOOR_BINARY, "kept", log, bytes}, "/dev/null"));
  }
  std::printf("trim, %-22s %-18s %7.3f s, F_all %7.3f s, F_kept %7.3f s: "
              "ratios %5.2f %5.2f, peak %5ld KiB, kept %ld bytes\n",
              name, way.name, trim.seconds, all.seconds, kept.seconds,
              trim.seconds / all.seconds, trim.seconds / kept.seconds, trim.peak_kib,
              kept_bytes);
  unlink(log.c_str());
  RemoveOut(way, dir);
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
    Fresh(source.path, log);
    unlink(arc.c_str());
    Settle();
    with.Take(Run({Binary(), "--archive", arc, std::to_string(keep), log}, "/dev/null"));
    kept_bytes = FileSize(log);
    Fresh(source.path, log);
    Settle();
    without.Take(Run({Binary(), std::to_string(keep), log}, "/dev/null"));
  }
  // The dropped bytes alone, compressed by gzip at the same level.
  const std::string cut = "head -c " + std::to_string(source.size - kept_bytes) + " '" +
                          source.path + "' > '" + dropped + "'";
  if (std::system(cut.c_str()) != 0) std::exit(1);
  for (int i = 0; i < kRounds; ++i) {
    Settle();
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
  const long big_megabytes = EnvNumber("BENCH_BIG_MB", 0);
  const std::string mb = std::to_string(megabytes);
  std::printf("velkor: %s\ngenerating %ld MB logs...\n", Binary().c_str(), megabytes);
  const Log crlf = Generate(dir + "/CRLF-" + mb + ".LOG", megabytes, 7000, 7000, "\r\n");
  const Log lf = Generate(dir + "/LF-" + mb + ".LOG", megabytes, 7000, 7000, "\n");
  const Log quiet = Generate(dir + "/QUIET-" + mb + ".LOG", megabytes, 20, 40, "\r\n");
  std::printf("CR LF log: %ld bytes, %ld caller days; LF log: %ld bytes, %ld caller days;\n"
              "quiet board's log: %ld bytes, %ld caller days; best of %d rounds, %s\n",
              crlf.size, crlf.days, lf.size, lf.days, quiet.size, quiet.days, kRounds,
              kCold ? "the page cache dropped before each run" : "warm");

  const Way null_device = {"stdout /dev/null", {}, "/dev/null"};
  const Way file = {"stdout a file", {}, ""};
  const Way quietly = {"-q", {"-q"}, "/dev/null"};
  Counting("CR LF log:", crlf, file, dir);
  Counting("CR LF log:", crlf, null_device, dir);
  Counting("CR LF log:", crlf, quietly, dir);
  Counting("LF log:", lf, file, dir);
  for (const Way& way : {null_device, file, quietly})
    Trim("CR LF log, keep 1/3:", crlf, crlf.days / 3, way, dir);
  Trim("LF log, keep 1/3:", lf, lf.days / 3, null_device, dir);
  for (const Way& way : {null_device, file, quietly})
    Trim("CR LF log, keep N-1:", crlf, crlf.days - 1, way, dir);
  for (const Way& way : {null_device, file, quietly})
    Trim("CR LF log, keep 30:", crlf, 30, way, dir);
  Trim("quiet log, keep 1000:", quiet, 1000, null_device, dir);
  ArchiveTrim("a .gz archive:", crlf, crlf.days / 3, "ARCHIVE.GZ", dir);
  ArchiveTrim("a plain archive:", crlf, crlf.days / 3, "ARCHIVE.LOG", dir);
  if (big_megabytes > 0) {
    const std::string big_mb = std::to_string(big_megabytes);
    std::printf("generating a %ld MB CR LF log...\n", big_megabytes);
    const Log big = Generate(dir + "/CRLF-" + big_mb + ".LOG", big_megabytes, 7000, 7000, "\r\n");
    std::printf("big CR LF log: %ld bytes, %ld caller days\n", big.size, big.days);
    for (const Way& way : {null_device, quietly, file})
      Trim("big CR LF log, keep 30:", big, 30, way, dir);
    unlink(big.path.c_str());
  }
  return 0;
}
