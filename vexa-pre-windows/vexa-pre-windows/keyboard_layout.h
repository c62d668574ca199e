// The active keyboard layout and the key-equivalent mapper. Shortcuts are written with the
// characters of a US keyboard; the mapper rewrites such a keystroke into the key that sits in the
// same place on the layout the user types on. A change of input language in any window reaches
// the framework through the platform's message-only window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vexa/error.h"
#include "vexa/platform.h"

namespace vexa::windows {

class KeyTranslator;
struct WindowsWindowState;

inline constexpr std::string_view keyboard_target = "vexa_windows::keyboard";

// ---- the layout -------------------------------------------------------------------------------

class WindowsKeyboardLayout final : public PlatformKeyboardLayout {
 public:
  WindowsKeyboardLayout(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
  std::string id() const override { return id_; }
  std::string name() const override { return name_; }

 private:
  std::string id_;    // eight hexadecimal digits, as the system reports them ("00000409")
  std::string name_;  // the display name the machine keeps for it
};

// The display name ("Layout Text") kept under `root`\`path`.
Result<std::string> keyboard_layout_text(HKEY root, const std::wstring& path);
// The layout active on this thread with its display name from the machine's layout list.
Result<WindowsKeyboardLayout> current_keyboard_layout();
// The same, or "unknown"/"unknown" after one error line when any step fails.
std::unique_ptr<PlatformKeyboardLayout> keyboard_layout_or_unknown();

// ---- the mapper -------------------------------------------------------------------------------

class KeyEquivalentMapper final : public PlatformKeyboardMapper {
 public:
  struct VirtualKey {
    uint16_t code = 0;
    bool shifted = false;
  };

  // Reads the punctuation and digit keys of the layout `keys` answers for.
  static std::shared_ptr<KeyEquivalentMapper> build(KeyTranslator& keys);

  // `use_key_equivalents`: `keystroke.key` is a character of a US keyboard, to be found by the
  // place of its key; otherwise it is a character of the current layout.
  KeybindingKeystroke map_keystroke(Keystroke keystroke, bool use_key_equivalents) const override;

  // The tables, for tests.
  std::optional<VirtualKey> virtual_key_for(const std::string& text) const;
  std::optional<std::string> key_text(uint16_t virtual_key) const;
  std::optional<std::string> shifted_key_text(uint16_t virtual_key) const;

 private:
  std::unordered_map<std::string, VirtualKey> key_to_virtual_key_;
  std::unordered_map<uint16_t, std::string> virtual_key_to_key_;
  std::unordered_map<uint16_t, std::string> virtual_key_to_shifted_key_;
};

// The mapper of the layout active now.
std::shared_ptr<KeyEquivalentMapper> build_key_equivalent_mapper();

// Where the key that types `key` sits on a US keyboard, or none.
std::optional<KeyEquivalentMapper::VirtualKey> us_virtual_key(std::string_view key);

// Every field of a keystroke by name, for log lines.
std::string keystroke_debug_string(const Keystroke& keystroke);

// ---- layout changes ---------------------------------------------------------------------------

// WM_INPUTLANGCHANGE: tells the platform window, whose layout-change callback then runs.
std::optional<LRESULT> handle_input_language_change(WindowsWindowState& state);

}  // namespace vexa::windows
