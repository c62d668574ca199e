// Toast notifications: the tag hash, the toast document, the notification state with its
// listener, the click handler handed to Windows, and the Windows Runtime binding.
//
// Sections: tags · the document · the notification state · the click handler · the Windows
// Runtime binding.
#include "vexa-pre-windows/notifications.h"

#include <windows.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <mutex>
#include <span>

#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/win32_declarations.h"
#include "vexa/log.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

using win32::ComPtr;

// ---- tags -----------------------------------------------------------------------------------------

namespace {

// SipHash with one compression and three finalisation rounds.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> data) {
  // The four state words start as the two keys XORed with SipHash's fixed initialisation
  // constants: k0 goes into v0 and v2, and k1 goes into v1 and v3.
  uint64_t v0 = k0 ^ 0x736f6d6570736575ull;
  uint64_t v1 = k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ull;
  uint64_t v3 = k1 ^ 0x7465646279746573ull;
  // It is only ever called with 13, 16, 17, 21 or 32, so neither shift reaches 64, which would be
  // undefined for a 64-bit value.
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  // One SipRound runs two add-rotate-xor lanes, (v0, v1) and (v2, v3), and then crosses them.
  // Every compression and finalisation step below calls this same lambda, and it changes the four
  // words in place.
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  // This is the "1" of SipHash-1-3: one round per message word. The word is XORed into v3 before
  // the round and into v0 after it.
  auto compress = [&](uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  };
  // The length is rounded down to a multiple of 8. A 13-byte input gives whole = 8: one full word
  // here, and the remaining 5 bytes go into the last word.
  size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    // Each word is read little-endian. Walking b from 7 down to 0 and shifting left leaves byte i
    // in the lowest 8 bits and byte i+7 in the highest.
    for (int b = 7; b >= 0; --b) m = (m << 8) | data[i + b];
    compress(m);
  }
  // The last word always exists, even when the length is a multiple of 8. Its top byte holds the
  // length modulo 256, and the tail bytes fill the low bytes in order. For 13 bytes, last = 13 <<
  // 56 with bytes 8 to 12 in bits 0 to 39.
  uint64_t last = static_cast<uint64_t>(data.size() & 0xff) << 56;
  for (size_t i = whole; i < data.size(); ++i) last |= static_cast<uint64_t>(data[i]) << (8 * (i - whole));
  compress(last);
  // This is the "3" of SipHash-1-3: XOR 0xff into v2, then run three rounds before folding all
  // four words into one value.
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

// The id is copied into a byte vector so the terminator can be appended. An empty id still hashes
// one byte, 0xFF, and every id gives exactly 16 hex digits.
std::string notification_tag(std::string_view id) {
  std::vector<uint8_t> bytes(id.begin(), id.end());
  bytes.push_back(0xFF);  // how a text ends in the hash, so "a" + "b" and "ab" differ
  // Both keys are 0, so the same id always yields the same tag across runs. The {:016x} format
  // zero-pads: a hash of 0x1f becomes "000000000000001f".
  return fmt::format("{:016x}", siphash13(0, 0, bytes));
}

// ---- the document ---------------------------------------------------------------------------------

