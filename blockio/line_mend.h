#ifndef VELKOR_BLOCKIO_LINE_MEND_H_
#define VELKOR_BLOCKIO_LINE_MEND_H_

#include <cstddef>
#include <cstring>

#include "blockio/line_ends.h"

namespace velkor {

/// The line rule applied in place to log bytes that are copied as they
/// stream past, stretch after stretch, so that what is written is what the
/// lines with their ends would be: the byte after a CR that ends a line
/// becomes its LF, whatever it was (a lone CR is written back as CR LF); a
/// CR that is the last byte of what there is gets its LF at once, and the
/// byte after it, should one come later, is dropped (that LF is written
/// already); a Ctrl-Z that is the last byte of what there is (the
/// end-of-file mark of DOS tools) is held back until more follows.
///
/// Each stretch lies in the caller's buffer with one spare byte before it
/// and one after it: a held Ctrl-Z goes back in front of the next stretch,
/// the LF of a CR that ends what there is behind it. Nothing is copied.
class LineRuleMend {
 public:
  /// Starts the stretch of `size` bytes at `data`, the bytes that follow
  /// the last stretch: settles what that one left open at its end. Returns
  /// the first byte to look at for line ends (after a byte that this made
  /// an LF or dropped; `*skipped_cr` tells whether that byte was a CR,
  /// which makes an LF right after it no line end); the bytes to write
  /// begin at WriteBegin().
  size_t Begin(char* data, size_t size, bool* skipped_cr = nullptr) {
    begin_ = data;
    if (skipped_cr != nullptr) *skipped_cr = false;
    if (size == 0) return 0;
    if (drop_next_) {
      drop_next_ = false;
      begin_ = data + 1;
      if (skipped_cr != nullptr) *skipped_cr = data[0] == kCr;
      return 1;
    }
    if (after_cr_) {
      after_cr_ = false;
      if (skipped_cr != nullptr) *skipped_cr = data[0] == kCr;
      data[0] = kLf;
      return 1;
    }
    if (held_ctrl_z_) {
      held_ctrl_z_ = false;
      data[-1] = kCtrlZ;
      begin_ = data - 1;
    }
    return 0;
  }

  /// The CR at data[at] of the stretch of `size` bytes ends a line: the
  /// byte after it becomes its LF, here or as the next stretch's first
  /// (Begin tells of that one). Returns whether the byte was a CR.
  bool EndLineAtCr(char* data, size_t size, size_t at) {
    if (at + 1 >= size) {
      after_cr_ = true;
      return false;
    }
    const bool skipped_cr = data[at + 1] == kCr;
    data[at + 1] = kLf;
    return skipped_cr;
  }

  /// Mends every CR of data[from, size): there every CR ends a line, since
  /// `from` is no byte after a CR (Begin's result, or a line start).
  void MendAll(char* data, size_t from, size_t size) {
    while (from < size) {
      const void* cr = std::memchr(data + from, kCr, size - from);
      if (cr == nullptr) return;
      const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - data);
      EndLineAtCr(data, size, at);
      from = at + 2;
    }
  }

  /// Where the bytes to write of the stretch begin.
  const char* WriteBegin() const { return begin_; }

  /// Ends the stretch of `size` bytes at `data` and returns where the bytes
  /// to write end. `ends_range`: nothing follows them for now, so a CR at
  /// their end gets its LF and a Ctrl-Z there is held back.
  const char* End(char* data, size_t size, bool ends_range) {
    char* end = data + size;
    if (!ends_range) return end;
    if (after_cr_) {
      after_cr_ = false;
      drop_next_ = true;
      *end++ = kLf;
    } else if (end > begin_ && end[-1] == kCtrlZ) {
      held_ctrl_z_ = true;
      --end;
    }
    return end;
  }

  /// A CR was the last byte of what there was: its LF is written, and the
  /// byte that comes next is dropped.
  bool DropsNext() const { return drop_next_; }

  /// A Ctrl-Z was the last byte of what there was: it is held back.
  bool HoldsCtrlZ() const { return held_ctrl_z_; }

  /// Goes on after a CR that was the last byte of what there was and was
  /// written with its LF (where DropsNext() said so): the byte that comes
  /// next is dropped.
  void ResumeAfterWrittenCr() { drop_next_ = true; }

 private:
  char* begin_ = nullptr;
  bool drop_next_ = false;    // the next byte is the skipped one of a CR written with its LF
  bool after_cr_ = false;     // the last stretch ended at a CR; its LF is the next byte
  bool held_ctrl_z_ = false;  // a Ctrl-Z ended what there was; it goes out if more follows
};

}  // namespace velkor

#endif  // VELKOR_BLOCKIO_LINE_MEND_H_
