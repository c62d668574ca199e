// Keyboard messages of a window: key down (sent by the run loop before it translates the key), key
// up, system key up and typed characters, and the keystroke each key becomes.
#include <windows.h>

#include <cstring>
#include <utility>

#include "vexa-pre-windows/input.h"
#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/window_operations.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- the translator -------------------------------------------------------------------------------

namespace {

// Each method forwards to the Win32 call of the same purpose. `to_unicode` always passes a buffer
// of 8 UTF-16 units, so no answer can exceed the 8 units that `Units::units` holds.
class SystemKeyTranslator final : public KeyTranslator {
 public:
  bool keyboard_state(BYTE (&state)[256]) override { return GetKeyboardState(state) != FALSE; }
  int to_unicode(UINT virtual_key, UINT scan_code, const BYTE (&state)[256], wchar_t (&out)[8], UINT flags) override {
    return ToUnicode(virtual_key, scan_code, state, out, 8, flags);
  }
  UINT vk_to_char(UINT virtual_key) override { return MapVirtualKeyW(virtual_key, MAPVK_VK_TO_CHAR); }
  UINT vk_to_scan_code(UINT virtual_key) override { return MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC); }
};

// When non-null, this replaces the system translator for every key message handled through
// `active_translator`. Only `set_key_translator_for_tests` sets it.
KeyTranslator* test_translator = nullptr;

// In this file only `key_event` resolves its translator here. `build_keystroke` and the
// shifted/unshifted helpers take whichever translator their caller hands them.
KeyTranslator& active_translator() { return test_translator ? *test_translator : system_key_translator(); }

}  // namespace

KeyTranslator& system_key_translator() {
  // A function-local static is created on first use, and every caller shares that one instance.
  static SystemKeyTranslator translator;
  return translator;
}

void set_key_translator_for_tests(KeyTranslator* translator) { test_translator = translator; }

// ---- keystrokes -------------------------------------------------------------------------------------

namespace {

// This is the high bit of a keyboard-state byte, which is set while that key is down.
constexpr BYTE key_down_bit = 0x80;
// ToUnicode flag: leave the keyboard state as it is, so a pending dead key survives the query.
constexpr UINT keep_keyboard_state = 4;

// Covers the C0 controls, DEL and the C1 range. `typed_char` and `handle_char` never report these
// as text; Enter, Backspace and Ctrl+letter produce such units.
bool is_control_char(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `result` is the count of units written, which is negative for a dead key. `units` is the buffer
// that the same call wrote into.
struct Units {
  int result = 0;
  wchar_t units[8]{};
};

// The first code point of a UTF-16 run, or none when the run does not start with a valid one.
std::optional<uint32_t> first_code_point(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  uint32_t c = text[0];
  // A lone low surrogate cannot start a code point.
  if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (text.size() < 2 || text[1] < 0xDC00 || text[1] > 0xDFFF) return std::nullopt;
    // For example, the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
  }
  return c;
}

// Whole, valid UTF-16 as UTF-8, or none.
std::optional<std::string> decode(std::wstring_view text) {
  // The loop only checks the pairing: every high surrogate must be followed by a low one, and no
  // low one may stand alone. The conversion itself is left to `to_utf8`.
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    }
  }
  return to_utf8(text);
}

// `text` becomes the keystroke's key_char. `prefer_character_input` travels with the key-down
// event; it is set for dead keys and for keys whose character changes under Ctrl/Alt/Win.
struct TypedChar {
  std::optional<std::string> text;
  bool prefer_character_input = false;
};