Result<void> build_toast_document(const SystemNotification& notification, ToastDocumentBuilder& builder) {
  using Node = ToastDocumentBuilder::Node;
  // This creates an element and appends it in one step, returning the new handle. If the append
  // fails, the element still exists in the builder but is attached nowhere, and only the error
  // comes back.
  auto element = [&](std::string_view name, std::optional<Node> parent) -> Result<Node> {
    auto node = builder.create_element(name);
    if (!node) return node;
    if (auto appended = builder.append_child(parent, *node); !appended) return std::unexpected(appended.error());
    return node;
  };
  // A text element gets its inner text before it is appended. A failure at any step returns that
  // step's error, and the parent is left without the text.
  auto text = [&](Node parent, std::string_view content) -> Result<void> {
    auto node = builder.create_element("text");
    if (!node) return std::unexpected(node.error());
    if (auto set = builder.set_inner_text(*node, content); !set) return set;
    return builder.append_child(parent, *node);
  };

  // With no parent the element is appended to the document itself, so it becomes the root. It must
  // be made first because every other element hangs below it.
  auto toast = element("toast", std::nullopt);
  if (!toast) return std::unexpected(toast.error());
  auto visual = element("visual", *toast);
  if (!visual) return std::unexpected(visual.error());
  // The binding does not go through element() because its template attribute is set between
  // creation and appending.
  auto binding = builder.create_element("binding");
  if (!binding) return std::unexpected(binding.error());
  if (auto set = builder.set_attribute(*binding, "template", "ToastGeneric"); !set) return set;
  if (auto appended = builder.append_child(*visual, *binding); !appended) return appended;
  // The order of the two text elements is their order in the document: the title first, then the
  // body.
  if (auto title = text(*binding, notification.title); !title) return title;
  if (auto body = text(*binding, notification.body); !body) return body;

  // An empty action list leaves out the actions element entirely rather than writing an empty one.
  if (!notification.actions.empty()) {
    auto actions = element("actions", *toast);
    if (!actions) return std::unexpected(actions.error());
    for (const NotificationAction& a : notification.actions) {
      auto action = builder.create_element("action");
      if (!action) return std::unexpected(action.error());
      // The label becomes the button's visible content. The action id becomes its arguments, which
      // Windows hands back on a click and ToastActivatedHandler::Invoke reports as the button's
      // id.
      if (auto set = builder.set_attribute(*action, "content", a.label); !set) return set;
      if (auto set = builder.set_attribute(*action, "arguments", a.id); !set) return set;
      if (auto appended = builder.append_child(*actions, *action); !appended) return appended;
    }
  }

  // The silent audio element comes last, after the optional actions, as a direct child of the
  // toast.
  auto audio = builder.create_element("audio");
  if (!audio) return std::unexpected(audio.error());
  if (auto set = builder.set_attribute(*audio, "silent", "true"); !set) return set;
  return builder.append_child(*toast, *audio);
}

// ---- the notification state -----------------------------------------------------------------------

NotificationState::NotificationState(std::shared_ptr<ToastServices> services) : services_(std::move(services)) {
  // The channel is made once per state. The sender stays here so every toast's handler gets a copy
  // of it. The receiver waits until the first on_activated call, and clicks sent before then stay
  // queued in the channel.
  auto [sender, receiver] = mpsc::channel<NotificationActivation>();
  activation_sender_ = std::move(sender);
  activation_receiver_ = std::move(receiver);
}

NotificationState::~NotificationState() = default;

std::unique_ptr<NotificationState> create_notification_state(std::shared_ptr<ToastServices> services) {
  return std::make_unique<NotificationState>(std::move(services));
}

void NotificationState::show(const std::optional<AppIdentity>& identity, bool has_package_identity,
                             SystemNotification notification) {
  // Errors go to the log only; the caller gets nothing back.
  if (auto shown = show_or_replace(identity, has_package_identity, notification); !shown) {
    log::error(system_notifications_target, "{}", shown.error());
  }
}

Result<void> NotificationState::show_or_replace(const std::optional<AppIdentity>& identity, bool has_package_identity,
                                                const SystemNotification& notification) {
  // The notifier is made on the first show and kept afterwards. A failed attempt leaves notifier_
  // empty, so the next show tries again.
  if (!notifier_) {
    Result<std::shared_ptr<ToastNotifierObject>> made = std::unexpected(Error("no notifier"));
    // Package identity comes first: the package's notifier is used and any explicit identity is
    // ignored.
    if (has_package_identity) {
      made = services_->create_notifier(std::nullopt);
    } else if (!identity) {
      // With neither identity, the call returns success without showing anything and without
      // recording the notification in shown_.
      log::warn(system_notifications_target,
                "cannot show a system notification without an app identity; set the application identity "
                "through the framework during start-up");
      return {};
    } else {
      // A failed registration is only a warning; the notifier is still created with the app id.
      if (auto registered = services_->register_display_name(identity->app_id, identity->display_name); !registered) {
        log::warn(system_notifications_target, "failed to register AppUserModelID; notifications may not display: {}",
                  registered.error());
      }
      made = services_->create_notifier(identity->app_id);
    }
    if (!made) return std::unexpected(std::move(made.error()));
    notifier_ = std::move(*made);
  }

  auto toast = services_->create_toast(notification);
  if (!toast) return std::unexpected(std::move(toast.error()));
  // The tag is derived only from notification.id, so a replacement under the same id always
  // carries the same tag.
  if (auto tagged = services_->set_tag(**toast, notification_tag(notification.id)); !tagged) return tagged;
  // Each toast's click handler gets its own copy of activation_sender_, which keeps the channel
  // open for as long as that handler lives.
  if (auto handled = services_->on_activated(**toast, notification.id, activation_sender_); !handled) return handled;

  // extract removes the earlier entry before hiding it. If the hide fails, the error is returned,
  // the new toast is not shown, and the earlier toast is no longer tracked.
  if (auto earlier = shown_.extract(notification.id)) {
    if (auto hidden = notifier_->hide(*earlier.mapped()); !hidden) return hidden;
  }
  // If the show fails, nothing is recorded; any earlier toast under this id has already been
  // hidden and removed.
  if (auto shown = notifier_->show(**toast); !shown) return shown;
  // After the extract the id is absent, so this always inserts a new entry.
  shown_.insert_or_assign(notification.id, std::move(*toast));
  return {};
}

