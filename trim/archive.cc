#include "trim/archive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "errors/error_numbers.h"
#include "platform/archive_file.h"
#include "platform/files.h"
#include "trim/trim_run.h"

#if VELKOR_HAVE_ZLIB
#include <zlib.h>
#endif

namespace velkor {
namespace {

// The header of every gzip member written here: no file name, no time, and
// an extra field "VK" that tells a member of dropped lines ("MB") from the
// empty member that follows it once it is finished ("EN"). The extra field
// lets the next run find where an unfinished member began.
constexpr size_t kSignatureSize = 16;
constexpr size_t kHeaderSize = 18;
constexpr unsigned char kMemberHeader[kHeaderSize] = {
    0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 6, 0, 'V', 'K', 2, 0, 'M', 'B'};
// The finishing member: that header with "EN", an empty final deflate
// block, CRC 0 and length 0.
constexpr size_t kEndMarkSize = 28;
constexpr unsigned char kEndMark[kEndMarkSize] = {
    0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 6, 0, 'V', 'K', 2, 0, 'E', 'N',
    3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr size_t kTrailerSize = 8;  // CRC-32 and length, little-endian

// Bytes of a plain archive's end that are looked for in the dropped part.
constexpr size_t kPlainProbe = 64;
// Bytes read at a time when the archive's end or the log's start is read back.
constexpr size_t kReadBackChunk = 64 * 1024;
constexpr int kGzipLevel = 6;

/// Whether `name` ends in `suffix` (lower case), letters in any case.
bool EndsWithAnyCase(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size()) return false;
  name = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

#if VELKOR_HAVE_ZLIB
void PutLittleEndian32(uint32_t value, unsigned char* into) {
  for (int i = 0; i < 4; ++i) into[i] = static_cast<unsigned char>(value >> (8 * i));
}
#endif

/// The length of the dropped part's first line, its line end included (a
/// CR's skipped byte too), from the part's first block; the whole part when
/// the block holds no line end.
int64_t FirstLineLength(const char* data, size_t size, int64_t total) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') return static_cast<int64_t>(i) + 1;
    if (data[i] == '\r') return std::min<int64_t>(static_cast<int64_t>(i) + 2, total);
  }
  return total;
}

/// Where the last gzip header of this program begins in the archive's first
/// `length` bytes, -1 when there is none; *finished tells the empty
/// finishing member from a member of lines.
int64_t FindLastHeader(int64_t length, bool* finished, int* status) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBackChunk + kHeaderSize]);
  if (!buffer) {
    *status = kOutOfMemory;
    return -1;
  }
  const char* signature = reinterpret_cast<const char*>(kMemberHeader);
  int64_t before = length;  // headers that start before this are still to look at
  while (before > 0) {
    const int64_t from = std::max<int64_t>(0, before - static_cast<int64_t>(kReadBackChunk));
    const int64_t to = std::min<int64_t>(length, before + static_cast<int64_t>(kHeaderSize) - 1);
    size_t got = 0;
    if ((*status = host::ReadArchiveAt(from, buffer.get(), static_cast<size_t>(to - from), &got)))
      return -1;
    const char* begin = buffer.get();
    const char* end = begin + got;
    for (;;) {
      const char* hit = std::find_end(begin, end, signature, signature + kSignatureSize);
      if (hit == end) break;
      const int64_t at = from + (hit - buffer.get());
      if (at < before && hit + kHeaderSize <= buffer.get() + got &&
          (std::memcmp(hit + kSignatureSize, "MB", 2) == 0 ||
           std::memcmp(hit + kSignatureSize, "EN", 2) == 0)) {
        *finished = hit[kSignatureSize] == 'E';
        return at;
      }
      end = hit + kSignatureSize - 1;  // look before this one
      if (end <= begin) break;
    }
    before = from;
  }
  return -1;
}

}  // namespace

/// Where the dropped part goes: the bytes themselves, or a gzip member.
class DroppedArchive::Stream {
 public:
  Stream(bool gzip, int64_t start) : gzip_(gzip), start_(start) {}
  ~Stream() {
#if VELKOR_HAVE_ZLIB
    if (deflating_) deflateEnd(&z_);
#endif
  }

