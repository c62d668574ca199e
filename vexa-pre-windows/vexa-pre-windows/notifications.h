// Desktop toast notifications: shown (or replaced by id) through the Windows Runtime toast API with
// a document built in memory, dismissed by id, and a click on a toast or one of its buttons
// reported on the UI thread. Windows shows toasts only for a process with an application identity:
// its package's, or the explicit id set through the platform.
//
// What the notification state needs of Windows sits behind `ToastServices`, so the steps (the
// document, replacing by id, tags, the cached notifier) are the same for the real toast API and
// for a recording stand-in in tests.
#pragma once

#include <unknwn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vexa-pre-windows/app_identity.h"
#include "vexa/async.h"
#include "vexa/executor.h"
#include "vexa/platform.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

inline constexpr std::string_view system_notifications_target = "vexa_windows::system_notifications";

// A click reported by Windows: the notification's id and the button's id (none for the body).
struct NotificationActivation {
  std::string id;
  std::optional<std::string> arguments;
};

using ActivationSender = mpsc::Sender<NotificationActivation>;
using ActivationCallback = std::function<void(std::string, std::optional<std::string>)>;

// The toast's tag for a notification id: 16 lower-case hexadecimal digits of SipHash-1-3 (keys 0)
// over the id's UTF-8 bytes and one byte 0xFF.
std::string notification_tag(std::string_view id);

// The click handler a toast gets: a click sends (id, the button's arguments) through `sender`.
win32::ComPtr<IUnknown> create_toast_activated_handler(std::string id, std::optional<ActivationSender> sender);

// ---- the toast document ---------------------------------------------------------------------------

// Builds an XML document one call at a time; node handles are the builder's own numbers.
class ToastDocumentBuilder {
 public:
  using Node = size_t;
  virtual ~ToastDocumentBuilder() = default;
  virtual Result<Node> create_element(std::string_view name) = 0;
  virtual Result<void> set_attribute(Node element, std::string_view name, std::string_view value) = 0;
  virtual Result<void> set_inner_text(Node element, std::string_view text) = 0;
  // Appends `child` to `parent`, or to the document itself when there is no parent.
  virtual Result<void> append_child(std::optional<Node> parent, Node child) = 0;
};

// toast > visual > binding(template=ToastGeneric) > text(title), text(body); then, only with
// actions, actions > action(content, arguments) per action; then a silent audio element.
Result<void> build_toast_document(const SystemNotification& notification, ToastDocumentBuilder& builder);

// ---- what the state needs of Windows --------------------------------------------------------------

// A toast made but not necessarily shown.
class ToastObject {
 public:
  virtual ~ToastObject() = default;
};

class ToastNotifierObject {
 public:
  virtual ~ToastNotifierObject() = default;
  virtual Result<void> show(ToastObject& toast) = 0;
  virtual Result<void> hide(ToastObject& toast) = 0;
};

class ToastServices {
 public:
  virtual ~ToastServices() = default;
  // Writes the display name under the current user's application-id key.
  virtual Result<void> register_display_name(std::string_view app_id, std::string_view display_name) = 0;
  // With no id: the notifier of the process's package.
  virtual Result<std::shared_ptr<ToastNotifierObject>> create_notifier(std::optional<std::string_view> app_id) = 0;
  // Builds the document (through `build_toast_document`) and the toast from it.
  virtual Result<std::shared_ptr<ToastObject>> create_toast(const SystemNotification& notification) = 0;
  virtual Result<void> set_tag(ToastObject& toast, std::string_view tag) = 0;
  // A click on the toast sends (id, arguments) through `sender`, from any thread.
  virtual Result<void> on_activated(ToastObject& toast, std::string id, ActivationSender sender) = 0;
};

// The Windows Runtime toast API and the registry.
std::shared_ptr<ToastServices> windows_toast_services();

// ---- the platform's notification state ------------------------------------------------------------

// One per platform object; UI thread only.
class NotificationState {
 public:
  explicit NotificationState(std::shared_ptr<ToastServices> services = windows_toast_services());
  ~NotificationState();

  // Shows `notification`, replacing the one shown under its id; failures are logged.
  void show(const std::optional<AppIdentity>& identity, bool has_package_identity, SystemNotification notification);
  // Hides and forgets the toast shown under `id`; an unknown id does nothing.
  void dismiss(std::string_view id);
  // Installs the callback; the first call starts the listener that delivers clicks on the UI
  // thread, clicks that came earlier included.
  void on_activated(const ForegroundExecutor& executor, ActivationCallback callback);

  // The sending end every toast's click handler gets a copy of.
  const ActivationSender& activation_sender() const { return activation_sender_; }
  size_t shown_count() const { return shown_.size(); }

 private:
  struct CallbackCell {
    std::optional<ActivationCallback> callback;
  };

  Result<void> show_or_replace(const std::optional<AppIdentity>& identity, bool has_package_identity,
                               const SystemNotification& notification);
  // Delivers each click on the UI thread to the callback in `cell`.
  struct Listener {
    std::shared_ptr<CallbackCell> cell;
    mpsc::Receiver<NotificationActivation> receiver;
    Task<void> run();
  };

  std::shared_ptr<ToastServices> services_;
  std::optional<mpsc::Receiver<NotificationActivation>> activation_receiver_;
  std::optional<Task<void>> listener_task_;
  std::unordered_map<std::string, std::shared_ptr<ToastObject>> shown_;
  std::shared_ptr<CallbackCell> activation_callback_ = std::make_shared<CallbackCell>();
  std::shared_ptr<ToastNotifierObject> notifier_;
  ActivationSender activation_sender_;
};

// The platform's notification state, made when the platform object is.
std::unique_ptr<NotificationState> create_notification_state(
    std::shared_ptr<ToastServices> services = windows_toast_services());

}  // namespace vexa::windows