void NotificationState::dismiss(std::string_view id) {
  // The map's key is std::string, so the view is copied to look it up.
  auto entry = shown_.find(std::string(id));
  if (entry == shown_.end()) return;
  // The entry is erased before the hide, so the id is forgotten even when the hide fails and the
  // failure is only logged.
  std::shared_ptr<ToastObject> toast = std::move(entry->second);
  shown_.erase(entry);
  if (!notifier_) return;
  if (auto hidden = notifier_->hide(*toast); !hidden) {
    log::warn(system_notifications_target, "failed to dismiss system notification: {}", hidden.error());
  }
}

void NotificationState::on_activated(const ForegroundExecutor& executor, ActivationCallback callback) {
  activation_callback_->callback = std::move(callback);
  if (!activation_receiver_) return;
  auto receiver = std::move(*activation_receiver_);
  activation_receiver_.reset();
  // The lambda owns the listener's record; the executor keeps it alive while the coroutine runs.
  Listener listener{activation_callback_, std::move(receiver)};
  // listener_task_ holds the spawned task, which owns the moved listener with its cell and
  // receiver.
  listener_task_ = executor.spawn([listener = std::move(listener)]() mutable { return listener.run(); });
}

Task<void> NotificationState::Listener::run() {
  while (true) {
    // This waits until the receiver has a message or every sender is gone. The message itself is
    // taken by the try_recv after the wait.
    auto next = when_ready(receiver);
    co_await next;
    std::optional<NotificationActivation> message = receiver.try_recv();
    if (!message) co_return;  // every sender is gone
    // The cell is emptied while the callback runs, so a callback installed during the call shows
    // up as a non-empty cell afterwards.
    std::optional<ActivationCallback> callback = std::exchange(cell->callback, std::nullopt);
    // With no callback in the cell, the message is dropped and the loop waits for the next one.
    if (!callback) continue;
    (*callback)(std::move(message->id), std::move(message->arguments));
    // A callback installed while this one ran replaces it.
    if (!cell->callback) cell->callback = std::move(callback);
  }
}

// ---- the click handler ----------------------------------------------------------------------------

namespace {

// The text of an HSTRING that Windows handed over; the string is deleted afterwards.
std::string take_hstring(HSTRING text) {
  // A null raw buffer is read as an empty string. The HSTRING belongs to the caller and is deleted
  // here on every path after the copy.
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
  std::string utf8 = to_utf8(std::wstring_view(raw ? raw : L"", length));
  WindowsDeleteString(text);
  return utf8;
}

// Handed to the toast's Activated event; Windows may call it on any thread, so it is agile and
// marshals free-threaded, and its only shared action is a send into the activation channel.
class ToastActivatedHandler final : public winrt::IToastActivatedHandler {
 public:
  // The reference count starts at 1, and that first reference belongs to whoever created the
  // handler.
  ToastActivatedHandler(std::string id, std::optional<ActivationSender> sender)
      : id_(std::move(id)), sender_(std::move(sender)) {}

