// The request runner: every server call of the till runs as a job on the background executor and
// hands its answer back to `PosApp` on the UI thread. The start rule (session, busy, notice) and
// the standard result rule (busy down, session ended, error notice) live here too.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "api/api_error.h"
#include "app/pos_app.h"
#include "vexa/app.h"

namespace sorvane {

// Server calls run at the middle of the framework's three background priorities.
inline constexpr vexa::Priority request_priority = vexa::Priority::medium;

// Start rule, steps 1 and 2: a clone of the session, or none when signed out (then the action
// does nothing at all).
std::optional<ApiSession> session_for_request(const PosApp& app);

// Start rule, steps 4 and 5: false while another request runs (nothing changes then); otherwise
// sets busy, clears the notice and asks for a redraw.
bool begin_busy_request(PosApp& app, vexa::Context<PosApp>& cx);

// Whatever a job threw, as the failure a notice can show.
ApiError failure_from_exception(std::exception_ptr thrown);

// Runs a job so that nothing it throws escapes: a throw becomes ApiError::Failed.
template <class Job>
auto run_guarded(Job& job) -> std::invoke_result_t<Job&> {
  using R = std::invoke_result_t<Job&>;
  try {
    return job();
  } catch (...) {
    return R(std::unexpect, failure_from_exception(std::current_exception()));
  }
}

// Start rule, step 6, for a request that set busy. `job` owns everything it needs (a session clone,
// the request data) and answers std::expected<T, ApiError>; `handler(PosApp&, std::expected<T,
// ApiError>, Context&)` runs on the UI thread. The result is dropped when the till window is gone.
// When the session the request started in has ended meanwhile (a sign-out), its arrival only takes
// busy down: it must not sign the till back in nor bring back the ended session's data.
template <class Job, class Handler>
void run_request(PosApp& app, vexa::Context<PosApp>& cx, Job job, Handler handler) {
  using Result = std::invoke_result_t<Job&>;
  // The job is handed to the pool here, outside the coroutine's co_await expression: g++ 12 may
  // destroy the temporaries of a co_await expression twice.
  vexa::Task<Result> work = cx->background_executor().spawn_with_priority(
      request_priority, [job = std::move(job)]() mutable { return run_guarded(job); });
  cx.spawn([work = std::move(work), handler = std::move(handler), life = app.session_life](
               vexa::WeakEntity<PosApp> weak, vexa::AsyncApp acx) mutable -> vexa::Task<void> {
      Result result = co_await std::move(work);
      (void)weak.update(acx, [&](PosApp& self, vexa::Context<PosApp>& ucx) {
        if (self.session_life != life) {
          self.busy = false;
          ucx.notify();
          return;
        }
        handler(self, std::move(result), ucx);
      });
    }).detach();
}

// Result rule for a failure: SessionEnded ends the session with its notice, any other failure
// becomes an error notice with the failure's text.
void show_request_failure(PosApp& app, const ApiError& error);

// The standard result rule: busy down first, the failure shown or `on_success(value)` run, then a
// redraw.
template <class T, class OnSuccess>
void apply_standard_result(PosApp& app, std::expected<T, ApiError> result, vexa::Context<PosApp>& cx,
                           OnSuccess&& on_success) {
  app.busy = false;
  if (!result) {
    show_request_failure(app, result.error());
  } else if constexpr (std::is_void_v<T>) {
    on_success();
  } else {
    on_success(std::move(*result));
  }
  cx.notify();
}

}  // namespace sorvane
