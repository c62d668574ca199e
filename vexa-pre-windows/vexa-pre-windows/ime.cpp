// The input method editor of a window: the composition shown by the focused text element as marked
// text, its result inserted as text, and the IME's own windows placed at the caret.
#include <windows.h>
#include <imm.h>

#include <span>
#include <vector>

#include "vexa-pre-windows/input.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// The window's input context for the length of a step, released exactly once.
class InputContext {
 public:
  explicit InputContext(HWND hwnd) : hwnd_(hwnd), context_(ImmGetContext(hwnd)) {
    if (context_ == reinterpret_cast<HIMC>(-1)) context_ = nullptr;
  }
  ~InputContext() {
    // The system's words for the code in its HRESULT form, and no words of the layer's own: the
    // same line for every step that holds a context.
    if (context_ && !ImmReleaseContext(hwnd_, context_)) {
      log_failure(events_target, os_error(static_cast<uint32_t>(HRESULT_FROM_WIN32(GetLastError()))));
    }
  }
  InputContext(const InputContext&) = delete;
  InputContext& operator=(const InputContext&) = delete;
  HIMC get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  HWND hwnd_;
  HIMC context_;
};

// Runs `work` with the window's text-input handler taken out of its slot; a handler set meanwhile is
// dropped and the one that ran goes back. Answers false when there is none.
template <class Work>
bool with_input_handler(std::unique_ptr<PlatformInputHandler>& slot, Work&& work) {
  auto handler = std::move(slot);
  if (!handler) return false;
  work(*handler);
  slot = std::move(handler);
  return true;
}

// Lossy UTF-16 to UTF-8: a unit that is no part of a valid pair becomes U+FFFD.
std::string decode_lossy(std::wstring_view text) {
  std::wstring clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      clean.push_back(c);
      clean.push_back(text[++i]);
    } else if (high || low) {
      clean.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      clean.push_back(c);
    }
  }
  return to_utf8(clean);
}

// The attribute bytes of the composition, one per UTF-16 unit; empty when unreadable.
std::vector<BYTE> read_attributes(HIMC context) {
  LONG size = ImmGetCompositionStringW(context, GCS_COMPATTR, nullptr, 0);
  if (size <= 0) return {};
  std::vector<BYTE> bytes(static_cast<size_t>(size));
  LONG got = ImmGetCompositionStringW(context, GCS_COMPATTR, bytes.data(), static_cast<DWORD>(size));
  if (got < 0) return {};
  bytes.resize(std::min(bytes.size(), static_cast<size_t>(got)));
  return bytes;
}

// The composition of a window's input context.
class ContextReader final : public CompositionReader {
 public:
  explicit ContextReader(HIMC context) : context_(context) {}
  std::optional<std::wstring> string(DWORD kind) override { return read_ime_composition_string(context_, kind); }
  LONG cursor_position() override { return ImmGetCompositionStringW(context_, GCS_CURSORPOS, nullptr, 0); }
  std::vector<BYTE> attributes() override { return read_attributes(context_); }

 private:
  HIMC context_;
};

}  // namespace

std::optional<std::wstring> read_ime_composition_string(HIMC context, DWORD kind) {
  LONG size = ImmGetCompositionStringW(context, kind, nullptr, 0);
  if (size < 0) return std::nullopt;
  std::vector<BYTE> buffer(static_cast<size_t>(size) + 2, 0);
  LONG got = ImmGetCompositionStringW(context, kind, buffer.data(), static_cast<DWORD>(size));
  // The second answer is what was written, which may be less than the first promised; a negative
  // one means nothing readable came.
  if (got < 0) return std::nullopt;
  size_t units = std::min(static_cast<size_t>(got), static_cast<size_t>(size)) / 2;
  return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data()), units);
}

size_t composition_caret(size_t cursor, std::span<const BYTE> attributes, size_t length) {
  auto is_input = [&](size_t at) { return at < attributes.size() && attributes[at] == ATTR_INPUT; };
  if (is_input(cursor) || (cursor > 0 && is_input(cursor - 1))) return cursor;
  return length;
}

POINT ime_caret_point(BoundsF caret, float scale_factor) {
  int32_t x = truncate_to_i32(caret.origin.x * scale_factor);
  int32_t top = truncate_to_i32(caret.origin.y * scale_factor);
  int32_t height = truncate_to_i32(caret.size.height * scale_factor);
  return {x, static_cast<LONG>(static_cast<int64_t>(top) + height / 2)};
}