TypedChar typed_char(KeyTranslator& keys, UINT virtual_key, LPARAM lparam) {
  BYTE state[256]{};
  // If the keyboard state cannot be read, the key types nothing and no flag is set.
  if (!keys.keyboard_state(state)) return {};
  // Bits 16-23 of lparam hold the scan code and bit 24 the extended-key flag. The 0xFFFF mask
  // keeps both.
  auto scan = static_cast<UINT>((static_cast<uint32_t>(lparam) >> 16) & 0xFFFF);
  Units first;
  first.result = keys.to_unicode(virtual_key, scan, state, first.units,
                                 keep_keyboard_state);
  // Zero means the key types nothing in this layout and state.
  if (first.result == 0) return {};
  int count = std::min(std::abs(first.result), 8);
  std::wstring_view units(first.units, static_cast<size_t>(count));
  auto code_point = first_code_point(units);
  if (!code_point) return {};
  // A control character is never text, but a dead key still flags character input.
  if (is_control_char(*code_point)) return {.text = std::nullopt, .prefer_character_input = first.result < 0};
  auto text = decode(units);
  // A negative result marks a dead key. Its text goes out, and character input is preferred so the
  // next key can compose with it.
  if (first.result < 0) return {.text = std::move(text), .prefer_character_input = true};
  // When any of Ctrl, Alt or Win is down, the key may be a shortcut. That is settled by
  // translating again with those keys lifted.
  const bool command_held = (state[VK_CONTROL] | state[VK_MENU] | state[VK_LWIN] | state[VK_RWIN]) & key_down_bit;
  if (!command_held) return {.text = std::move(text), .prefer_character_input = false};
  // A key that types something else without Ctrl/Alt/Win (AltGr on many layouts) is text.
  BYTE plain[256];
  std::memcpy(plain, state, sizeof(plain));
  // Both the generic and the side-specific bytes are cleared, so no trace of the modifiers stays
  // in the copy.
  for (int vk : {VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU}) plain[vk] = 0;
  Units second;
  second.result = keys.to_unicode(virtual_key, scan, plain, second.units,
                                  keep_keyboard_state);
  // Only the units the call answered are compared.
  auto used = [](const Units& u) {
    return std::wstring_view(u.units, static_cast<size_t>(std::min(std::abs(u.result), 8)));
  };
  // If lifting the modifiers changes the answer (for example, Ctrl+Alt turning "e" into another
  // character), the character is preferred as text. An identical answer leaves the keystroke a
  // shortcut.
  bool same = first.result == second.result && used(first) == used(second);
  return {.text = std::move(text), .prefer_character_input = !same};
}

// Covers the digit keys 0x30-0x39, the punctuation ranges listed and 0xE2. For these keys
// `build_keystroke` reports the Shift form as its own key instead of "shift-" plus the base key.
bool has_shifted_form(UINT vk) {
  return (vk >= 0x30 && vk <= 0x39) || (vk >= 0xBA && vk <= 0xC1) || (vk >= 0xDB && vk <= 0xDF) || vk == 0xE2;
}

}  // namespace

// Translates with only Shift down in an otherwise blank state, so held Ctrl/Alt or Caps Lock
// cannot change the answer. Only a non-dead answer (r > 0) is rejected for being a control
// character.
std::optional<std::string> shifted_key_text(KeyTranslator& keys, UINT virtual_key, UINT scan_code) {
  BYTE state[256]{};
  state[VK_SHIFT] = key_down_bit;
  wchar_t out[8]{};
  int r = keys.to_unicode(virtual_key, scan_code, state, out, keep_keyboard_state | 1);
  if (r == 0) return std::nullopt;
  std::wstring_view units(out, static_cast<size_t>(std::min(std::abs(r), 8)));
  auto code_point = first_code_point(units);
  if (!code_point) return std::nullopt;
  if (r > 0 && is_control_char(*code_point)) return std::nullopt;
  return decode(units);
}

std::optional<std::string> unshifted_key_text(KeyTranslator& keys, UINT virtual_key) {
  // The mask keeps the low word. Letters come back uppercase, which the lowering below turns into
  // "a" to "z".
  auto c = static_cast<wchar_t>(keys.vk_to_char(virtual_key) & 0xFFFF);
  // Zero means the key has no character, and a lone surrogate cannot be written as UTF-8.
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return to_utf8(std::wstring_view(&c, 1));
}

