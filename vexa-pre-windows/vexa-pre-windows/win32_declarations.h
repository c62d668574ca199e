// Windows declarations that the MinGW-w64 headers lack, written from Microsoft's public reference
// documentation: the package-identity query of the application model, the Windows Runtime UI
// settings the platform reads the system appearance from, the weak-reference interfaces the
// layer's COM objects answer, the toast notification and XML document interfaces of the
// notifications, and the UI Automation pieces of the accessibility adapter (MinGW-w64's
// uiautomationcoreapi.h does not compile as C++, and there is no import library for
// uiautomationcore.dll: its functions are resolved at run time).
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

// An array rather than a pointer, so ui_settings can take its length with std::size, less the
// terminating NUL, for WindowsCreateStringReference.
inline constexpr wchar_t ui_settings_class_name[] = L"Windows.UI.ViewManagement.UISettings";

// Windows.UI.ViewManagement.UIColorType; only the two first values are used here.
enum class UIColorType : int32_t { background = 0, foreground = 1 };

// Windows.UI.Color: four bytes in the order A, R, G, B.
struct Color {
  // The fields follow the Windows Runtime layout that GetColorValue writes into, so they must stay
  // in this order. system_appearance reads only r, g and b.
  uint8_t a;
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// Windows.UI.ViewManagement.IUISettings3 (the colour query).
struct IUISettings3 : IInspectable {
  // Calls go through vtable slots by position, after IInspectable's own slots. Every method up to
  // the last one used must therefore be declared in the interface's order, even methods that are
  // only there to fill their slots.
  virtual HRESULT STDMETHODCALLTYPE GetColorValue(UIColorType desired_color, Color* value) = 0;
  // The change events take a handler and hand back a token, which the matching removal needs.
  virtual HRESULT STDMETHODCALLTYPE add_ColorValuesChanged(IUnknown* handler, int64_t* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ColorValuesChanged(int64_t token) = 0;
};

// Windows.UI.ViewManagement.IUISettings5 (the scroll-bar preference).
struct IUISettings5 : IInspectable {
  // auto_hide_scrollbars reads the preference through this slot as a one-byte Windows Runtime
  // boolean.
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
  // By COM's rule for out pointers, this hands back a reference to the weak-reference object, and
  // the caller releases it.
  virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weakReference) = 0;
};

#ifdef __CRT_UUID_DECL
// With MinGW-w64's headers this attaches an interface id to each type, so __uuidof, and code built
// on it, can find the id from the type alone.
__CRT_UUID_DECL(IWeakReference, 0x00000037, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
__CRT_UUID_DECL(IWeakReferenceSource, 0x00000038, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
#endif

// ---- Windows.Data.Xml.Dom and Windows.UI.Notifications ----------------------------------------------

#include <eventtoken.h>
#include <hstring.h>

// Only the methods up to the last one the layer calls are declared; the tables go on beyond them.
namespace vexa::windows::winrt {

// Runtime class names, kept as arrays like the settings class name so their length can be taken
// without a scan.
inline constexpr wchar_t xml_document_class_name[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t toast_notification_class_name[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t toast_notification_manager_class_name[] = L"Windows.UI.Notifications.ToastNotificationManager";

struct IXmlElement;

// Windows.Data.Xml.Dom.IXmlNode
struct IXmlNode : IInspectable {
  // The node interface's slots, in order. Node values, child lists and attributes are typed
  // loosely as IInspectable because their own interfaces are not declared.
  virtual HRESULT STDMETHODCALLTYPE get_NodeValue(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NodeValue(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeType(int32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentNode(IXmlNode** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ChildNodes(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FirstChild(IXmlNode** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LastChild(IXmlNode** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PreviousSibling(IXmlNode** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NextSibling(IXmlNode** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Attributes(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasChildNodes(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_OwnerDocument(IInspectable** value) = 0;
  // Tree changes hand back the affected node through an out pointer.
  virtual HRESULT STDMETHODCALLTYPE InsertBefore(IXmlNode* new_child, IXmlNode* reference_child,
                                                 IXmlNode** inserted_child) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReplaceChild(IXmlNode* new_child, IXmlNode* reference_child,
                                                 IXmlNode** previous_child) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveChild(IXmlNode* child_node, IXmlNode** removed_child) = 0;
  virtual HRESULT STDMETHODCALLTYPE AppendChild(IXmlNode* new_child, IXmlNode** appended_child) = 0;
};

// Windows.Data.Xml.Dom.IXmlNodeSerializer
struct IXmlNodeSerializer : IInspectable {
  // Serialization lives on its own interface, reached from a node through QueryInterface with
  // iid_xml_node_serializer.
  virtual HRESULT STDMETHODCALLTYPE GetXml(HSTRING* outer_xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InnerText(HSTRING* value) = 0;
  // By the Windows Runtime convention for input strings, the callee does not take ownership of
  // `value`, so the caller keeps and frees it.
  virtual HRESULT STDMETHODCALLTYPE put_InnerText(HSTRING value) = 0;
};

// Windows.Data.Xml.Dom.IXmlElement
struct IXmlElement : IInspectable {
  // This element interface does not derive from IXmlNode, so node operations on an element need
  // QueryInterface with iid_xml_node.
  virtual HRESULT STDMETHODCALLTYPE get_TagName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttribute(HSTRING attribute_name, HSTRING* attribute_value) = 0;
  // Attributes are set by name and value, both passed as HSTRING.
  virtual HRESULT STDMETHODCALLTYPE SetAttribute(HSTRING attribute_name, HSTRING attribute_value) = 0;
};

// Windows.Data.Xml.Dom.IXmlDocument
struct IXmlDocument : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Doctype(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Implementation(IInspectable** value) = 0;
  // The document's root element, which is where its tree starts.
  virtual HRESULT STDMETHODCALLTYPE get_DocumentElement(IXmlElement** value) = 0;
  // A new element belongs to this document but is not in its tree until it is appended through its
  // IXmlNode.
  virtual HRESULT STDMETHODCALLTYPE CreateElement(HSTRING tag_name, IXmlElement** new_element) = 0;
};

// Declared ahead because the activation handler's Invoke takes a pointer to it before its
// definition.
struct IToastNotification;

// Windows.Foundation.TypedEventHandler<ToastNotification, Object>
struct IToastActivatedHandler : IUnknown {
  // The arguments arrive as IInspectable. The activation arguments are read by asking them for
  // IToastActivatedEventArgs with iid_toast_activated_event_args.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// Windows.UI.Notifications.IToastNotification
struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
  // Dismissed takes a plain IUnknown handler, unlike Activated below. Each registration returns a
  // token, which its removal needs.
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  // The last slot declared on this interface, taking the typed activation handler.
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
};

// Windows.UI.Notifications.IToastNotification2
struct IToastNotification2 : IInspectable {
  // The tag lives on the second toast interface, reached through QueryInterface with
  // iid_toast_notification2.
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : IInspectable {
  // The factory builds a toast from a finished content document.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
  // Show and Hide both take a toast object, so hiding needs the pointer to the toast that was
  // shown.
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* notification) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  // Gives a notifier bound to the given application id rather than the default one.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id, IToastNotifier** result) = 0;
};

// Windows.UI.Notifications.IToastActivatedEventArgs
struct IToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) = 0;
};

// {F7F3A506-1E87-42D6-BCFB-B8C809FA5494}
inline constexpr GUID iid_xml_document = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
// {1C741D59-2122-47D5-A856-83F3D4214875}
inline constexpr GUID iid_xml_node = {0x1c741d59, 0x2122, 0x47d5, {0xa8, 0x56, 0x83, 0xf3, 0xd4, 0x21, 0x48, 0x75}};
// {2DFB8A1F-6B10-4EF8-9F83-EFCCE8FAEC37}
inline constexpr GUID iid_xml_element = {0x2dfb8a1f, 0x6b10, 0x4ef8, {0x9f, 0x83, 0xef, 0xcc, 0xe8, 0xfa, 0xec, 0x37}};
// {5CC5B382-E6DD-4991-ABEF-06D8D2E7BD0C}
inline constexpr GUID iid_xml_node_serializer = {
    0x5cc5b382, 0xe6dd, 0x4991, {0xab, 0xef, 0x06, 0xd8, 0xd2, 0xe7, 0xbd, 0x0c}};
// {AB54DE2D-97D9-5528-B6AD-105AFE156530}
inline constexpr GUID iid_toast_activated_handler = {
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
// {997E2675-059E-4E60-8B06-1760917C8B80}
inline constexpr GUID iid_toast_notification = {
    0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
// {9DFB9FD1-143A-490E-90BF-B9FBA7132DE7}
inline constexpr GUID iid_toast_notification2 = {
    0x9dfb9fd1, 0x143a, 0x490e, {0x90, 0xbf, 0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7}};
// {04124B20-82C6-4229-B109-FD9ED4662B53}
inline constexpr GUID iid_toast_notification_factory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
// {75927B93-03F3-41EC-91D3-6E5BAC1B38E7}
inline constexpr GUID iid_toast_notifier = {0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
// {50AC103F-D235-4598-BBEF-98FE4D1A3AD4}
inline constexpr GUID iid_toast_notification_manager_statics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
// {E3BF92F3-C197-436F-8265-0625824F8DAC}
inline constexpr GUID iid_toast_activated_event_args = {
    0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};

}  // namespace vexa::windows::winrt

// ---- UI Automation (uiautomationcore.h, uiautomationcoreapi.h) -----------------------------------------

#include <oleauto.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

#ifndef UIA_E_ELEMENTNOTENABLED
// Each error code is defined only where the headers lack it. The hex literal is too large for a
// signed 32-bit long and so is unsigned. The cast turns it into an HRESULT with the same bits, so
// it compares equal to the values calls return.
#define UIA_E_ELEMENTNOTENABLED static_cast<HRESULT>(0x80040200L)
#endif
#ifndef UIA_E_ELEMENTNOTAVAILABLE
#define UIA_E_ELEMENTNOTAVAILABLE static_cast<HRESULT>(0x80040201L)
#endif
#ifndef UIA_E_INVALIDOPERATION
#define UIA_E_INVALIDOPERATION static_cast<HRESULT>(0x80131509L)
#endif

namespace vexa::windows::uia {

// The object id WM_GETOBJECT carries when UI Automation asks for a window's root provider.
inline constexpr LONG root_object_id = -25;
// The first element of a runtime id a fragment makes up itself.
inline constexpr int append_runtime_id = 3;

// Control type ids (UIA_*ControlTypeId).
inline constexpr CONTROLTYPEID button_control = 50000;
inline constexpr CONTROLTYPEID check_box_control = 50002;
inline constexpr CONTROLTYPEID edit_control = 50004;
inline constexpr CONTROLTYPEID image_control = 50006;
inline constexpr CONTROLTYPEID list_item_control = 50007;
inline constexpr CONTROLTYPEID list_control = 50008;
inline constexpr CONTROLTYPEID tab_item_control = 50019;
inline constexpr CONTROLTYPEID text_control = 50020;
inline constexpr CONTROLTYPEID group_control = 50026;
inline constexpr CONTROLTYPEID window_control = 50032;
inline constexpr CONTROLTYPEID pane_control = 50033;

// Event ids (UIA_*EventId).
inline constexpr EVENTID structure_changed_event = 20002;
inline constexpr EVENTID focus_changed_event = 20005;

// These integers are what get_ToggleState writes through its int pointer, so the values are fixed
// by the interface.
enum class ToggleState : int { off = 0, on = 1, indeterminate = 2 };
// Passed as the int second argument of RaiseStructureChangedEventFn, so the values must stay as
// listed.
enum class StructureChangeType : int {
  child_added = 0,
  child_removed = 1,
  children_invalidated = 2,
  children_bulk_added = 3,
  children_bulk_removed = 4,
  children_reordered = 5,
};

// {54FCB24B-E18E-47A2-B4D3-ECCBE77599A2}
struct IInvokeProvider : IUnknown {
  // The provider interfaces are classic COM: they derive from IUnknown, without IInspectable's
  // slots.
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// {C7935180-6FB3-4201-B174-7DF73ADBF64A}
struct IValueProvider : IUnknown {
  // SetValue receives a plain wide string. get_Value hands back a BSTR, which the caller frees
  // with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR val) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* pRetVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* pRetVal) = 0;
};

// {56D00BD0-C4F4-433C-A836-1A52A57E0892}
struct IToggleProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
  // The state arrives as a plain int and is read as ToggleState.
  virtual HRESULT STDMETHODCALLTYPE get_ToggleState(int* pRetVal) = 0;
};

// {2ACAD808-B2D4-452D-A407-91FF1AD167B2}
struct ISelectionItemProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* pRetVal) = 0;
  // The container comes back as a raw provider carrying a reference that belongs to the caller.
  virtual HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** pRetVal) = 0;
};

// {2360C714-4BF1-4B26-BA65-9B21316127EB}
struct IScrollItemProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView() = 0;
};

// The provider side of uiautomationcore.dll.
using ReturnRawElementProviderFn = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
using HostProviderFromHwndFn = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
using RaiseAutomationEventFn = HRESULT(WINAPI*)(IRawElementProviderSimple*, EVENTID);
using RaiseAutomationPropertyChangedEventFn = HRESULT(WINAPI*)(IRawElementProviderSimple*, PROPERTYID, VARIANT,
                                                                VARIANT);
using RaiseStructureChangedEventFn = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int*, int);
using DisconnectProviderFn = HRESULT(WINAPI*)(IRawElementProviderSimple*);

// The client side, used by the tests as a screen reader would.
DECLARE_HANDLE(HUIANODE);

// The type tag each condition struct starts with. Its numbers cross the function boundary and must
// not change.
enum class ConditionType : int { true_condition = 0, false_condition = 1, property = 2, and_ = 3, or_ = 4, not_ = 5 };
// The values are bit flags: subtree is element, children and descendants together, 1 + 2 + 4 = 7.
enum class TreeScope : int { element = 1, children = 2, descendants = 4, subtree = 7 };

// The common head of the condition structs. Each struct below starts with this type field, so a
// pointer to any of them can be passed as UiaCondition*, and the callee reads the tag first.
struct UiaCondition {
  ConditionType type;
};
struct UiaPropertyCondition {
  ConditionType type;
  PROPERTYID property;
  // The value the property is compared with, held inside the condition itself.
  VARIANT value;
  int flags;
};
struct UiaAndOrCondition {
  ConditionType type;
  // An array of `count` condition pointers, joined by and_ or or_ as the type field says.
  UiaCondition** conditions;
  int count;
};
struct UiaCacheRequest {
  // The condition that decides which elements the cached view includes.
  UiaCondition* view_condition;
  TreeScope scope;
  // Property ids and pattern ids to fetch, each passed as an array with its count.
  PROPERTYID* properties;
  int property_count;
  PATTERNID* patterns;
  int pattern_count;
  int element_mode;  // 0 none, 1 full
};
struct UiaFindParams {
  // How far below the starting element the search goes.
  int max_depth;
  // When set, the search stops at the first match instead of collecting all of them.
  BOOL find_first;
  // When set, the starting element itself is left out of the matches.
  BOOL exclude_root;
  UiaCondition* condition;
};

using NodeFromHandleFn = HRESULT(WINAPI*)(HWND, HUIANODE*);
using NodeReleaseFn = BOOL(WINAPI*)(HUIANODE);
using GetPropertyValueFn = HRESULT(WINAPI*)(HUIANODE, PROPERTYID, VARIANT*);
using NavigateFn = HRESULT(WINAPI*)(HUIANODE, NavigateDirection, UiaCondition*, UiaCacheRequest*, SAFEARRAY**, BSTR*);
using FindFn = HRESULT(WINAPI*)(HUIANODE, UiaFindParams*, UiaCacheRequest*, SAFEARRAY**, SAFEARRAY**, SAFEARRAY**);
using HUiaNodeFromVariantFn = HRESULT(WINAPI*)(VARIANT*, HUIANODE*);

}  // namespace vexa::windows::uia

#ifdef __CRT_UUID_DECL
// The same id attachment for the provider interfaces, so each one can be asked for by its type.
__CRT_UUID_DECL(vexa::windows::uia::IInvokeProvider, 0x54fcb24b, 0xe18e, 0x47a2, 0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75,
                0x99, 0xa2)
__CRT_UUID_DECL(vexa::windows::uia::IValueProvider, 0xc7935180, 0x6fb3, 0x4201, 0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb,
                0xf6, 0x4a)
__CRT_UUID_DECL(vexa::windows::uia::IToggleProvider, 0x56d00bd0, 0xc4f4, 0x433c, 0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e,
                0x08, 0x92)
__CRT_UUID_DECL(vexa::windows::uia::ISelectionItemProvider, 0x2acad808, 0xb2d4, 0x452d, 0xa4, 0x07, 0x91, 0xff, 0x1a,
                0xd1, 0x67, 0xb2)
__CRT_UUID_DECL(vexa::windows::uia::IScrollItemProvider, 0x2360c714, 0x4bf1, 0x4b26, 0xba, 0x65, 0x9b, 0x21, 0x31,
                0x61, 0x27, 0xeb)
#endif
