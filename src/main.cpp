// The program: the framework's application on the Windows platform, the till's icons, and one
// till window whose content is PosApp inside the widget kit's root view.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/icon_assets.h"
#include "app/pos_app.h"
#include "app/till_window.h"
#include "vexa-pre-windows/platform.h"
#include "vexa-kit/kit.h"
#include "vexa/app.h"
#include "vexa/log.h"
#include "vexa/window.h"

namespace {

// Nothing can run without the platform or the window: say why and stop.
[[noreturn]] void stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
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
  if (!opened) stop("failed to open the till window");
}

}  // namespace

int main() {
  auto platform = vexa::windows::WindowsPlatform::create(false);
  if (!platform) stop("failed to initialize Windows platform");
  vexa::App app(std::shared_ptr<vexa::Platform>(std::move(*platform)));
  app.set_asset_source(std::make_shared<sorvane::IconAssets>());
  app.run(open_till_window);
  return 0;
}
