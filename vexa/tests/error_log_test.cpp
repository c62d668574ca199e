// The error chain's text and the log facade's routing.
#include <gtest/gtest.h>

#include <vector>

#include "vexa/error.h"
#include "vexa/log.h"

namespace vexa {
namespace {

// Each context wraps the previous ones, so the last added prints first, and cause is the innermost
// message. with_context prepends to a failed Result and passes a successful value through.
TEST(Errors, ContextsPrintOutermostFirst) {
  Error e = Error("device removed").context("Creating swap chain").context("Creating DirectX renderer");
  EXPECT_EQ(e.to_string(), "Creating DirectX renderer: Creating swap chain: device removed");
  EXPECT_EQ(e.cause(), "device removed");
  EXPECT_EQ(e.contexts().size(), 2u);
  Result<int> failed = std::unexpected(Error("disk full"));
  EXPECT_EQ(with_context(failed, "Saving settings").error().to_string(), "Saving settings: disk full");
  Result<int> fine = 3;
  EXPECT_EQ(*with_context(fine, "Saving settings"), 3);
}

TEST(Errors, OsCodesPrintWithTheirMessage) {
  // An OS error prints its message, then its code as eight uppercase hex digits in parentheses. An
  // empty message prints the code alone. fmt formats an Error with the same text.
  EXPECT_EQ(Error::os(0x80070005u, "Access is denied.").to_string(), "Access is denied. (0x80070005)");
  EXPECT_EQ(Error::os(0x887A0005u, "").context("Presenting").to_string(), "Presenting: 0x887A0005");
  EXPECT_EQ(fmt::format("{}", Error::os(5, "x").context("Opening")), "Opening: x (0x00000005)");
  // The system's own text: no trailing white space or line break.
  std::string msg = system_message(2);
  EXPECT_FALSE(msg.empty());
  EXPECT_NE(msg.back(), '\n');
  EXPECT_NE(msg.back(), ' ');
}

TEST(Log, RecordsCarryTargetLevelAndCallSite) {
  std::vector<std::string> lines;
  // set_sink returns the previous sink, so it can be restored at the end along with the level,
  // leaving other tests unaffected.
  auto old = log::set_sink([&](const log::Record& r) {
    lines.push_back(fmt::format("{} {} {} {}", log::level_name(r.level), r.target, r.message, r.location.line() > 0));
  });
  auto old_level = log::max_level();
  log::set_max_level(log::Level::info);
  log::error("vexa_windows::window", "Set title failed: {}", Error::os(5, "Access is denied."));
  // Debug is below the info threshold, so it never reaches the sink. Trace is recorded only after
  // the maximum is raised. A line number above 0 shows that each record carries its call site.
  log::debug("vexa_windows::window", "not shown at info: {}", 1);
  log::set_max_level(log::Level::trace);
  log::trace("vexa_windows::vsync", "took less time than expected");
  log::set_max_level(old_level);
  log::set_sink(std::move(old));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR vexa_windows::window Set title failed: Access is denied. (0x00000005) true",
                       "TRACE vexa_windows::vsync took less time than expected true",
                   }));
}

}  // namespace
}  // namespace vexa
