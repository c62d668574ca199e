// The platform operations that hand work to the desktop services: shell open, reveal and restart,
// the file dialogs, the jump list, power requests and the application identity, notifications and
// credentials. Each is a thin step from the platform's state to the service's own module.
#include "vexa-pre-windows/app_identity.h"
#include "vexa-pre-windows/credentials.h"
#include "vexa-pre-windows/destination_list.h"
#include "vexa-pre-windows/dialog.h"
#include "vexa-pre-windows/notifications.h"
#include "vexa-pre-windows/platform_internal.h"
#include "vexa-pre-windows/shell.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- shell ----------------------------------------------------------------------------------------

namespace {

// A shell call on a pool thread; the caller never learns the outcome, a failure is logged.
template <class Call>
void spawn_shell_job(const BackgroundExecutor& background, Call call) {
  // The job is detached, so the lambda must own everything the call uses: `call` is moved in here,
  // and any strings or paths it captured travel with it rather than pointing back at the caller's
  // arguments.
  background
      .spawn([call = std::move(call)] {
        // Only the failure branch does anything: the error is logged under the platform target and
        // then dropped.
        if (auto done = call(); !done) log_failure(platform_target, done.error());
      })
      .detach();
}

}  // namespace

void WindowsPlatform::open_url(std::string_view url) {
  // An empty address is ignored before any pool thread is involved.
  if (url.empty()) return;
  // The view is copied into an owned string because the caller's buffer may be gone by the time
  // the pool thread runs.
  spawn_shell_job(background_, [url = std::string(url)] { return open_url_task(url); });
}

void WindowsPlatform::open_with_system(const std::filesystem::path& path) {
  // An empty path is ignored; a non-empty one is captured by copy for the same reason as the
  // address above.
  if (path.empty()) return;
  spawn_shell_job(background_, [path] { return open_with_system_task(path); });
}

void WindowsPlatform::reveal_path(const std::filesystem::path& path) {
  if (path.empty()) return;
  spawn_shell_job(background_, [path] { return reveal_path_task(path); });
}

void WindowsPlatform::restart(std::optional<std::filesystem::path> binary, std::vector<std::string> arguments) {
  // `app_path()` is only the fallback when `binary` is absent; `prepare_restart` logs a missing
  // PowerShell itself and returns nothing when no program or no PowerShell is found.
  auto job = prepare_restart(std::move(binary), std::move(arguments), app_path(), system_powershell());
  // With no job there is nothing to run and nothing to report here.
  if (!job) return;
  // On the UI thread: the quit message must reach the run loop's queue.
  foreground_.spawn([job = std::move(*job)] { restart_task(job); }).detach();
}

// ---- dialogs --------------------------------------------------------------------------------------

std::shared_ptr<NativeDialogOwner> WindowsPlatform::active_dialog_owner() const {
  // If the active window is not one the platform knows, the dialog gets a null owner.
  auto window = find_window_by_hwnd(GetActiveWindow());
  return window ? window->native_dialog_owner() : nullptr;
}

oneshot::Receiver<Result<std::optional<std::vector<std::filesystem::path>>>> WindowsPlatform::prompt_for_paths(
    PathPromptOptions options) {
  return request_open_dialog(active_dialog_owner(), foreground_, std::move(options));
}

oneshot::Receiver<Result<std::optional<std::filesystem::path>>> WindowsPlatform::prompt_for_new_path(
    const std::filesystem::path& directory, std::optional<std::string_view> suggested_name) {
  // The optional view is turned into an owned string so the request no longer refers to the
  // caller's buffer.
  SaveDialogRequest request{directory, suggested_name ? std::optional<std::string>(*suggested_name) : std::nullopt};
  return request_save_dialog(active_dialog_owner(), foreground_, std::move(request));
}

// ---- jump list ------------------------------------------------------------------------------------