  // One vtable answers for IUnknown, IAgileObject and the handler's own interface. IMarshal is
  // answered by the aggregated free-threaded marshaler, and any other interface gets
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IAgileObject) || iid == winrt::iid_toast_activated_handler) {
      *out = static_cast<winrt::IToastActivatedHandler*>(this);
      // COM requires the returned pointer to carry its own reference.
      AddRef();
      return S_OK;
    }
    if (iid == __uuidof(IMarshal)) return marshaler(out);
    return E_NOINTERFACE;
  }
  // The count is atomic because Windows may add and release references from any thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --count_;
    // The object is deleted when the count reaches zero. The destructor is private, so Release is
    // the only way to destroy the handler.
    if (left == 0) delete this;
    return left;
  }

  // Arguments are read only when args supports the activated-event interface and get_Arguments
  // succeeds. Otherwise the click is reported with no arguments, just like a click on the body.
  HRESULT STDMETHODCALLTYPE Invoke(winrt::IToastNotification*, IInspectable* args) override {
    std::optional<std::string> arguments;
    ComPtr<winrt::IToastActivatedEventArgs> activated;
    HSTRING text = nullptr;
    if (args && SUCCEEDED(args->QueryInterface(winrt::iid_toast_activated_event_args, activated.put_void())) &&
        activated && SUCCEEDED(activated->get_Arguments(&text))) {
      std::string value = take_hstring(text);
      // An empty arguments string is reported as none, so a body click (no arguments) and a button
      // with an empty id look the same.
      if (!value.empty()) arguments = std::move(value);
    }
    // A closed channel drops the click.
    if (sender_) sender_->send(NotificationActivation{id_, std::move(arguments)});
    return S_OK;
  }

 private:
  // A private destructor keeps instances on the heap, where Release can destroy them.
  ~ToastActivatedHandler() = default;

  // The free-threaded marshaler, aggregated with this handler as its outer object.
  HRESULT marshaler(void** out) {
    // The mutex keeps two threads that ask for IMarshal at the same time from creating two
    // marshalers.
    std::lock_guard lock(marshaler_mutex_);
    if (!marshaler_) {
      // The handler is the outer object of the aggregation. The marshaler is created on the first
      // IMarshal query; if creation fails, the HRESULT is returned and the next query tries again.
      HRESULT hr = CoCreateFreeThreadedMarshaler(static_cast<winrt::IToastActivatedHandler*>(this), marshaler_.put());
      if (FAILED(hr)) return hr;
    }
    // The query goes to the aggregated marshaler, and its IMarshal is what the caller receives.
    return marshaler_->QueryInterface(__uuidof(IMarshal), out);
  }

  std::string id_;
  std::optional<ActivationSender> sender_;
  std::atomic<ULONG> count_{1};
  std::mutex marshaler_mutex_;
  ComPtr<IUnknown> marshaler_;
};

}  // namespace

// The new handler starts with a count of 1, and attach hands that reference to the returned
// pointer.
win32::ComPtr<IUnknown> create_toast_activated_handler(std::string id, std::optional<ActivationSender> sender) {
  return win32::ComPtr<IUnknown>::attach(
      static_cast<winrt::IToastActivatedHandler*>(new ToastActivatedHandler(std::move(id), std::move(sender))));
}

// ---- the Windows Runtime binding ------------------------------------------------------------------

namespace {

// This owns an HSTRING made from UTF-8 text. A constructor cannot return a Result, so a creation
// failure is kept and reported by get().
class HString {
 public:
  explicit HString(std::string_view utf8) {
    std::wstring text = to_wide(utf8);
    // The length comes from the wide text's size, so the string's extent never depends on a
    // terminator.
    created_ = WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &value_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    // Only a string that was actually created is deleted.
    if (value_) WindowsDeleteString(value_);
  }
  Result<HSTRING> get() const {
    if (FAILED(created_)) return std::unexpected(hresult_error(created_, "Creating a Windows Runtime string"));
    return value_;
  }

 private:
  HSTRING value_ = nullptr;
  HRESULT created_ = S_OK;
};

// The class name passes through UTF-8 because HString takes UTF-8. An HString failure and a failed
// factory lookup are both returned as errors.
template <class Interface>
Result<ComPtr<Interface>> activation_factory(const wchar_t* class_name, const GUID& iid) {
  HString name(to_utf8(class_name));
  auto text = name.get();
  if (!text) return std::unexpected(std::move(text.error()));
  ComPtr<Interface> factory;
  HRESULT hr = RoGetActivationFactory(*text, iid, factory.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, fmt::format("Getting the factory of {}", to_utf8(class_name))));
  return factory;
}

// This wraps QueryInterface and names `what` in the error.
template <class Interface>
Result<ComPtr<Interface>> query(IUnknown* object, const GUID& iid, std::string_view what) {
  ComPtr<Interface> answer;
  HRESULT hr = object->QueryInterface(iid, answer.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, fmt::format("Querying {}", what)));
  return answer;
}

