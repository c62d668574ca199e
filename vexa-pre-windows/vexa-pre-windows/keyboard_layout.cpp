// The active keyboard layout with its display name, the key-equivalent mapper built from what the
// layout types on its punctuation and digit keys, and the input-language change of a window.
//
// Sections: the layout · the mapper · layout changes.
#include "vexa-pre-windows/keyboard_layout.h"

#include <windows.h>

#include <array>
#include <utility>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/input.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- the layout -------------------------------------------------------------------------------

namespace {

// These traits let `win32::Unique` hold an HKEY. A non-null key is closed with RegCloseKey when
// its owner is destroyed, which covers every return path of `keyboard_layout_text`.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static constexpr Handle empty = nullptr;
  static bool valid(Handle h) noexcept { return h != nullptr; }
  static bool close(Handle h) noexcept { return RegCloseKey(h) == ERROR_SUCCESS; }
};
using UniqueRegistryKey = win32::Unique<RegistryKeyTraits>;

// The layout id is appended to this path under HKEY_LOCAL_MACHINE, giving for example
// "...\\Keyboard Layouts\\00000409".
constexpr wchar_t machine_layouts_path[] = L"System\\CurrentControlSet\\Control\\Keyboard Layouts\\";

Error registry_error(LSTATUS status, std::string_view context) {
  // The registry status is wrapped as an OS error code with the step named as context.
  return os_error(static_cast<uint32_t>(status)).context(std::string(context));
}

}  // namespace