void set_ime_candidate_position(HWND hwnd, POINT at) {
  InputContext context(hwnd);
  if (!context) return;
  COMPOSITIONFORM composition{};
  composition.dwStyle = CFS_POINT;
  composition.ptCurrentPos = at;
  if (!ImmSetCompositionWindow(context.get(), &composition)) {
    log_failure(events_target, last_error("Placing the composition window"));
  }
  CANDIDATEFORM candidate{};
  candidate.dwIndex = 0;
  candidate.dwStyle = CFS_CANDIDATEPOS;
  candidate.ptCurrentPos = at;
  if (!ImmSetCandidateWindow(context.get(), &candidate)) log_failure(events_target, last_error("Placing the candidate window"));
}

std::optional<LRESULT> handle_ime_start_composition(WindowsWindowState& state) {
  std::optional<BoundsF> caret;
  with_input_handler(state.input_handler, [&](PlatformInputHandler& handler) {
    if (auto selection = handler.selected_text_range()) caret = handler.bounds_for_range(*selection);
  });
  if (caret) set_ime_candidate_position(state.hwnd, ime_caret_point(*caret, state.scale_factor));
  // The text element draws the composition; the system's own composition window stays closed.
  return 0;
}

std::optional<LRESULT> apply_ime_composition(std::unique_ptr<PlatformInputHandler>& handler_slot,
                                             CompositionReader& reader, LPARAM lparam) {
  auto with_handler = [&](auto&& work) { return with_input_handler(handler_slot, work); };
  if (lparam == 0) {
    // The IME cancelled: the marked composition goes.
    bool handled = with_handler([](PlatformInputHandler& h) { h.replace_text_in_range(std::nullopt, ""); });
    return handled ? std::optional<LRESULT>(0) : std::nullopt;
  }
  bool handled = false;
  if (lparam & GCS_RESULTSTR) {
    auto result = reader.string(GCS_RESULTSTR);
    if (!result) return std::nullopt;
    std::string text = decode_lossy(*result);
    // Without a text element the default procedure types the result as characters.
    if (!with_handler([&](PlatformInputHandler& h) { h.replace_text_in_range(std::nullopt, text); })) {
      return std::nullopt;
    }
    handled = true;
  }
  if (lparam & GCS_COMPSTR) {
    // Once the result is in, the default procedure must not see the message whatever happens to
    // the composition string: it would type the result a second time as WM_IME_CHAR.
    const std::optional<LRESULT> not_handled = handled ? std::optional<LRESULT>(0) : std::nullopt;
    auto composition = reader.string(GCS_COMPSTR);
    if (!composition) return not_handled;
    std::optional<Utf16Range> selection;
    if ((lparam & GCS_CURSORPOS) && !composition->empty()) {
      LONG cursor = reader.cursor_position();
      size_t caret = composition->size();
      if (cursor >= 0) caret = composition_caret(static_cast<size_t>(cursor), reader.attributes(), composition->size());
      selection = Utf16Range{caret, caret};
    }
    std::string text = decode_lossy(*composition);
    if (!with_handler([&](PlatformInputHandler& h) { h.replace_and_mark_text_in_range(std::nullopt, text, selection); })) {
      return not_handled;
    }
    handled = true;
  }
  return handled ? std::optional<LRESULT>(0) : std::nullopt;
}

std::optional<LRESULT> handle_ime_composition(WindowsWindowState& state, LPARAM lparam) {
  InputContext context(state.hwnd);
  if (!context) return std::nullopt;
  ContextReader reader(context.get());
  return apply_ime_composition(state.input_handler, reader, lparam);
}

void sync_ime_with_input_handler(WindowsWindowState& state) {
  bool accepts = false;
  with_input_handler(state.input_handler, [&](PlatformInputHandler& handler) { accepts = handler.accepts_text_input(); });
  if (accepts == state.ime_enabled) return;
  state.ime_enabled = accepts;
  if (accepts) {
    if (!ImmAssociateContextEx(state.hwnd, nullptr, IACE_DEFAULT)) {
      log_failure(events_target, last_error("Attaching the input context"));
    }
    return;
  }
  if (GetFocus() == state.hwnd) {
    if (InputContext context(state.hwnd); context) {
      if (!ImmNotifyIME(context.get(), NI_COMPOSITIONSTR, CPS_COMPLETE, 0)) {
        log_failure(events_target, last_error("Completing the composition"));
      }
    }
  }
  if (!ImmAssociateContextEx(state.hwnd, nullptr, 0)) log_failure(events_target, last_error("Detaching the input context"));
}

void WindowsWindow::update_ime_position(BoundsF caret) {
  set_ime_candidate_position(state_->hwnd, ime_caret_point(caret, state_->scale_factor));
}

}  // namespace vexa::windows
