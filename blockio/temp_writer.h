#ifndef VELKOR_BLOCKIO_TEMP_WRITER_H_
#define VELKOR_BLOCKIO_TEMP_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "errors/error_trap.h"
#include "platform/files.h"

namespace velkor {

/// Writes the temporary file in blocks that a copy laid out as the file is
/// to hold them, through a number the caller opened for appending and
/// hands over. Every failure is recorded. A number that is not open (an
/// open that failed) makes every write record 52, so nothing reaches any
/// file.
class TempWriter {
 public:
  explicit TempWriter(ErrorTrap& trap) : trap_(trap) {}

  /// Writes through `number` from now on; Close closes it.
  void WriteTo(host::FileNumber number) {
    number_ = number;
    given_ = true;
  }

  /// Whether WriteTo gave the writer a number since the last Close.
  bool HasFile() const { return given_; }

  /// Hands `size` bytes straight to the host: a large block that a copy
  /// read and mended in its own buffer goes out from there.
  void WriteTempBlock(const char* data, size_t size);

  /// Puts `count` zero bytes at the end, as a hole where the host has
  /// them: the zeros of a hole in the log, which are not read.
  void WriteTempZeros(int64_t count);

  /// Closes the number written through (a failed close is recorded); a
  /// writer that was given none records 52, as it found nothing to close.
  /// The writer then writes nowhere until WriteTo.
  void Close();

  /// The number written through, 0 when none.
  host::FileNumber file_number() const { return number_; }

 private:
  ErrorTrap& trap_;
  host::FileNumber number_ = 0;
  bool given_ = false;
};

}  // namespace velkor

#endif  // VELKOR_BLOCKIO_TEMP_WRITER_H_