void WindowsPlatform::set_dock_menu(std::vector<MenuItem> items) {
  // The new tasks are stored in the shared state first, so a later `update_jump_list` or
  // `set_dock_menu` starts from them.
  JumpListState& jump_list = state_->jump_list;
  jump_list.dock_menu_tasks = dock_menu_items_to_tasks(std::move(items));
  // The recent lists are captured as the shared pointer held right now, so the job keeps that
  // snapshot even if `update_jump_list` replaces it meanwhile; the result is thrown away and the
  // job detached.
  background_
      .spawn([recent = jump_list.recent_path_lists, tasks = jump_list_task_titles(jump_list.dock_menu_tasks)] {
        (void)update_jump_list_task(recent, tasks);
      })
      .detach();
}

Task<std::vector<PathList>> WindowsPlatform::update_jump_list(std::vector<MenuItem> items,
                                                             std::vector<PathList> entries) {
  JumpListState& jump_list = state_->jump_list;
  jump_list.dock_menu_tasks = dock_menu_items_to_tasks(std::move(items));
  // A shared pointer to a const vector lets each background job keep the list alive and read it
  // without copying the entries.
  jump_list.recent_path_lists = std::make_shared<const std::vector<PathList>>(std::move(entries));
  // Unlike `set_dock_menu`, the task is returned, so the caller receives what
  // `update_jump_list_task` produces.
  return background_.spawn([recent = jump_list.recent_path_lists, tasks = jump_list_task_titles(jump_list.dock_menu_tasks)] {
    return update_jump_list_task(recent, tasks);
  });
}

// ---- identity and power ---------------------------------------------------------------------------

Result<std::unique_ptr<PowerRequestGuard>> WindowsPlatform::create_power_request(std::string_view reason) {
  // The namespace qualification selects the free function; an unqualified name here would find
  // this member function again.
  return windows::create_power_request(reason);
}

void WindowsPlatform::set_app_identity(std::string_view app_id, std::string_view display_name) {
  // Qualified for the same reason; the platform's two identity fields are passed to the free
  // function together with the new values.
  windows::set_app_identity(app_identity_, package_identity_, app_id, display_name);
}

// ---- notifications --------------------------------------------------------------------------------

void WindowsPlatform::show_notification(SystemNotification notification) {
  // The notification is shown with the identity fields as they are at this call.
  notifications_->show(app_identity_, package_identity_, std::move(notification));
}

void WindowsPlatform::dismiss_notification(std::string_view id) { notifications_->dismiss(id); }

void WindowsPlatform::on_notification_activated(
    std::function<void(std::string, std::optional<std::string>)> callback) {
  notifications_->on_activated(foreground_, std::move(callback));
}

// ---- credentials ----------------------------------------------------------------------------------

Task<Result<void>> WindowsPlatform::write_credentials(std::string url, std::string username,
                                                      std::vector<uint8_t> secret) {
  // The secret is wrapped in `SecretBytes` at once, so that type holds it on the early return as
  // well as in the job.
  SecretBytes owned(std::move(secret));
  // The size check runs on the calling thread, and a failure comes back as an already finished
  // task without starting any job.
  if (auto checked = check_credential_secret_size(url, owned.bytes().size()); !checked) {
    return Task<Result<void>>::ready(std::move(checked));
  }
  // `mutable` is needed so `owned` can be moved out of the capture into `write_credentials_task`.
  return background_.spawn([url = std::move(url), username = std::move(username), owned = std::move(owned)]() mutable {
    return write_credentials_task(url, username, std::move(owned));
  });
}

Task<Result<std::optional<Credentials>>> WindowsPlatform::read_credentials(std::string url) {
  // The address is moved into the job, which runs on the pool.
  return background_.spawn([url = std::move(url)] { return read_credentials_task(url); });
}

Task<Result<void>> WindowsPlatform::delete_credentials(std::string url) {
  return background_.spawn([url = std::move(url)] { return delete_credentials_task(url); });
}

}  // namespace vexa::windows
