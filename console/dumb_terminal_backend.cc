#include "console/dumb_terminal_backend.h"

#include <limits>
#include <utility>

#include "console/console.h"

namespace velkor {

DumbTerminalBackend::DumbTerminalBackend(std::unique_ptr<ByteSink> sink,
                                         const Options& options)
    : sink_(std::move(sink)),
      options_(options),
      model_(options.width, options.rows),
      shown_row_(model_.Rows()),
      last_shown_ms_(std::numeric_limits<int64_t>::min() / 2),
      interval_ms_(options.interval_ms) {
  model_.SetCursor(model_.Rows(), 1);
}

DumbTerminalBackend::~DumbTerminalBackend() { Flush(); }

ConsoleStartup DumbTerminalBackend::Start() { return BottomRowStartup(model_); }

int DumbTerminalBackend::CursorRow() const {
  return state_ != nullptr ? state_->Row : model_.CursorRow();
}

std::string DumbTerminalBackend::RowText(int row) const {
  int end = model_.Width();
  while (end > 0 && model_.At(row, end) == ' ') --end;
  std::string text;
  for (int column = 1; column <= end; ++column)
    AppendGlyph(options_.glyphs, model_.At(row, column), text);
  return text;
}

void DumbTerminalBackend::ShowRow(int row) {
  std::string text = RowText(row);
  if (text == shown_) return;
  out_.push_back('\r');
  out_.append(text);
  // Blanks over the rest of what was shown before, as far as it went.
  if (shown_.size() > text.size()) out_.append(shown_.size() - text.size(), ' ');
  shown_ = std::move(text);
}

void DumbTerminalBackend::EndRow(int next_row) {
  ShowRow(shown_row_);
  out_.push_back('\n');
  shown_.clear();
  shown_row_ = next_row;
  showings_ = 0;
  interval_ms_ = options_.interval_ms;
}

void DumbTerminalBackend::WriteStream(std::string_view bytes) {
  // A terminal is never a stream; should a caller treat it as one, the bytes
  // still must not reach it as controls.
  for (const char c : bytes) AppendGlyph(options_.glyphs, static_cast<uint8_t>(c), out_);
  Send();
}

void DumbTerminalBackend::ScrollWindow(int top, int bottom) {
  // The row shown is about to move up: it is done, and the row that takes
  // its place is a fresh one.
  if (shown_row_ >= top && shown_row_ <= bottom) {
    EndRow(shown_row_);
    Send();
  }
  model_.ScrollUp(top, bottom);
}

void DumbTerminalBackend::ClearWindow(int top, int bottom) { model_.Clear(top, bottom); }

void DumbTerminalBackend::Bell() { out_.push_back('\a'); }

void DumbTerminalBackend::Changed() {
  const int row = CursorRow();
  if (row != shown_row_) {
    EndRow(row);
  } else {
    const int64_t now = options_.now_ms != nullptr ? options_.now_ms() : 0;
    if (options_.now_ms == nullptr || now - last_shown_ms_ < interval_ms_) return;
    const std::string before = shown_;
    ShowRow(row);
    if (shown_ == before) return;
    last_shown_ms_ = now;
    if (++showings_ % kShowingsPerStep == 0) interval_ms_ *= 2;
  }
  Send();
}

void DumbTerminalBackend::Flush() {
  ShowRow(shown_row_);
  Send();
}

void DumbTerminalBackend::Send() {
  if (out_.empty()) return;
  sink_->Write(out_);
  out_.clear();
}

}  // namespace velkor
