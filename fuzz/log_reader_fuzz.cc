// libFuzzer target for LogReader: any log, read through a host whose reads
// come back in pieces of any size, must give in each of two sweeps exactly
// the lines, their ends and the final piece of a plain split (long lines in
// whole-block pieces), with no error recorded.
//
// Input layout: 3 bytes choose the largest piece one pread/read hands back
// (1 to 70000), 1 byte chooses how often the rest is repeated to make the
// log (mostly once; sometimes up to 512 KiB, so that the host's 256 KiB
// read-ahead is refilled at places the line structure decides), and the rest
// is the log's text.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "blockio/log_reader.h"
#include "errors/error_trap.h"
#include "platform/log_site.h"
#include "platform/posix/syscalls.h"
#include "tests/plain_split.h"

namespace {

using velkor::host::posix::RealSyscalls;
using velkor::host::posix::SyscallOverride;
using velkor::host::posix::Syscalls;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

/// The largest piece one read call hands back in the current run.
size_t g_piece_cap = 1;

ssize_t CappedPRead(int fd, void* buffer, size_t count, off_t offset) {
  return RealSyscalls().pread(fd, buffer, std::min(count, g_piece_cap),
                              offset);
}

ssize_t CappedRead(int fd, void* buffer, size_t count) {
  return RealSyscalls().read(fd, buffer, std::min(count, g_piece_cap));
}

/// A directory for the log, made once and removed when the process ends.
/// Under /dev/shm when there is one, so that the runs stay off the disk.
class ScratchLog {
 public:
  ScratchLog() {
    struct stat info;
    const bool shm = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) &&
                     access("/dev/shm", W_OK) == 0;
    std::string pattern = shm ? "/dev/shm/velkor-fuzz-XXXXXX"
                              : "/tmp/velkor-fuzz-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr);
    dir_ = pattern;
    path_ = dir_ + "/CALLERS.LOG";
  }
  ~ScratchLog() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& path() const { return path_; }

  void Write(const std::string& bytes) const {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      Check(n > 0);
      done += static_cast<size_t>(n);
    }
    Check(close(fd) == 0);
  }

 private:
  std::string dir_;
  std::string path_;
};

/// The lines of a log as a plain split gives them: a line ends at a CR,
/// whose next byte is skipped, or at an LF whose byte before is no CR; then
/// the final piece less one trailing Ctrl-Z (not held, so empty, when it is
/// longer than a block), and the offset where the final piece starts.
struct Split {
  std::vector<std::string_view> lines;
  std::vector<velkor::LineEnd> ends;
  std::string_view final_piece;
  int64_t final_piece_start = 0;
};

Split ReferenceSplit(std::string_view log) {
  Split split;
  size_t at = 0;
  for (const velkor::test_support::PlainLine& line : velkor::test_support::PlainSplit(log)) {
    split.lines.push_back(log.substr(line.start, line.end - line.start));
    split.ends.push_back(line.how);
    at = line.next;
  }
  at = std::min(at, log.size());
  split.final_piece_start = static_cast<int64_t>(at);
  split.final_piece = log.substr(at);
  if (split.final_piece.size() > static_cast<size_t>(velkor::kLogBlockSize))
    split.final_piece = {};
  if (!split.final_piece.empty() && split.final_piece.back() == 26)
    split.final_piece.remove_suffix(1);
  return split;
}

/// One sweep of the log at `path`, found and opened as the program does,
/// checked line by line against the reference as it goes; a long line's
/// pieces are checked one after the other against its text.
void CheckSweep(velkor::LogReader& reader, const std::string& path,
                const Split& want) {
  std::unique_ptr<velkor::host::LogSite> site;
  velkor::host::FileNumber log = 0;
  Check(velkor::host::PinLog(path, &site) == 0);
  Check(site->OpenLog(velkor::host::OpenKind::kSharedRead, &log) == 0);
  int16_t end_of_log = 0;
  size_t i = 0;
  size_t into_line = 0;  // bytes of line i already handed out as pieces
  for (;;) {
    const std::string_view got = reader.ReadLogLine(log, end_of_log);
    if (end_of_log != 0) {
      Check(i == want.lines.size() && into_line == 0);
      Check(got == want.final_piece);
      break;
    }
    // A reader that hands out more lines than the log holds would also
    // never stop: stop it here.
    Check(i < want.lines.size());
    const std::string_view line = want.lines[i];
    Check(line.substr(into_line, got.size()) == got);
    if (reader.LastLineEnd() == velkor::LineEnd::kNone) {
      // A piece: a whole block, with more of the line after it.
      Check(got.size() == static_cast<size_t>(velkor::kLogBlockSize));
      into_line += got.size();
      Check(into_line <= line.size());
      continue;
    }
    Check(into_line + got.size() == line.size());
    Check(reader.LastLineEnd() == want.ends[i]);
    into_line = 0;
    ++i;
  }
  Check(reader.FinalPieceStart() == want.final_piece_start);
  Check(!reader.state().is_open);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchLog scratch;

  constexpr size_t kHeader = 4;
  uint32_t cap_choice = 69999;
  uint8_t repeat_choice = 0;
  if (size >= kHeader) {
    cap_choice = data[0] | (data[1] << 8) | (static_cast<uint32_t>(data[2]) << 16);
    repeat_choice = data[3];
    data += kHeader;
    size -= kHeader;
  }
  g_piece_cap = 1 + cap_choice % 70000;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  // Most runs take the text once; one in sixteen makes a log large enough
  // to pass the read-ahead's refills (these runs are slow).
  size_t copies = 1;
  if (repeat_choice >= 240 && !body.empty()) {
    const size_t target = static_cast<size_t>(repeat_choice - 239) * 32768;
    copies = (target + body.size() - 1) / body.size();
  }
  std::string log;
  log.reserve(body.size() * copies);
  for (size_t i = 0; i < copies; ++i) log.append(body);
  scratch.Write(log);

  const Split want = ReferenceSplit(log);
  velkor::ErrorTrap trap;
  velkor::LogReader reader(trap);
  {
    SyscallOverride restore;
    Syscalls().pread = &CappedPRead;
    Syscalls().read = &CappedRead;
    CheckSweep(reader, scratch.path(), want);
    Check(reader.LengthAtOpen() == static_cast<int64_t>(log.size()));
    // The second sweep starts again at the first byte.
    CheckSweep(reader, scratch.path(), want);
  }
  Check(trap.LastError() == 0);
  return 0;
}