Result<std::string> keyboard_layout_text(HKEY root, const std::wstring& path) {
  HKEY opened = nullptr;
  if (LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &opened); status != ERROR_SUCCESS) {
    return std::unexpected(registry_error(status, "Opening the keyboard layout's registry key"));
  }
  UniqueRegistryKey key(opened);
  DWORD bytes = 0;
  // With no buffer, the call only reports the size in bytes, including the terminating null.
  LSTATUS status = RegGetValueW(key.get(), nullptr, L"Layout Text", RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  std::wstring text;
  // The value may grow between the size query and the read; ask again until it fits.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    // For example, 12 bytes gives 6 + 1 = 7 units (14 bytes). A read that reports 12 bytes then
    // trims the string to 5 units. The extra unit also covers an odd byte count.
    text.resize(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(key.get(), nullptr, L"Layout Text", RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
    if (status == ERROR_SUCCESS) {
      // `bytes` counts the terminating null.
      text.resize(bytes / sizeof(wchar_t) > 0 ? bytes / sizeof(wchar_t) - 1 : 0);
      return to_utf8(text);
    }
  }
  // Any status other than success or "more data" ends the loop, either at the size query or at a
  // read.
  return std::unexpected(registry_error(status, "Reading the keyboard layout's display name"));
}

Result<WindowsKeyboardLayout> current_keyboard_layout() {
  wchar_t name[KL_NAMELENGTH]{};
  if (!GetKeyboardLayoutNameW(name)) return std::unexpected(last_error("Getting the keyboard layout name"));
  // KL_NAMELENGTH counts the terminating null, so the id and the registry subkey both use the
  // eight characters before it.
  std::string id = to_utf8(std::wstring_view(name, KL_NAMELENGTH - 1));
  auto text = keyboard_layout_text(HKEY_LOCAL_MACHINE, machine_layouts_path + std::wstring(name, KL_NAMELENGTH - 1));
  if (!text) return std::unexpected(std::move(text.error()));
  return WindowsKeyboardLayout(std::move(id), std::move(*text));
}

// This never fails. On error it logs one line and returns a layout whose id and name are both
// "unknown".
std::unique_ptr<PlatformKeyboardLayout> keyboard_layout_or_unknown() {
  auto layout = current_keyboard_layout();
  if (layout) return std::make_unique<WindowsKeyboardLayout>(std::move(*layout));
  log_failure(platform_target, layout.error());
  return std::make_unique<WindowsKeyboardLayout>("unknown", "unknown");
}

// ---- the mapper -------------------------------------------------------------------------------

namespace {

// The keys whose characters differ between layouts, in the order a later one wins a character
// that two keys type: the punctuation keys, the ABNT C1 key, then the digits.
constexpr auto mapped_virtual_keys = [] {
  // Holds 14 punctuation keys, then positions 14-23 are filled with the digit keys 0x30-0x39.
  std::array<uint16_t, 24> keys{0xC0, 0xBD, 0xBB, 0xDB, 0xDC, 0xDD, 0xBA, 0xDE, 0xBC, 0xBE, 0xBF, 0xE2, 0xDF, 0xC1};
  for (uint16_t digit = 0; digit < 10; ++digit) keys[14 + digit] = static_cast<uint16_t>(0x30 + digit);
  return keys;
}();

// A keystroke that cannot be mapped is displayed exactly as it came in.
KeybindingKeystroke unmapped(Keystroke keystroke) {
  KeybindingKeystroke out;
  out.display_modifiers = keystroke.modifiers;
  out.display_key = keystroke.key;
  out.inner = std::move(keystroke);
  return out;
}

std::string yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<KeyEquivalentMapper> KeyEquivalentMapper::build(KeyTranslator& keys) {
  // Keys are walked in `mapped_virtual_keys` order. Each character a key types records that key
  // and whether Shift is needed, and a later key overwrites an earlier one that types the same
  // character.
  auto mapper = std::make_shared<KeyEquivalentMapper>();
  for (uint16_t vk : mapped_virtual_keys) {
    if (auto text = unshifted_key_text(keys, vk)) {
      mapper->key_to_virtual_key_[*text] = {vk, false};
      mapper->virtual_key_to_key_[vk] = std::move(*text);
    }
    UINT scan_code = keys.vk_to_scan_code(vk);
    // A key with no scan code in this layout still keeps its unshifted entry but gets no shifted
    // one.
    if (scan_code == 0) continue;
    if (auto shifted = windows::shifted_key_text(keys, vk, scan_code)) {
      mapper->key_to_virtual_key_[*shifted] = {vk, true};
      mapper->virtual_key_to_shifted_key_[vk] = std::move(*shifted);
    }
  }
  return mapper;
}

std::shared_ptr<KeyEquivalentMapper> build_key_equivalent_mapper() {
  return KeyEquivalentMapper::build(system_key_translator());
}

std::optional<KeyEquivalentMapper::VirtualKey> KeyEquivalentMapper::virtual_key_for(const std::string& text) const {
  auto found = key_to_virtual_key_.find(text);
  // The three lookups each return a copy of the found entry, or nothing when the key is absent.
  return found == key_to_virtual_key_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> KeyEquivalentMapper::key_text(uint16_t virtual_key) const {
  auto found = virtual_key_to_key_.find(virtual_key);
  return found == virtual_key_to_key_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> KeyEquivalentMapper::shifted_key_text(uint16_t virtual_key) const {
  auto found = virtual_key_to_shifted_key_.find(virtual_key);
  return found == virtual_key_to_shifted_key_.end() ? std::nullopt : std::optional(found->second);
}

KeybindingKeystroke KeyEquivalentMapper::map_keystroke(Keystroke keystroke, bool use_key_equivalents) const {
  // With key equivalents the key's place comes from the fixed US table, otherwise from what the
  // current layout types.
  auto found = use_key_equivalents ? us_virtual_key(keystroke.key) : virtual_key_for(keystroke.key);
  if (!found) return unmapped(std::move(keystroke));
  // This only warns; the keystroke is still mapped with Shift.
  if (found->shifted && keystroke.modifiers.shift) {
    log::warn(keyboard_target, "Keystroke '{}' has both shift and a shifted key, this is likely a bug", keystroke.key);
  }
  const bool shift = found->shifted || keystroke.modifiers.shift;
  // A keystroke that cannot be mapped keeps its Shift: nothing else would say it any more.
  auto text = key_text(found->code);
  if (!text) {
    log::error(keyboard_target, "Failed to map key equivalent '{}' to a valid key", keystroke_debug_string(keystroke));
    return unmapped(std::move(keystroke));
  }
  std::optional<std::string> shifted;
  if (shift) {
    shifted = shifted_key_text(found->code);
    if (!shifted) {
      log::error(keyboard_target, "Failed to map keystroke {} with virtual key '{}' to a shifted key",
                 keystroke_debug_string(keystroke), found->code);
      return unmapped(std::move(keystroke));
    }
  }
  // For example, "@" with key equivalents gives {0x32, shifted}. The display becomes Shift plus
  // the layout's unshifted text for 0x32, and inner becomes that key's shifted text with Shift
  // folded in.
  KeybindingKeystroke out;
  out.display_modifiers = keystroke.modifiers;
  out.display_modifiers.shift = shift;
  out.display_key = *text;
  out.inner = std::move(keystroke);
  out.inner.key = shift ? std::move(*shifted) : std::move(*text);
  // Shift lives in the inner key's character, so inner.modifiers.shift is always false on a mapped
  // keystroke.
  out.inner.modifiers.shift = false;
  return out;
}

std::optional<KeyEquivalentMapper::VirtualKey> us_virtual_key(std::string_view key) {
  struct Entry {
    char character;
    uint16_t code;
    bool shifted;
  };
  static constexpr Entry table[] = {
      {'!', 0x31, true},  {'@', 0x32, true},  {'#', 0x33, true},  {'$', 0x34, true},  {'%', 0x35, true},
      {'^', 0x36, true},  {'&', 0x37, true},  {'*', 0x38, true},  {'(', 0x39, true},  {')', 0x30, true},
      {';', 0xBA, false}, {':', 0xBA, true},  {'=', 0xBB, false}, {'+', 0xBB, true},  {',', 0xBC, false},
      {'<', 0xBC, true},  {'-', 0xBD, false}, {'_', 0xBD, true},  {'.', 0xBE, false}, {'>', 0xBE, true},
      {'/', 0xBF, false}, {'?', 0xBF, true},  {'`', 0xC0, false}, {'~', 0xC0, true},  {'[', 0xDB, false},
      {'{', 0xDB, true},  {'\\', 0xDC, false}, {'|', 0xDC, true}, {']', 0xDD, false}, {'}', 0xDD, true},
      {'\'', 0xDE, false}, {'"', 0xDE, true},
  };
  // Only single characters are looked up. Letters, names and longer text get nothing.
  if (key.size() != 1) return std::nullopt;
  const char c = key[0];
  // A digit's virtual-key code equals its ASCII value, so "7" becomes {0x37, unshifted}.
  if (c >= '0' && c <= '9') return KeyEquivalentMapper::VirtualKey{static_cast<uint16_t>(c), false};
  for (const Entry& entry : table) {
    if (entry.character == c) return KeyEquivalentMapper::VirtualKey{entry.code, entry.shifted};
  }
  return std::nullopt;
}

std::string keystroke_debug_string(const Keystroke& k) {
  const Modifiers& m = k.modifiers;
  // Prints "true"/"false" for each modifier and key_char in quotes, or "none" when absent.
  return "Keystroke { modifiers: Modifiers { control: " + yes_no(m.control) + ", alt: " + yes_no(m.alt) +
         ", shift: " + yes_no(m.shift) + ", platform: " + yes_no(m.platform) + ", function: " + yes_no(m.function) +
         " }, key: \"" + k.key + "\", key_char: " + (k.key_char ? "\"" + *k.key_char + "\"" : std::string("none")) +
         " }";
}

// ---- layout changes ---------------------------------------------------------------------------

std::optional<LRESULT> handle_input_language_change(WindowsWindowState& state) {
  // The validation number travels as wparam. PostMessageW returns without waiting, a failure is
  // only logged, and the message is always answered with 0.
  if (!PostMessageW(state.platform_hwnd, WM_VEXA_KEYBOARD_LAYOUT_CHANGED, static_cast<WPARAM>(state.validation_number),
                    0)) {
    log_failure(keyboard_target, last_error("Posting the keyboard layout change"));
  }
  return 0;
}

}  // namespace vexa::windows
