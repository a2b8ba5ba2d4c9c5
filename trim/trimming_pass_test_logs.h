#ifndef VELKOR_TRIM_TRIMMING_PASS_TEST_LOGS_H_
#define VELKOR_TRIM_TRIMMING_PASS_TEST_LOGS_H_

// The logs that the tests of the passes run on, and what a run of the
// passes should show, for the tests against either host.
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/flow.h"
#include "console/console.h"
#include "console/stream_backend.h"
#include "platform/byte_sink.h"
#include "platform/log_site.h"
#include "tests/expected_run.h"
#include "tests/log_fixtures.h"
#include "trim/counting_pass.h"
#include "trim/temp_file.h"
#include "trim/trimming_pass.h"

namespace velkor::test_logs {

/// What the passes made of a log, run in this process on a redirected
/// console: the stream from the counting pass on, the log left behind (the
/// caller reads it), the names in its directory and the last error.
struct PassesResult {
  std::string output;
  std::string log;
  std::vector<std::string> names;
  int16_t last_error = 0;
};

/// Runs `work` on the passes' state for the log `name`, keeping `keep`
/// caller days with a day store of `day_store_limit` bytes, on a redirected
/// console that is flushed after it; the log is found once and held first,
/// as the flow does (`work` is not run when that fails). Gives the stream
/// and the last error after the flush.
inline PassesResult RunOnRedirectedConsole(const std::string& name, int16_t keep,
                                           size_t day_store_limit,
                                           const std::function<void(TrimRun&)>& work) {
  ErrorTrap trap;
  auto sink = std::make_unique<StringSink>();
  const StringSink* out = sink.get();
  PassesResult result;
  {
    StreamBackend backend(std::move(sink));
    Console console(trap, backend);
    TrimRun run(trap, console);
    run.log_name = name;
    run.days_to_keep = keep;
    run.day_lines = DayLineCounts(day_store_limit);
    std::unique_ptr<host::LogSite> site;
    if (trap.Ok(host::PinLog(name, &site))) {
      run.site = site.get();
      work(run);
    }
    console.Flush();
    result.last_error = trap.LastError();
    backend.Flush();
    result.output = out->bytes();  // the sink goes with the back end
  }
  return result;
}

/// Runs the passes over the log `name` as the flow does: the log is found
/// once and held, `between_passes` runs after the counting pass, and
/// `day_store_limit` bounds the store of the days' line counts.
inline PassesResult RunThePasses(const std::string& name, int16_t keep,
                                 const std::function<void()>& between_passes,
                                 size_t day_store_limit) {
  return RunOnRedirectedConsole(name, keep, day_store_limit, [&](TrimRun& run) {
    if (!CountingPass(run)) {
      WriteNothingToTrim(run);
      return;
    }
    if (between_passes) between_passes();
    if (PrepareTempFile(run)) {
      TrimmingPass(run);
      ReplaceLog(run);
    }
  });
}

/// What the whole program shows and leaves, less the start that comes
/// before the counting pass (two blank lines and the banner).
inline test_support::ExpectedRun ExpectPasses(const std::string& log, int keep) {
  test_support::ExpectedRun want = test_support::ExpectRun(log, keep);
  size_t start = 4;
  for (const std::string& line : BannerLines()) start += line.size() + 2;
  want.output.erase(0, start);
  return want;
}

/// A random log with the awkward bytes: CR CR, CR and any byte, lone LFs,
/// empty and continuation lines, lines over a block, a CR as the log's
/// last byte, a time-stamped final piece, a trailing Ctrl-Z.
inline std::string AwkwardLog(std::mt19937& random) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  static const char* kEnds[] = {"\r\n", "\r\n", "\n", "\n", "\r", "\r\r\n", "\r\r", "\rx", "\r\x1a"};
  std::string log;
  const int days = pick(1, 12);
  for (int day = 1; day <= days; ++day) {
    const int lines = pick(1, 6);
    for (int i = 0; i < lines; ++i) {
      const int kind = pick(0, 15);
      if (kind == 0) {
        log += "";  // an empty line
      } else if (kind == 1) {
        log += "  continued";
      } else if (kind == 2) {
        log += test_support::StampedLine(day, std::string(static_cast<size_t>(pick(4080, 9000)), 'L'));
      } else {
        log += test_support::StampedLine(day, "entry " + std::to_string(i));
      }
      log += kEnds[pick(0, 8)];
    }
  }
  switch (pick(0, 4)) {
    case 1: log += test_support::StampedLine(days + 1, "unfinished"); break;
    case 2: log += "\x1a"; break;
    case 3: log += "\r"; break;
    default: break;
  }
  return log;
}

/// `log` grown with continuation lines of the day it ends in, LF and CR LF
/// ends by turns, up to exactly `size` bytes.
inline std::string FillTo(std::string log, size_t size) {
  while (size - log.size() > 80) log += std::string(70, 'c') + (log.size() % 2 ? "\n" : "\r\n");
  log += std::string(size - log.size() - 1, 'f') + "\n";
  return log;
}

}  // namespace velkor::test_logs

#endif  // VELKOR_TRIM_TRIMMING_PASS_TEST_LOGS_H_
