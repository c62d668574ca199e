// Windows declarations that the MinGW-w64 headers lack, written from Microsoft's public reference
// documentation: the package-identity query of the application model, the Windows Runtime UI
// settings the platform reads the system appearance from, and the weak-reference interfaces the
// layer's COM objects answer.
#pragma once

#include <windows.h>
#include <inspectable.h>

#include <cstdint>

// ---- application model ----------------------------------------------------------------------------

#ifndef APPMODEL_ERROR_NO_PACKAGE
#define APPMODEL_ERROR_NO_PACKAGE 15700L
#endif

extern "C" {
// Answers ERROR_INSUFFICIENT_BUFFER with the needed length for a packaged process, or
// APPMODEL_ERROR_NO_PACKAGE. Exported by kernel32 since Windows 8.
__declspec(dllimport) LONG WINAPI GetCurrentPackageFullName(UINT32* packageFullNameLength, PWSTR packageFullName);
}

// ---- Windows.UI.ViewManagement.UISettings ---------------------------------------------------------

namespace vexa::windows::winrt {

inline constexpr wchar_t ui_settings_class_name[] = L"Windows.UI.ViewManagement.UISettings";

// Windows.UI.ViewManagement.UIColorType; only the two first values are used here.
enum class UIColorType : int32_t { background = 0, foreground = 1 };

// Windows.UI.Color: four bytes in the order A, R, G, B.
struct Color {
  uint8_t a;
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// Windows.UI.ViewManagement.IUISettings3 (the colour query).
struct IUISettings3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetColorValue(UIColorType desired_color, Color* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ColorValuesChanged(IUnknown* handler, int64_t* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ColorValuesChanged(int64_t token) = 0;
};

// Windows.UI.ViewManagement.IUISettings5 (the scroll-bar preference).
struct IUISettings5 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_AutoHideScrollBars(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AutoHideScrollBarsChanged(IUnknown* handler, int64_t* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AutoHideScrollBarsChanged(int64_t token) = 0;
};

// {03021BE4-5254-4781-8194-5168F7D06D7B}
inline constexpr GUID iid_ui_settings3 = {0x03021be4, 0x5254, 0x4781, {0x81, 0x94, 0x51, 0x68, 0xf7, 0xd0, 0x6d, 0x7b}};
// {5349D588-0CB5-5F05-BD34-706B3231F0BD}
inline constexpr GUID iid_ui_settings5 = {0x5349d588, 0x0cb5, 0x5f05, {0xbd, 0x34, 0x70, 0x6b, 0x32, 0x31, 0xf0, 0xbd}};

}  // namespace vexa::windows::winrt

// ---- weak references (weakreference.h) -----------------------------------------------------------

// {00000037-0000-0000-C000-000000000046}
struct IWeakReference : IUnknown {
  // The object asked for `riid` while it lives; S_OK with a null answer once it is gone.
  virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID riid, IInspectable** objectReference) = 0;
};

// {00000038-0000-0000-C000-000000000046}
struct IWeakReferenceSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weakReference) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IWeakReference, 0x00000037, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
__CRT_UUID_DECL(IWeakReferenceSource, 0x00000038, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
#endif
