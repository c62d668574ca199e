// The system's appearance, scroll-bar and wheel preferences.
#include "vexa-pre-windows/system_settings.h"

#include <windows.h>
#include <roapi.h>
#include <winstring.h>

#include <iterator>

#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/win32_declarations.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

namespace {

// The UI settings object of the Windows Runtime, asked for the given interface.
template <class Interface>
Result<ComPtr<Interface>> ui_settings(const GUID& iid) {
  // The header is the storage behind the string reference, so it has to stay alive in this stack
  // frame until RoActivateInstance below has used `name`. A reference string copies nothing and
  // needs no WindowsDeleteString.
  HSTRING_HEADER header{};
  HSTRING name = nullptr;
  // std::size counts the literal's terminating NUL, and the length passed here must leave it out,
  // hence the minus one. This works only because the class name is an array and not a pointer.
  HRESULT hr = WindowsCreateStringReference(winrt::ui_settings_class_name,
                                            static_cast<UINT32>(std::size(winrt::ui_settings_class_name) - 1),
                                            &header, &name);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Naming the UI settings class"));
  ComPtr<IInspectable> instance;
  // Activation always yields an IInspectable. The interface the caller wants is reached only
  // through the QueryInterface below, using the id the caller passes.
  hr = RoActivateInstance(name, instance.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating UI settings"));
  ComPtr<Interface> settings;
  hr = instance->QueryInterface(iid, settings.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Querying UI settings"));
  return settings;
}

// One SPI_GET* value; the stored one stays when the read fails.
void read_setting(UINT action, std::string_view context, uint32_t& value) {
  UINT read = 0;
  // Reading into a local first is what keeps the caller's stored value when the call fails.
  if (!SystemParametersInfoW(action, 0, &read, 0)) {
    log_failure(system_settings_target, last_error(context));
    return;
  }
  if (read != value) value = read;
}

}  // namespace

WindowAppearance appearance_for_foreground(uint8_t r, uint8_t g, uint8_t b) {
  // Light text means a dark theme. White (255, 255, 255) gives 8 × 255 = 2040, which is over 1024,
  // so dark. Black gives 0, so light. Pure green (0, 255, 0) gives 1275, so dark.
  return 5 * g + 2 * r + b > 1024 ? WindowAppearance::dark : WindowAppearance::light;
}

Result<WindowAppearance> system_appearance() {
  auto settings = ui_settings<winrt::IUISettings3>(winrt::iid_ui_settings3);
  if (!settings) return std::unexpected(std::move(settings.error()));
  winrt::Color color{};
  if (HRESULT hr = (*settings)->GetColorValue(winrt::UIColorType::foreground, &color); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Reading the foreground colour"));
  }
  return appearance_for_foreground(color.r, color.g, color.b);
}

Result<bool> auto_hide_scrollbars() {
  auto settings = ui_settings<winrt::IUISettings5>(winrt::iid_ui_settings5);
  if (!settings) return std::unexpected(std::move(settings.error()));
  boolean hide = 0;
  if (HRESULT hr = (*settings)->get_AutoHideScrollBars(&hide); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Reading the scroll-bar preference"));
  }
  // The Windows Runtime boolean is one byte, and any nonzero value counts as true.
  return hide != 0;
}

void wheel_scroll_settings(uint32_t& wheel_scroll_chars, uint32_t& wheel_scroll_lines) {
  read_setting(SPI_GETWHEELSCROLLCHARS, "Reading the wheel's characters per notch", wheel_scroll_chars);
  read_setting(SPI_GETWHEELSCROLLLINES, "Reading the wheel's lines per notch", wheel_scroll_lines);
}

}  // namespace vexa::windows