// Each method below casts the ToastObject it receives back to WindowsToast. The services therefore
// work only with toasts made by this file's create_toast.
class WindowsToast final : public ToastObject {
 public:
  explicit WindowsToast(ComPtr<winrt::IToastNotification> toast) : toast(std::move(toast)) {}
  ComPtr<winrt::IToastNotification> toast;
};

class WindowsToastNotifier final : public ToastNotifierObject {
 public:
  explicit WindowsToastNotifier(ComPtr<winrt::IToastNotifier> notifier) : notifier_(std::move(notifier)) {}
  Result<void> show(ToastObject& toast) override {
    // The static_cast assumes `toast` came from WindowsToastServices::create_toast.
    return check_hresult(notifier_->Show(static_cast<WindowsToast&>(toast).toast.get()), "Showing the toast");
  }
  Result<void> hide(ToastObject& toast) override {
    return check_hresult(notifier_->Hide(static_cast<WindowsToast&>(toast).toast.get()), "Hiding the toast");
  }

 private:
  ComPtr<winrt::IToastNotifier> notifier_;
};

// Builds into a Windows Runtime XML document; node n is the n-th element created.
class XmlDocumentBuilder final : public ToastDocumentBuilder {
 public:
  // The elements_ vector keeps each created element alive, so a handle stays valid for as long as
  // the builder exists.
  explicit XmlDocumentBuilder(ComPtr<winrt::IXmlDocument> document) : document_(std::move(document)) {}

  Result<Node> create_element(std::string_view name) override {
    HString tag(name);
    auto text = tag.get();
    if (!text) return std::unexpected(std::move(text.error()));
    ComPtr<winrt::IXmlElement> element;
    if (HRESULT hr = document_->CreateElement(*text, element.put()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, fmt::format("Creating the toast element {}", name)));
    }
    elements_.push_back(std::move(element));
    // Handles are indices into elements_: the first element created is 0, the next is 1, and so
    // on.
    return elements_.size() - 1;
  }
  Result<void> set_attribute(Node element, std::string_view name, std::string_view value) override {
    // Both strings are created before either is checked; if both fail, the name's error is the one
    // reported.
    HString attribute(name), content(value);
    auto a = attribute.get();
    auto c = content.get();
    if (!a) return std::unexpected(std::move(a.error()));
    if (!c) return std::unexpected(std::move(c.error()));
    // An unknown handle makes at() throw std::out_of_range instead of returning an error.
    return check_hresult(elements_.at(element)->SetAttribute(*a, *c), fmt::format("Setting the attribute {}", name));
  }
  Result<void> set_inner_text(Node element, std::string_view text) override {
    // Inner text is set through the element's serializer interface, which put_InnerText belongs
    // to.
    auto serializer = query<winrt::IXmlNodeSerializer>(elements_.at(element).get(), winrt::iid_xml_node_serializer,
                                                       "the toast element's serializer");
    if (!serializer) return std::unexpected(std::move(serializer.error()));
    HString content(text);
    auto c = content.get();
    if (!c) return std::unexpected(std::move(c.error()));
    return check_hresult((*serializer)->put_InnerText(*c), "Setting a toast text");
  }
  Result<void> append_child(std::optional<Node> parent, Node child) override {
    // With no parent, the document itself is the container, which is how the toast root is
    // attached.
    IUnknown* container = parent ? static_cast<IUnknown*>(elements_.at(*parent).get()) : document_.get();
    auto parent_node = query<winrt::IXmlNode>(container, winrt::iid_xml_node, "the parent node");
    if (!parent_node) return std::unexpected(std::move(parent_node.error()));
    auto child_node = query<winrt::IXmlNode>(elements_.at(child).get(), winrt::iid_xml_node, "the child node");
    if (!child_node) return std::unexpected(std::move(child_node.error()));
    // AppendChild requires an out-parameter. The returned node is not used and is released when
    // `appended` leaves scope.
    ComPtr<winrt::IXmlNode> appended;
    return check_hresult((*parent_node)->AppendChild(child_node->get(), appended.put()), "Appending a toast element");
  }

 private:
  ComPtr<winrt::IXmlDocument> document_;
  std::vector<ComPtr<winrt::IXmlElement>> elements_;
};

class WindowsToastServices final : public ToastServices {
 public:
  Result<void> register_display_name(std::string_view app_id, std::string_view display_name) override {
    // The key is per application id: app id "X.Y" gives
    // HKEY_CURRENT_USER\Software\Classes\AppUserModelId\X.Y. The key is created if it is missing.
    std::wstring key_path = L"Software\\Classes\\AppUserModelId\\" + to_wide(app_id);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(os_error(static_cast<uint32_t>(status)));
    std::wstring name = to_wide(display_name);
    status = RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                            static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    // The key is closed before the status is checked, so it is closed on both the success and the
    // failure path.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::unexpected(os_error(static_cast<uint32_t>(status)));
    return {};
  }