  /// 0, or the failure that keeps the stream from starting.
  int Begin() {
    if (!gzip_) return kNoError;
#if VELKOR_HAVE_ZLIB
    out_.reset(new (std::nothrow) unsigned char[kReadBackChunk]);
    if (!out_) return kOutOfMemory;
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, kGzipLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return kOutOfMemory;
    deflating_ = true;
    return kNoError;
#else
    return kFeatureUnavailable;
#endif
  }

  /// The CRC-32 of the bytes added since the stream began or restarted.
  uint32_t Crc() const { return crc_; }

  /// The CRC-32 of those bytes and `size` more at `data`.
  uint32_t CrcWith(const char* data, size_t size) const {
#if VELKOR_HAVE_ZLIB
    return static_cast<uint32_t>(
        crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
#else
    (void)data;
    (void)size;
    return 0;
#endif
  }

  int Add(const char* data, size_t size) {
    if (size == 0) return kNoError;
    if (!gzip_) return host::AppendToArchive(data, size);
#if VELKOR_HAVE_ZLIB
    if (!header_written_) {
      if (int status = host::AppendToArchive(reinterpret_cast<const char*>(kMemberHeader),
                                             kHeaderSize))
        return status;
      header_written_ = true;
    }
    crc_ = CrcWith(data, size);
    length_ += size;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    return Deflate(Z_NO_FLUSH);
#else
    return kFeatureUnavailable;
#endif
  }

  /// Drops what was added: the archive is cut back to where the stream
  /// began, and the stream starts again.
  int Restart() {
    if (int status = host::CutArchiveBack(start_)) return status;
#if VELKOR_HAVE_ZLIB
    if (gzip_) {
      deflateReset(&z_);
      header_written_ = false;
      crc_ = 0;
      length_ = 0;
    }
#endif
    return kNoError;
  }

  /// Ends the member (its trailer, then the finishing member); nothing when
  /// nothing was added.
  int Finish() {
#if VELKOR_HAVE_ZLIB
    if (!gzip_ || !header_written_) return kNoError;
    z_.next_in = nullptr;
    z_.avail_in = 0;
    if (int status = Deflate(Z_FINISH)) return status;
    unsigned char ending[kTrailerSize + kEndMarkSize];
    PutLittleEndian32(crc_, ending);
    PutLittleEndian32(static_cast<uint32_t>(length_), ending + 4);
    std::memcpy(ending + kTrailerSize, kEndMark, kEndMarkSize);
    return host::AppendToArchive(reinterpret_cast<const char*>(ending), sizeof ending);
#else
    return kNoError;
#endif
  }

 private:
#if VELKOR_HAVE_ZLIB
  int Deflate(int flush) {
    for (;;) {
      z_.next_out = out_.get();
      z_.avail_out = static_cast<uInt>(kReadBackChunk);
      const int result = deflate(&z_, flush);
      if (result == Z_STREAM_ERROR) return kDeviceIoError;
      const size_t made = kReadBackChunk - z_.avail_out;
      if (made > 0) {
        if (int status = host::AppendToArchive(reinterpret_cast<const char*>(out_.get()), made))
          return status;
      }
      if (flush == Z_FINISH ? result == Z_STREAM_END : z_.avail_out != 0) return kNoError;
    }
  }

  z_stream z_;
  bool deflating_ = false;
  std::unique_ptr<unsigned char[]> out_;
  bool header_written_ = false;
  uint64_t length_ = 0;
#endif
  bool gzip_;
  int64_t start_;
  uint32_t crc_ = 0;
};

DroppedArchive::DroppedArchive(std::string name)
    : name_(std::move(name)), gzip_(EndsWithAnyCase(name_, ".gz")) {}

DroppedArchive::~DroppedArchive() { Close(); }

bool DroppedArchive::Fail(ErrorTrap& trap, int error) {
  error_ = error;
  trap.Ok(error);
  if (open_) {
    // What this run added goes again; the log keeps those lines.
    host::CutArchiveBack(start_);
    host::SyncArchive();
  }
  return false;
}

bool DroppedArchive::Open(ErrorTrap& trap) {
  int64_t length = 0;
  if (int status = host::OpenArchive(name_, &length)) {
    error_ = status;
    trap.Ok(status);
    return false;
  }
  open_ = true;
  start_ = length;
  return ReadEnd(trap);
}

bool DroppedArchive::ReadEnd(ErrorTrap& trap) {
  if (!gzip_) {
    const size_t size = static_cast<size_t>(std::min<int64_t>(start_, kPlainProbe));
    probe_.assign(size, '\0');
    size_t got = 0;
    if (int status = host::ReadArchiveAt(start_ - static_cast<int64_t>(size), probe_.data(),
                                         size, &got))
      return Fail(trap, status);
    probe_.resize(got);
    return true;
  }
  // Until it ends with the finishing member: an unfinished member of a
  // killed run (or an unfinished finishing member) is cut off.
  for (;;) {
    if (start_ >= static_cast<int64_t>(kTrailerSize + kEndMarkSize)) {
      unsigned char tail[kTrailerSize + kEndMarkSize];
      size_t got = 0;
      if (int status = host::ReadArchiveAt(
              start_ - static_cast<int64_t>(sizeof tail), reinterpret_cast<char*>(tail),
              sizeof tail, &got))
        return Fail(trap, status);
      if (got == sizeof tail && std::memcmp(tail + kTrailerSize, kEndMark, kEndMarkSize) == 0) {
        has_member_ = true;
        member_crc_ = LittleEndian32(tail);
        member_size_ = LittleEndian32(tail + 4);
        return true;
      }
    }
    if (start_ == 0) return true;
    bool finished = false;
    int status = kNoError;
    const int64_t header = FindLastHeader(start_, &finished, &status);
    if (status != kNoError) return Fail(trap, status);
    // No member of this program, or a finished one with other bytes after
    // it: nothing of ours to mend.
    if (header < 0 || (finished && header + static_cast<int64_t>(kEndMarkSize) <= start_))
      return true;
    if ((status = host::CutArchiveBack(header))) return Fail(trap, status);
    start_ = header;
  }
}

bool DroppedArchive::AddDroppedPart(TrimRun& run) {
  ErrorTrap& trap = run.trap;
  if (!open_) return Fail(trap, kBadFileNameOrNumber);
  const int64_t total = run.kept_start;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kArchiveBlockSize]);
  if (!block) return Fail(trap, kOutOfMemory);
  Stream stream(gzip_, start_);
  if (int status = stream.Begin()) return Fail(trap, status);

  host::FileNumber log = 0;
  auto fail = [&](int error) {
    host::CloseFile(log);
    return Fail(trap, error);
  };
  if (int status = run.site->OpenLog(host::OpenKind::kTextRead, &log)) return fail(status);
  host::FileIdentity identity;
  int64_t length = 0;
  if (int status = host::IdentifyOpenFile(log, &identity, &length)) return fail(status);
  if (!(identity == run.counted_identity)) return fail(kPermissionDenied);
  if (length < total) return fail(kDeviceIoError);  // cut shorter since it was counted

  // The first bytes of the part that the archive may already end with.
  int64_t first_line = 0;
  bool repeat_looked_for = false;  // found and dropped, or past every place it could end
