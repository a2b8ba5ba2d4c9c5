/*
 * Builds the banner and the usage screen as vectors of ready lines, each framed in code page 437
 * double-line characters. Rule makes the horizontal lines and Framed the text lines, and both fill
 * the same interior width, so the right edges meet. The two public functions build their box once,
 * on the first call, and hand out the same vector afterwards.
 */
#include "app/boxes.h"

#include <string_view>

namespace velkor {

namespace {

// Code page 437 double-line frame characters.
constexpr char kTopLeft = static_cast<char>(201);
constexpr char kTopRight = static_cast<char>(187);
constexpr char kBottomLeft = static_cast<char>(200);
constexpr char kBottomRight = static_cast<char>(188);
constexpr char kHorizontal = static_cast<char>(205);
constexpr char kVertical = static_cast<char>(186);
constexpr char kLeftT = static_cast<char>(204);
constexpr char kRightT = static_cast<char>(185);

// The width between the frame characters: 77 plus one on each side gives lines of 79 bytes.
constexpr size_t kInterior = 77;

std::string Rule(char first, char last) {
  return first + std::string(kInterior, kHorizontal) + last;
}

/// A framed line: `indent` blanks, the text, blanks up to the frame.
std::string Framed(size_t indent, std::string_view text) {
  std::string interior(indent, ' ');
  interior += text;
  // Pads and cuts alike: 31 blanks and the 12 bytes of "Version 2.00" make 43, so 34 blanks
  // follow, while a text that ran past byte 77 would lose its end without notice.
  interior.resize(kInterior, ' ');
  return kVertical + interior + kVertical;
}

std::string Top() { return Rule(kTopLeft, kTopRight); }
std::string Bottom() { return Rule(kBottomLeft, kBottomRight); }
std::string Credit() {
  return Framed(2, "VelKor - caller log trimmer for bulletin-board systems");
}
std::string Version() { return Framed(31, "Version 2.00"); }
std::string Empty() { return Framed(0, ""); }

}  // namespace

const std::vector<std::string>& BannerLines() {
  static const std::vector<std::string> lines = {Top(), Credit(), Version(),
                                                 Bottom()};
  return lines;
}

const std::vector<std::string>& UsageLines() {
  static const std::vector<std::string> lines = {
      Top(),
      Credit(),
      Version(),
      Rule(kLeftT, kRightT),
      Framed(21, "Syntax: VelKor <#Days> <Log File>"),
      Empty(),
      Empty(),
      Framed(5,
             "Purpose: Velkor upon execution will trim your Max.Log or "
             "Squish.Log"),
      Framed(14, "down to the last # of days specified on the command line."),
      Framed(14, "The number of days are based on only the days that there"),
      Framed(14, "were callers and not actual days. If you had callers the"),
      Framed(14, "first 16 days and the next 15 days nobody called and you"),
      Framed(14, "ran VelKor 15, Velkor would only delete 1 day of activity."),
      Empty(),
      Bottom(),
  };
  return lines;
}

}  // namespace velkor