  Result<std::shared_ptr<ToastNotifierObject>> create_notifier(std::optional<std::string_view> app_id) override {
    // The manager statics are fetched again on every call. NotificationState calls this only until
    // one notifier succeeds.
    auto statics = activation_factory<winrt::IToastNotificationManagerStatics>(
        winrt::toast_notification_manager_class_name, winrt::iid_toast_notification_manager_statics);
    if (!statics) return std::unexpected(std::move(statics.error()));
    ComPtr<winrt::IToastNotifier> notifier;
    HRESULT hr = S_OK;
    // An id selects the notifier for that AppUserModelID. No id selects the process package's
    // notifier, as the package-identity branch of show_or_replace asks for.
    if (app_id) {
      HString id(*app_id);
      auto text = id.get();
      if (!text) return std::unexpected(std::move(text.error()));
      hr = (*statics)->CreateToastNotifierWithId(*text, notifier.put());
    } else {
      hr = (*statics)->CreateToastNotifier(notifier.put());
    }
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating the toast notifier"));
    return std::make_shared<WindowsToastNotifier>(std::move(notifier));
  }

  Result<std::shared_ptr<ToastObject>> create_toast(const SystemNotification& notification) override {
    // A fresh XmlDocument is activated for each toast, so no element is shared between toasts.
    HString class_name(to_utf8(winrt::xml_document_class_name));
    auto name = class_name.get();
    if (!name) return std::unexpected(std::move(name.error()));
    ComPtr<IInspectable> instance;
    if (HRESULT hr = RoActivateInstance(*name, instance.put()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Creating the toast document"));
    }
    auto document = query<winrt::IXmlDocument>(instance.get(), winrt::iid_xml_document, "the toast document");
    if (!document) return std::unexpected(std::move(document.error()));
    // The builder and its element handles live only until this function returns. The finished
    // document is passed to the toast factory below.
    XmlDocumentBuilder builder(*document);
    if (auto built = build_toast_document(notification, builder); !built) return std::unexpected(std::move(built.error()));

    auto factory = activation_factory<winrt::IToastNotificationFactory>(winrt::toast_notification_class_name,
                                                                        winrt::iid_toast_notification_factory);
    if (!factory) return std::unexpected(std::move(factory.error()));
    ComPtr<winrt::IToastNotification> toast;
    if (HRESULT hr = (*factory)->CreateToastNotification(document->get(), toast.put()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Creating the toast"));
    }
    return std::make_shared<WindowsToast>(std::move(toast));
  }

  Result<void> set_tag(ToastObject& toast, std::string_view tag) override {
    // The tag is set through the second toast-notification interface, which put_Tag belongs to.
    auto tagged = query<winrt::IToastNotification2>(static_cast<WindowsToast&>(toast).toast.get(),
                                                    winrt::iid_toast_notification2, "the toast's tag");
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    HString text(tag);
    auto t = text.get();
    if (!t) return std::unexpected(std::move(t.error()));
    return check_hresult((*tagged)->put_Tag(*t), "Setting the toast's tag");
  }

  Result<void> on_activated(ToastObject& toast, std::string id, ActivationSender sender) override {
    // Creating the handler and querying its delegate interface gives the typed pointer that
    // add_Activated takes. The local `handler` releases its reference when it goes out of scope.
    auto handler = create_toast_activated_handler(std::move(id), std::move(sender));
    auto delegate = query<winrt::IToastActivatedHandler>(handler.get(), winrt::iid_toast_activated_handler,
                                                          "the click handler");
    if (!delegate) return std::unexpected(std::move(delegate.error()));
    // The registration token is not kept, so the handler stays attached for the toast's whole life
    // and nothing here removes it.
    EventRegistrationToken token{};
    return check_hresult(static_cast<WindowsToast&>(toast).toast->add_Activated(delegate->get(), &token),
                         "Registering the toast's click handler");
  }
};

}  // namespace

// Each call makes a new, independent services object.
std::shared_ptr<ToastServices> windows_toast_services() { return std::make_shared<WindowsToastServices>(); }

}  // namespace vexa::windows
