// The input half of an application window: mouse messages of the client area and typed keys. The
// window procedure routes each message family here; the rules that need no window (click counting,
// wheel deltas, keystroke building) are separate so they can be checked on their own.
//
// Sections: mouse · custom frame · keyboard · IME.
#pragma once

#include <windows.h>
#include <imm.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexa-pre-windows/window.h"
#include "vexa/input.h"

namespace vexa::windows {

// ---- mouse --------------------------------------------------------------------------------------------

// The wheel setting that means "one screen per notch" instead of a number of lines.
inline constexpr uint32_t wheel_page_scroll = 0xFFFFFFFF;

// Counts a button-down at client position `at` (device pixels) at time `now` into `clicks` and
// answers the click count of the series it belongs to.
uint32_t click_count(ClickState& clicks, MouseButton button, POINT at, std::chrono::steady_clock::time_point now);

// The scroll of `wheel_delta` (120 per notch; positive away from the user, or right for the
// horizontal wheel) with `per_notch` lines per notch along x or y. The page setting scrolls one
// `page` (logical pixels along that axis) per notch.
ScrollDelta wheel_scroll_delta(int32_t wheel_delta, uint32_t per_notch, bool horizontal, float page);

// Arms leave tracking with the TrackMouseEvent `flags` and reports hovering, once per hover.
void track_mouse_leave(WindowsWindowState& state, DWORD flags);

std::optional<LRESULT> handle_mouse_move(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_mouse_down(WindowsWindowState& state, MouseButton button, LPARAM lparam);
std::optional<LRESULT> handle_mouse_up(WindowsWindowState& state, MouseButton button, LPARAM lparam);
std::optional<LRESULT> handle_mouse_wheel(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_mouse_hwheel(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_mouse_leave(WindowsWindowState& state);
std::optional<LRESULT> handle_set_cursor(WindowsWindowState& state, LPARAM lparam);

// The button of WM_XBUTTONDOWN / WM_XBUTTONUP from its wParam: back for XBUTTON1, forward for
// XBUTTON2, none for any other.
std::optional<MouseButton> x_button(WPARAM wparam);
// The answer to an X-button message of a button other than back and forward: it reaches neither the
// framework nor DefWindowProcW, which would turn it into an application command.
inline constexpr LRESULT unknown_x_button = 1;
std::optional<LRESULT> handle_x_button_down(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_x_button_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);

// ---- custom frame -------------------------------------------------------------------------------------

// The hit-test code of a framework window-control area, or none.
std::optional<LRESULT> hit_code_for_area(std::optional<WindowControlArea> area, bool movable, bool resizable,
                                         bool minimizable);

// The top sizing band of a window without a system caption, device pixels.
struct TopBand {
  int32_t frame_height = 0;
  int32_t frame_width = 0;
  int32_t border = 0;  // padded border
  int32_t window_width = 0;
  bool resizable = true;
  bool maximized = false;
};
// HTTOPLEFT, HTTOP or HTTOPRIGHT for a client point inside the band; none outside it.
std::optional<LRESULT> top_band_hit(POINT client, const TopBand& band);

std::optional<LRESULT> handle_nc_calc_size(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_nc_hit_test(WindowsWindowState& state, LPARAM lparam);
std::optional<LRESULT> handle_nc_mouse_move(WindowsWindowState& state, LPARAM lparam);
std::optional<LRESULT> handle_nc_mouse_down(WindowsWindowState& state, MouseButton button, WPARAM wparam,
                                            LPARAM lparam);
std::optional<LRESULT> handle_nc_mouse_up(WindowsWindowState& state, MouseButton button, WPARAM wparam,
                                          LPARAM lparam);

// ---- keyboard -----------------------------------------------------------------------------------------

// What the keyboard layout answers about a key. The real one asks the system; tests put a recorded
// layout in its place for layouts the test machine cannot load.
class KeyTranslator {
 public:
  virtual ~KeyTranslator() = default;
  // GetKeyboardState: false when it fails.
  virtual bool keyboard_state(BYTE (&state)[256]) = 0;
  // ToUnicode with an 8-unit buffer: answers its result, the units in `out`.
  virtual int to_unicode(UINT virtual_key, UINT scan_code, const BYTE (&state)[256], wchar_t (&out)[8],
                         UINT flags) = 0;
  // MapVirtualKeyW(virtual_key, MAPVK_VK_TO_CHAR).
  virtual UINT vk_to_char(UINT virtual_key) = 0;
  // MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC).
  virtual UINT vk_to_scan_code(UINT virtual_key) = 0;
};

// The system's translator.
KeyTranslator& system_key_translator();
// Replaces the translator the window procedure uses (none: the system's again). Tests only.
void set_key_translator_for_tests(KeyTranslator* translator);

// The keystroke of a key message, and whether the key would rather go to text input; none when the
// key builds no keystroke.
struct BuiltKeystroke {
  Keystroke keystroke;
  bool prefer_character_input = false;
};
std::optional<BuiltKeystroke> build_keystroke(KeyTranslator& keys, UINT virtual_key, LPARAM lparam,
                                              Modifiers modifiers);

// What the key types without modifiers (letters in lower case), or none.
std::optional<std::string> unshifted_key_text(KeyTranslator& keys, UINT virtual_key);
// What the key types with Shift alone held (a dead key's character counts), or none.
std::optional<std::string> shifted_key_text(KeyTranslator& keys, UINT virtual_key, UINT scan_code);

// The framework name of a named key ("enter", "f13"), or none.
std::optional<std::string> key_name(UINT virtual_key);

std::optional<LRESULT> handle_key_down_message(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_sys_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
std::optional<LRESULT> handle_char(WindowsWindowState& state, WPARAM wparam);

// ---- IME ----------------------------------------------------------------------------------------------

// One composition string of `kind` (GCS_COMPSTR, GCS_RESULTSTR); none when it cannot be read.
std::optional<std::wstring> read_ime_composition_string(HIMC context, DWORD kind);
// Where the caret goes in a composition of `length` units: at `cursor` when the text beside it is
// still being typed (ATTR_INPUT), else at the end.
size_t composition_caret(size_t cursor, std::span<const BYTE> attributes, size_t length);
// The device-pixel point the IME windows anchor at: the vertical middle of the caret's left edge.
POINT ime_caret_point(BoundsF caret, float scale_factor);
// Places the IME's composition and candidate windows at `at` (client device pixels).
void set_ime_candidate_position(HWND hwnd, POINT at);

std::optional<LRESULT> handle_ime_start_composition(WindowsWindowState& state);
std::optional<LRESULT> handle_ime_composition(WindowsWindowState& state, LPARAM lparam);
// What a composition message lets the window read from its input context.
class CompositionReader {
 public:
  virtual ~CompositionReader() = default;
  // The string of `kind` (GCS_RESULTSTR, GCS_COMPSTR); none when it cannot be read.
  virtual std::optional<std::wstring> string(DWORD kind) = 0;
  // GCS_CURSORPOS: negative when it cannot be read.
  virtual LONG cursor_position() = 0;
  // GCS_COMPATTR, one byte per UTF-16 unit; empty when unreadable.
  virtual std::vector<BYTE> attributes() = 0;
};
// WM_IME_COMPOSITION with GCS flags `lparam`, read through `reader`, into the text-input handler in
// `handler_slot`: 0 when handled, none for DefWindowProcW.
std::optional<LRESULT> apply_ime_composition(std::unique_ptr<PlatformInputHandler>& handler_slot,
                                             CompositionReader& reader, LPARAM lparam);
// After each frame: the IME follows whether the focused element takes text. A window that stops
// taking text commits a running composition and detaches its input context.
void sync_ime_with_input_handler(WindowsWindowState& state);

}  // namespace vexa::windows
