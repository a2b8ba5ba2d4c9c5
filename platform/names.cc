/*
 * Classifies, compares and respells program names by fixed ASCII rules, so the locale has no part
 * in the result. The as-given flag and the typed tail are process-wide. TypedSpelling searches the
 * tail stored last, so RememberTypedTail has to come first; the flag, once set, is not cleared
 * here.
 */
#include "platform/names.h"

#include <utility>

namespace velkor::host {
namespace {

bool g_names_as_given = false;

// Being local to the function, the string is built at first use and is ready even for callers that
// run during static initialization.
std::string& TypedTailStore() {
  static std::string tail;
  return tail;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool SameIgnoringAsciiCase(char a, char b) {
  return a == b || (IsAsciiLetter(a) && AsciiLower(a) == AsciiLower(b));
}

// Where `part` occurs in `tail` ignoring ASCII case, preferring an
// occurrence that starts a word; npos when nowhere.
size_t FindTyped(std::string_view tail, std::string_view part) {
  // An empty part would otherwise match at position 0.
  if (part.empty() || part.size() > tail.size()) return std::string_view::npos;
  size_t first = std::string_view::npos;
  for (size_t pos = 0; pos + part.size() <= tail.size(); ++pos) {
    if (!EqualIgnoringAsciiCase(tail.substr(pos, part.size()), part)) continue;
    // Only a space or the tail's start begins a word: in "30 a/max.log" the match for MAX.LOG at 5
    // follows a slash, so it is kept merely as the fallback.
    if (pos == 0 || tail[pos - 1] == ' ') return pos;
    if (first == std::string_view::npos) first = pos;
  }
  return first;
}

}  // namespace

// The parameter is unsigned because a signed byte of 128 or more would be negative and count as a
// control byte.
bool IsForbidden(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"': case '+': case ',': case ':': case ';': case '<': case '=':
    case '>': case '[': case ']': case '|':
      return true;
    default:
      return false;
  }
}

bool IsWildcard(char c) { return c == '*' || c == '?'; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameIgnoringAsciiCase(a[i], b[i])) return false;
  }
  return true;
}

void TakeNamesAsGiven() { g_names_as_given = true; }

bool NamesAsGiven() { return g_names_as_given; }

void RememberTypedTail(std::string typed_tail) {
  TypedTailStore() = std::move(typed_tail);
}

const std::string& TypedTail() { return TypedTailStore(); }

std::string TypedSpelling(std::string_view name) {
  const std::string& tail = TypedTail();
  size_t pos = FindTyped(tail, name);
  if (pos != std::string_view::npos) return tail.substr(pos, name.size());
  // Cuts at the last separator first. For "/SRV/BBS/00ffffff.tmp" the first prefix is the 9 bytes
  // "/SRV/BBS/".
  for (size_t end = name.size(); end > 0; --end) {
    if (!IsSeparator(name[end - 1])) continue;
    // A bare leading separator says nothing about spelling.
    if (end == 1) break;
    std::string_view prefix = name.substr(0, end);
    pos = FindTyped(tail, prefix);
    if (pos != std::string_view::npos) {
      std::string spelled = tail.substr(pos, prefix.size());
      spelled.append(name.substr(end));
      return spelled;
    }
  }
  return std::string(name);
}

}  // namespace velkor::host
