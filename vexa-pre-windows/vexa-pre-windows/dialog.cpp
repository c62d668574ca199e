// The native-dialog protocol: the request step, the task on the UI thread that waits for the
// owner's turn and for the dialog thread, the dialog thread itself, and the cancellation timer
// that closes a dialog nobody waits for any more.
//
// Sections: the cancellation timer · the dialog thread · the task on the UI thread · requests.
#include "vexa-pre-windows/dialog.h"

#include <objbase.h>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

bool is_set(const Flag& flag) { return flag && flag->load(); }

// ---- the cancellation timer ---------------------------------------------------------------------------

// The cancel flags of the dialog shown on this thread; none on every other thread. The slot lives
// on the dialog thread's stack: a thread-local with a destructor is not safe on threads made by
// CreateThread with MinGW's thread-local storage, a plain pointer is.
struct CancellationSlot {
  Flag cancel_requested;
  Flag owner_closed;
};
thread_local const CancellationSlot* cancellation_slot = nullptr;

BOOL CALLBACK post_close_to_dialog(HWND hwnd, LPARAM) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  if (std::wstring_view(name) == standard_dialog_class && !PostMessageW(hwnd, WM_CLOSE, 0, 0)) {
    log_failure(platform_target, last_error("Posting WM_CLOSE to a native dialog"));
  }
  return TRUE;
}

// Runs inside the dialog's modal loop; repeats the close until the dialog has gone.
void CALLBACK close_dialog_windows(HWND, UINT, UINT_PTR, DWORD) {
  if (!dialog_cancellation_requested()) return;
  if (!EnumThreadWindows(GetCurrentThreadId(), post_close_to_dialog, 0)) {
    log_failure(platform_target, last_error("Enumerating the native dialog's windows"));
  }
}

// `slot` stays on the calling thread's stack until the timer is stopped.
Result<UINT_PTR> start_dialog_cancel_timer(const CancellationSlot& slot) {
  UINT_PTR timer = SetTimer(nullptr, 0, dialog_cancel_poll_ms, close_dialog_windows);
  if (timer == 0) return std::unexpected(last_error("starting native dialog cancellation timer"));
  cancellation_slot = &slot;
  return timer;
}

void stop_dialog_cancel_timer(UINT_PTR timer) {
  cancellation_slot = nullptr;
  if (!KillTimer(nullptr, timer)) log_failure(platform_target, last_error("Stopping native dialog cancellation timer"));
}

// ---- the dialog thread --------------------------------------------------------------------------------

template <class Request, class Value>
using DialogStep = DialogOutcome<Value> (*)(const Request&, HWND);

// What a dialog thread gets: the owner window, the request and the flags; it sends its outcome.
template <class Request, class Value>
struct DialogThread {
  HWND owner = nullptr;
  Request request;
  Flag cancel_requested;
  Flag owner_closed;
  oneshot::Sender<DialogOutcome<Value>> sender;
};

// Thread names came with Windows 10 1607; without them the thread is only unnamed.
void name_this_thread(const wchar_t* name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), name);
}

template <class Request, class Value>
DialogOutcome<Value> run_dialog(DialogThread<Request, Value>& job, DialogStep<Request, Value> step) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Initializing COM for a native dialog"));
  DialogOutcome<Value> outcome = std::unexpected(Error("dialog cancelled"));
  auto cancelled = [&] { return is_set(job.cancel_requested) || is_set(job.owner_closed); };
  const CancellationSlot slot{job.cancel_requested, job.owner_closed};
  auto timer = start_dialog_cancel_timer(slot);
  if (!timer) {
    outcome = std::unexpected(std::move(timer.error()));
  } else {
    if (!cancelled()) outcome = step(job.request, job.owner);
    // A dialog closed for its owner or its caller reports that, whatever it answered itself.
    if (cancelled()) outcome = std::unexpected(Error("dialog cancelled"));
    stop_dialog_cancel_timer(*timer);
  }
  CoUninitialize();
  return outcome;
}

// The protocol every dialog thread follows around its dialog step; the thread owns `context`.
template <class Request, class Value>
DWORD run_dialog_thread(void* context, DialogStep<Request, Value> step) {
  std::unique_ptr<DialogThread<Request, Value>> job(static_cast<DialogThread<Request, Value>*>(context));
  name_this_thread(L"windows-native-dialog");
  DialogOutcome<Value> outcome = run_dialog(*job, step);
  job->sender.send(std::move(outcome));
  return 0;
}

DWORD WINAPI run_file_open_dialog_thread(void* context) {
  return run_dialog_thread<PathPromptOptions, std::vector<std::filesystem::path>>(context, open_file_dialog);
}

DWORD WINAPI run_file_save_dialog_thread(void* context) {
  return run_dialog_thread<SaveDialogRequest, std::filesystem::path>(context, save_file_dialog);
}

DWORD WINAPI run_prompt_thread(void* context) { return run_dialog_thread<PromptRequest, size_t>(context, prompt_dialog); }

template <class Request, class Value>
Result<UniqueHandle> start_dialog_thread(std::unique_ptr<DialogThread<Request, Value>> job,
                                         LPTHREAD_START_ROUTINE thread_procedure) {
  HANDLE thread = CreateThread(nullptr, 0, thread_procedure, job.get(), 0, nullptr);
  if (!thread) return std::unexpected(last_error("Starting a native dialog thread"));
  job.release();  // the thread owns it now
  return UniqueHandle(thread);
}

// ---- the task on the UI thread ------------------------------------------------------------------------

