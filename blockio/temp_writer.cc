/*
 * Passes blocks, runs of zeros and the close on to the host by file number and hands each result
 * to the error trap.
 */
#include "blockio/temp_writer.h"

namespace velkor {

void TempWriter::WriteTempBlock(const char* data, size_t size) {
  if (size > 0) trap_.Ok(host::WriteBlock(number_, data, size));
}

void TempWriter::WriteTempZeros(int64_t count) {
  if (count > 0) trap_.Ok(host::ExtendWithZeros(number_, count));
}

void TempWriter::Close() {
  trap_.Ok(given_ ? host::CloseFile(number_) : int{kBadFileNameOrNumber});
  number_ = 0;
  given_ = false;
}

}  // namespace velkor
