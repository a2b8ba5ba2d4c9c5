#ifndef VELKOR_CONSOLE_CONSOLE_H_
#define VELKOR_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error_trap.h"

namespace velkor {

class ConsoleBackend;  // console/console_backend.h

/// The text form in which every integer is shown: a sign byte (blank or
/// minus), the digits of the magnitude, one closing blank.
std::string IntegerItemText(int64_t value);

/// Everything the program shows goes through this class: texts and integers
/// as items, line ends, and the cursor placement that rewrites a row in place.
/// It keeps the console's state and drives a back end: a screen (in memory
/// or a terminal) or the redirected byte stream.
class Console {
 public:
  /// ConsoleStart: sets up the state from what the back end reports (size,
  /// cursor, redirection). Failures (a refused placement) go to `trap`.
  Console(ErrorTrap& trap, ConsoleBackend& backend);

  void ConsoleWrite(std::string_view text);
  void ConsoleWriteLine(std::string_view text);
  void ConsoleWriteNumber(int64_t value);
  void ConsoleWriteNumberLine(int64_t value);

  /// The row on which the next written character will appear.
  int ConsoleCursorRow() const;

  /// Puts the cursor at row, column; refuses positions off the window with
  /// error 5, leaving the state unchanged.
  void ConsolePlaceCursor(int row, int column);

  /// A text of `count` blanks; a negative count records error 5 and gives
  /// the empty text.
  std::string Blanks(int count);

  /// Shows everything the back end still holds back (called at the end).
  void Flush();
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_CONSOLE_H_