// Keys without a printable character get fixed names. F1-F24 are counted from VK_F1, so VK_F5 =
// VK_F1 + 4 gives "f5".
std::optional<std::string> key_name(UINT vk) {
  switch (vk) {
    case VK_BACK: return "backspace";
    case VK_TAB: return "tab";
    case VK_RETURN: return "enter";
    case VK_ESCAPE: return "escape";
    case VK_SPACE: return "space";
    case VK_PRIOR: return "pageup";
    case VK_NEXT: return "pagedown";
    case VK_END: return "end";
    case VK_HOME: return "home";
    case VK_LEFT: return "left";
    case VK_UP: return "up";
    case VK_RIGHT: return "right";
    case VK_DOWN: return "down";
    case VK_INSERT: return "insert";
    case VK_DELETE: return "delete";
    case VK_APPS: return "menu";
    case VK_BROWSER_BACK: return "back";
    case VK_BROWSER_FORWARD: return "forward";
    default: break;
  }
  if (vk >= VK_F1 && vk <= VK_F24) return "f" + std::to_string(vk - VK_F1 + 1);
  return std::nullopt;
}

std::optional<BuiltKeystroke> build_keystroke(KeyTranslator& keys, UINT virtual_key, LPARAM lparam,
                                              Modifiers modifiers) {
  // The function flag is always cleared here, so no keystroke built by this code carries it.
  modifiers.function = false;
  TypedChar typed = typed_char(keys, virtual_key, lparam);
  std::string key;
  // Precedence is a fixed name, then the Shift form, then the unshifted character. For example,
  // Ctrl+A takes the last branch: key "a", control set, and no key_char, because typed_char saw
  // the control unit 0x01.
  if (auto name = key_name(virtual_key)) {
    key = std::move(*name);
  } else if (modifiers.shift && has_shifted_form(virtual_key)) {
    // Only bits 16-23 are kept here, so the extended-key flag is not passed to `shifted_key_text`.
    auto scan = static_cast<UINT>((static_cast<uint32_t>(lparam) >> 16) & 0xFF);
    auto shifted = shifted_key_text(keys, virtual_key, scan);
    // A shiftable key whose Shift form types nothing yields no keystroke at all.
    if (!shifted) return std::nullopt;
    // The character already says Shift: Shift+1 is "!", not "shift-!".
    key = std::move(*shifted);
    modifiers.shift = false;
  } else {
    auto text = unshifted_key_text(keys, virtual_key);
    if (!text) return std::nullopt;
    key = std::move(*text);
  }
  return BuiltKeystroke{.keystroke = Keystroke{.modifiers = modifiers, .key = std::move(key), .key_char = typed.text},
                        .prefer_character_input = typed.prefer_character_input};
}

// ---- messages ---------------------------------------------------------------------------------------

namespace {

bool is_modifier_key(UINT vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_LMENU:
    case VK_RMENU:
      return true;
    default:
      return false;
  }
}

bool same_modifiers(const Modifiers& a, const Modifiers& b) {
  // The stored value always has `function` cleared (see `key_event`), so in practice this compares
  // the four other flags.
  return a.control == b.control && a.alt == b.alt && a.shift == b.shift && a.platform == b.platform && !b.function;
}