#if defined(__cpp_lib_boyer_moore_searcher)
  const std::boyer_moore_horspool_searcher probe_searcher(probe_.begin(), probe_.end());
#else
  // A C++ library without the Boyer-Moore searchers (libc++ before 17):
  // the probe is at most kPlainProbe bytes, so the plain search does.
  const std::default_searcher probe_searcher(probe_.begin(), probe_.end());
#endif
  std::string before;  // the part's last bytes before the block (the probe's length - 1)

  // Whether the archive's last `repeat` bytes are the part's first ones,
  // read back from both files.
  auto archive_ends_with_part = [&](int64_t repeat, int* status) {
    if (repeat > start_) return false;
    host::FileNumber again = 0;
    std::unique_ptr<char[]> ours(new (std::nothrow) char[2 * kReadBackChunk]);
    if (!ours) {
      *status = kOutOfMemory;
      return false;
    }
    char* theirs = ours.get() + kReadBackChunk;
    bool same = (*status = run.site->OpenLog(host::OpenKind::kTextRead, &again)) == kNoError;
    for (int64_t done = 0; same && done < repeat;) {
      const size_t want =
          static_cast<size_t>(std::min<int64_t>(kReadBackChunk, repeat - done));
      size_t got_log = 0;
      size_t got_archive = 0;
      if ((*status = host::ReadBlockInto(again, ours.get(), want, &got_log)) ||
          (*status = host::ReadArchiveAt(start_ - repeat + done, theirs, want, &got_archive))) {
        same = false;
        break;
      }
      same = got_log == want && got_archive == want &&
             std::memcmp(ours.get(), theirs, want) == 0;
      done += static_cast<int64_t>(want);
    }
    host::CloseFile(again);
    return same;
  };

  // Where, in the block of `size` bytes at `at`, the part's bytes that the
  // archive already ends with stop (a log offset), -1 when nowhere.
  auto find_repeat = [&](const char* data, size_t size, int64_t at, int* status) -> int64_t {
    const int64_t end = at + static_cast<int64_t>(size);
    if (gzip_) {
      if (!has_member_) return -1;
      // The last member's length is known up to a multiple of 2^32.
      for (int64_t repeat = member_size_; repeat <= end; repeat += int64_t{1} << 32) {
        if (repeat < first_line || repeat <= at) continue;
        if (stream.CrcWith(data, static_cast<size_t>(repeat - at)) == member_crc_) return repeat;
      }
      return -1;
    }
    const size_t probe = probe_.size();
    if (probe == 0) return -1;
    if (at == 0) {
      // Repeats no longer than the probe are within it.
      for (size_t repeat = static_cast<size_t>(std::max<int64_t>(first_line, 1));
           repeat <= std::min(probe, size); ++repeat)
        if (std::memcmp(probe_.data() + probe - repeat, data, repeat) == 0)
          return static_cast<int64_t>(repeat);
    }
    if (probe < kPlainProbe) return -1;  // the archive is no longer than that
    // Longer ones end with the probe: across the junction of the bytes
    // before the block and its first ones, or within the block.
    auto check = [&](int64_t repeat) {
      return repeat > static_cast<int64_t>(probe) && repeat >= first_line &&
             archive_ends_with_part(repeat, status);
    };
    const size_t head = std::min(size, probe - 1);
    const int64_t junction_start = at - static_cast<int64_t>(before.size());
    std::string junction = before;
    junction.append(data, head);
    for (auto hit = junction.begin();; ++hit) {
      hit = std::search(hit, junction.end(), probe_searcher);
      if (hit == junction.end()) break;
      if (check(junction_start + (hit - junction.begin()) + static_cast<int64_t>(probe)))
        return junction_start + (hit - junction.begin()) + static_cast<int64_t>(probe);
      if (*status) return -1;
    }
    for (const char* hit = data;; ++hit) {
      hit = std::search(hit, data + size, probe_searcher);
      if (hit == data + size) break;
      if (check(at + (hit - data) + static_cast<int64_t>(probe)))
        return at + (hit - data) + static_cast<int64_t>(probe);
      if (*status) return -1;
    }
    // The bytes before the next block, for its junction.
    if (size >= probe - 1) {
      before.assign(data + size - (probe - 1), probe - 1);
    } else {
      before = junction.substr(junction.size() - std::min(junction.size(), probe - 1));
    }
    return -1;
  };

  for (int64_t at = 0; at < total;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kArchiveBlockSize, total - at));
    size_t got = 0;
    if (int status = host::ReadBlockInto(log, block.get(), want, &got)) return fail(status);
    if (got < want) return fail(kDeviceIoError);
    if (at == 0) first_line = FirstLineLength(block.get(), got, total);
    size_t from = 0;
    if (!repeat_looked_for) {
      int status = kNoError;
      const int64_t repeat = find_repeat(block.get(), got, at, &status);
      if (status != kNoError) return fail(status);
      if (repeat >= 0) {
        // Added by a run that was stopped before it replaced the log.
        if ((status = stream.Restart())) return fail(status);
        from = static_cast<size_t>(repeat - at);
        repeat_looked_for = true;
      }
    }
    if (int status = stream.Add(block.get() + from, got - from)) return fail(status);
    at += static_cast<int64_t>(got);
  }
  host::CloseFile(log);
  if (int status = stream.Finish()) return Fail(trap, status);
  if (int status = host::SyncArchive()) return Fail(trap, status);
  return true;
}

void DroppedArchive::TakeBack() {
  if (!open_) return;
  host::CutArchiveBack(start_);
  host::SyncArchive();
  host::CloseArchive(false);
  open_ = false;
}

void DroppedArchive::Close() {
  if (!open_) return;
  host::CloseArchive(true);
  open_ = false;
}

}  // namespace velkor
