// The request runner's plain parts: the start rule's checks and the failure rule.
#include "app/request_runner.h"

#include <fmt/format.h>

namespace sorvane {

std::optional<ApiSession> session_for_request(const PosApp& app) {
  // Signed out gives none; otherwise the job receives its own clone rather than a reference into
  // PosApp.
  if (!app.session) return std::nullopt;
  return app.session->clone();
}

bool begin_busy_request(PosApp& app, vexa::Context<PosApp>& cx) {
  // While a request runs, a second one is refused with no change to the notice and no redraw.
  if (app.busy) return false;
  app.busy = true;
  app.toast.reset();
  cx.notify();
  return true;
}

ApiError failure_from_exception(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return ApiError::failed(fmt::format("The till could not finish the request: {}", e.what()));
  } catch (...) {
    // A throw that is not a std::exception has no text to show, so the notice gets the general
    // sentence alone.
    return ApiError::failed("The till could not finish the request.");
  }
}

void show_request_failure(PosApp& app, const ApiError& error) {
  if (error.session_has_ended()) {
    app.end_session(Toast::error(std::string(session_ended_text)));
  } else {
    app.toast = Toast::error(error.text());
  }
}

}  // namespace sorvane