// The event a key message produces, if any.
std::optional<PlatformInput> key_event(WindowsWindowState& state, UINT vk, LPARAM lparam, bool down) {
  // Modifier keys and Caps Lock report only a change against the last reported state. An
  // auto-repeating held Shift therefore sends one ModifiersChangedEvent, not one per repeat.
  Modifiers modifiers = current_modifiers();
  if (is_modifier_key(vk)) {
    if (state.last_reported_modifiers && same_modifiers(modifiers, *state.last_reported_modifiers)) return std::nullopt;
    modifiers.function = false;
    state.last_reported_modifiers = modifiers;
    return ModifiersChangedEvent{modifiers, current_capslock()};
  }
  if (vk == VK_CAPITAL) {
    bool capslock = current_capslock();
    if (state.last_reported_capslock == capslock) return std::nullopt;
    state.last_reported_capslock = capslock;
    modifiers.function = false;
    return ModifiersChangedEvent{modifiers, capslock};
  }
  // VK_PACKET carries a character injected as input. Its text comes through `handle_char`, so no
  // keystroke is built for it.
  if (vk == VK_PACKET) return std::nullopt;
  auto built = build_keystroke(active_translator(), vk, lparam, modifiers);
  if (!built) return std::nullopt;
  // Bit 30 of lparam is the previous key state: it is set when the key was already down, which
  // means an auto-repeat.
  if (down) {
    return KeyDownEvent{.keystroke = std::move(built->keystroke),
                        .is_held = (lparam & (1 << 30)) != 0,
                        .prefer_character_input = built->prefer_character_input};
  }
  return KeyUpEvent{.keystroke = std::move(built->keystroke)};
}

void insert_text(WindowsWindowState& state, const std::string& text) {
  // The handler is moved out for the call, so a nested call made during `replace_text_in_range`
  // finds no handler and inserts nothing.
  auto handler = std::move(state.input_handler);
  if (!handler) return;
  handler->replace_text_in_range(std::nullopt, text);
  // A handler set during the call is dropped; the one that ran goes back.
  state.input_handler = std::move(handler);
}

}  // namespace

std::optional<LRESULT> handle_key_down_message(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  auto event = key_event(state, static_cast<UINT>(wparam), lparam, true);
  // The answer is 0 only when dispatch consumed the event. A missing event, a missing input
  // callback or an unconsumed event all give 1.
  if (!event || !state.callbacks.input) return 1;
  return state.dispatch_input(std::move(*event)) ? 0 : 1;
}

std::optional<LRESULT> handle_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  auto event = key_event(state, static_cast<UINT>(wparam), lparam, false);
  if (!event || !state.callbacks.input) return 1;
  return state.dispatch_input(std::move(*event)) ? 0 : 1;
}

std::optional<LRESULT> handle_sys_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  auto event = key_event(state, static_cast<UINT>(wparam), lparam, false);
  // Unlike `handle_key_up`, a system key up with no event or no callback gets no answer here. Once
  // an event is dispatched, the answer is 0 whatever dispatch returns.
  if (!event || !state.callbacks.input) return std::nullopt;
  state.dispatch_input(std::move(*event));
  return 0;
}

std::optional<LRESULT> handle_char(WindowsWindowState& state, WPARAM wparam) {
  // Each message carries one UTF-16 unit. An emoji arrives as D83D and then DE00: the first is
  // held in `pending_high_surrogate`, and the second decodes the pair.
  auto c = static_cast<wchar_t>(wparam);
  std::string text;
  if (c >= 0xDC00 && c <= 0xDFFF) {
    auto high = std::exchange(state.pending_high_surrogate, std::nullopt);
    if (!high) {
      log::warn(events_target, "Received low surrogate without a preceding high surrogate: {:#x}",
                static_cast<unsigned>(c));
      return std::nullopt;
    }
    const wchar_t pair[2] = {*high, c};
    auto decoded = decode(std::wstring_view(pair, 2));
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else if (c >= 0xD800 && c <= 0xDBFF) {
    state.pending_high_surrogate = c;
    return std::nullopt;
  } else {
    // Any other unit drops a high surrogate still waiting, so an unpaired half never joins a later
    // unit.
    state.pending_high_surrogate.reset();
    if (is_control_char(c)) return std::nullopt;
    text = to_utf8(std::wstring_view(&c, 1));
  }
  insert_text(state, text);
  return 0;
}

}  // namespace vexa::windows