// One request's task on the UI thread. Its coroutine is a member, spawned from a lambda that owns
// the record; the executor keeps the lambda alive while the coroutine runs.
template <class Request, class Value>
struct NativeDialogFuture {
  std::shared_ptr<NativeDialogOwner> owner;
  Request request;
  oneshot::Sender<DialogOutcome<Value>> caller;
  Flag cancel_requested;
  Flag owner_closed;
  LPTHREAD_START_ROUTINE thread_procedure;

  Task<void> run() {
    std::optional<AsyncMutex::Guard> turn;
    if (owner) {
      auto lock = owner->dialog_lock().lock();
      auto lock_or_departure = first_of(lock, caller);
      int first = co_await lock_or_departure;
      // The caller left while waiting: leave the line without sending anything.
      if (first == 1) co_return;
      turn = lock.take();
    }
    if (caller.is_canceled() || is_set(cancel_requested) || is_set(owner_closed)) co_return;

    auto thread_channel = oneshot::channel<DialogOutcome<Value>>();
    oneshot::Receiver<DialogOutcome<Value>> thread_receiver = std::move(thread_channel.second);
    auto job = std::make_unique<DialogThread<Request, Value>>();
    job->owner = owner ? owner->hwnd() : nullptr;
    job->request = std::move(request);
    job->cancel_requested = cancel_requested;
    job->owner_closed = owner_closed;
    job->sender = std::move(thread_channel.first);
    auto thread = start_dialog_thread(std::move(job), thread_procedure);
    if (!thread) {
      turn.reset();
      caller.send(std::unexpected(std::move(thread.error())));
      co_return;
    }
    auto outcome_or_departure = first_of(thread_receiver, caller);
    int arrived = co_await outcome_or_departure;
    // The caller left: the cancellation timer closes the dialog, whose outcome is then dropped.
    if (arrived == 1) cancel_requested->store(true);
    auto finished = when_ready(thread_receiver);
    co_await finished;
    std::optional<DialogOutcome<Value>> outcome = thread_receiver.try_recv();
    turn.reset();
    if (!outcome) outcome = std::unexpected(Error("oneshot canceled"));
    caller.send(std::move(*outcome));
  }
};

// ---- requests -----------------------------------------------------------------------------------------

template <class Request, class Value>
oneshot::Receiver<DialogOutcome<Value>> fail_if_owner_closed(std::shared_ptr<NativeDialogOwner> owner,
                                                             const ForegroundExecutor& executor, Request request,
                                                             LPTHREAD_START_ROUTINE thread_procedure) {
  auto [sender, receiver] = oneshot::channel<DialogOutcome<Value>>();
  Flag owner_closed = owner ? owner->closed() : nullptr;
  auto cancel_requested = std::make_shared<std::atomic<bool>>(false);
  if (is_set(owner_closed)) {
    sender.send(std::unexpected(Error("dialog owner has closed")));
    return std::move(receiver);
  }
  NativeDialogFuture<Request, Value> future{std::move(owner), std::move(request), std::move(sender),
                                            std::move(cancel_requested), std::move(owner_closed), thread_procedure};
  executor.spawn([future = std::move(future)]() mutable { return future.run(); }).detach();
  return std::move(receiver);
}

// Forwards a prompt's outcome to the framework.
Task<void> window_prompt_task(oneshot::Receiver<PromptOutcome> prompt, oneshot::Sender<size_t> framework) {
  auto outcome_or_departure = first_of(prompt, framework);
  int arrived = co_await outcome_or_departure;
  // The framework stopped waiting: dropping `prompt` makes the dialog's task cancel it.
  if (arrived == 1) co_return;
  std::optional<PromptOutcome> outcome = prompt.try_recv();
  if (!outcome) {
    log::error(platform_target, "native dialog thread stopped");
  } else if (!*outcome) {
    log_failure(platform_target, outcome->error());
  } else if (**outcome) {
    framework.send(***outcome);
  }
}

}  // namespace

bool dialog_cancellation_requested() {
  const CancellationSlot* slot = cancellation_slot;
  return slot && slot->cancel_requested && (slot->cancel_requested->load() || is_set(slot->owner_closed));
}

oneshot::Receiver<OpenOutcome> request_open_dialog(std::shared_ptr<NativeDialogOwner> owner,
                                                   const ForegroundExecutor& executor, PathPromptOptions options) {
  return fail_if_owner_closed<PathPromptOptions, std::vector<std::filesystem::path>>(
      std::move(owner), executor, std::move(options), run_file_open_dialog_thread);
}

oneshot::Receiver<SaveOutcome> request_save_dialog(std::shared_ptr<NativeDialogOwner> owner,
                                                   const ForegroundExecutor& executor, SaveDialogRequest request) {
  return fail_if_owner_closed<SaveDialogRequest, std::filesystem::path>(std::move(owner), executor,
                                                                        std::move(request), run_file_save_dialog_thread);
}

oneshot::Receiver<PromptOutcome> request_prompt_dialog(std::shared_ptr<NativeDialogOwner> owner,
                                                       const ForegroundExecutor& executor, PromptRequest request) {
  return fail_if_owner_closed<PromptRequest, size_t>(std::move(owner), executor, std::move(request), run_prompt_thread);
}

oneshot::Receiver<size_t> window_prompt(std::shared_ptr<NativeDialogOwner> owner, const ForegroundExecutor& executor,
                                        PromptRequest request) {
  auto [sender, receiver] = oneshot::channel<size_t>();
  auto prompt = request_prompt_dialog(std::move(owner), executor, std::move(request));
  executor
      .spawn([prompt = std::move(prompt), sender = std::move(sender)]() mutable {
        return window_prompt_task(std::move(prompt), std::move(sender));
      })
      .detach();
  return std::move(receiver);
}

}  // namespace vexa::windows
