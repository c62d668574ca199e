// The program: the framework's application on the Windows platform, the till's icons, and one
// till window whose content is PosApp inside the widget kit's root view.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/icon_assets.h"
#include "app/pos_app.h"
#include "app/till_window.h"
#include "http/agent.h"
#include "vexa-kit/kit.h"
#include "vexa-pre-windows/windows_platform.h"
#include "vexa/app.h"
#include "vexa/log.h"
#include "vexa/window.h"
#include "win32/text.h"

namespace {

// Nothing can run without the platform or the window: say why and stop. A windowed program has no
// visible standard error, so the reason goes to a message box as well as the log.
[[noreturn]] void stop(std::string_view message, const vexa::Error& cause) {
  vexa::log::error("sorvane", "{}: {}", message, cause.to_string());
  vexa::log::flush();
  std::wstring text = win32::to_wide(message) + L"\n\n" + win32::to_wide(cause.to_string());
  MessageBoxW(nullptr, text.c_str(), win32::to_wide(sorvane::till_window_title).c_str(), MB_OK | MB_ICONERROR);
  std::exit(EXIT_FAILURE);
}

void open_till_window(vexa::App& app) {
  vexa::kit::init(app);
  vexa::WindowOptions options = sorvane::till_window_options(app);
  auto opened = vexa::kit::open_window_in_root(app, std::move(options), [](vexa::Window& window, vexa::App& app) {
    auto pos = app.new_entity<sorvane::PosApp>(
        [&](vexa::Context<sorvane::PosApp>& cx) { return sorvane::PosApp::create(window, cx); });
    return vexa::AnyView::from(pos);
  });
  if (!opened) stop("failed to open the till window", opened.error());
}

}  // namespace

int main() {
  auto platform = vexa::windows::create_platform();
  if (!platform) stop("failed to initialize Windows platform", platform.error());
  vexa::App app(std::shared_ptr<vexa::Platform>(std::move(*platform)));
  app.set_asset_source(std::make_shared<sorvane::IconAssets>());
  // Quitting ends the till's server calls and photo downloads in flight at once: their answers have
  // nowhere to go, and the platform waits for its background work before the program ends.
  vexa::Subscription end_calls = app.on_app_quit([](vexa::App&) -> vexa::Task<void> {
    http::cancel_all_calls();
    co_return;
  });
  app.run(open_till_window);
  return 0;
}
