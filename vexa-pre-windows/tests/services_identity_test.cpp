// Application identity and power requests. Wine has no power requests (PowerCreateRequest fails
// with error 120), so the real call is tested for its failure and the set/clear/close order
// through a recording stand-in for the four kernel calls.
#include <gtest/gtest.h>

#include <shobjidl.h>

#include "platform_test_support.h"
#include "vexa-pre-windows/app_identity.h"

namespace vexa::windows {
namespace {

using testing::LogCapture;

// A packaged call leaves the slot empty, and of two unpackaged calls only the second stays. The
// process-wide AppUserModelID is compared only when the query succeeds and returns a non-null
// string, so the test also passes where that query is not answered.
TEST(AppIdentity, StoredUnlessPackagedAndReplacedByTheNextCall) {
  std::optional<AppIdentity> slot;
  set_app_identity(slot, true, "Sorvane.Pos.Packaged", "Packaged");
  EXPECT_FALSE(slot.has_value());

  set_app_identity(slot, false, "Sorvane.Pos.First", "First");
  set_app_identity(slot, false, "Sorvane.Pos.Second", "Second till");
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(*slot, (AppIdentity{"Sorvane.Pos.Second", "Second till"}));

  PWSTR id = nullptr;
  if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&id)) && id) {
    EXPECT_EQ(std::wstring(id), L"Sorvane.Pos.Second");
    // The string returned by GetCurrentProcessExplicitAppUserModelID belongs to the caller and is
    // freed with CoTaskMemFree.
    CoTaskMemFree(id);
  }
}

// Records the calls in order; each can be told to fail with a system error.
class RecordingPowerCalls final : public PowerRequestCalls {
 public:
  // These members are mutable because the overrides are const but must record what they see; calls
  // keeps the names in the order the code under test makes them.
  mutable std::vector<std::string> calls;
  mutable std::wstring reason_at_close;
  // The pointer create was handed is kept as it is, not its text, so close can show whether the
  // reason string is still alive when the request is closed.
  mutable const wchar_t* reason = nullptr;
  // A nonzero code makes the matching call fail and become the thread's last error; zero lets the
  // call succeed.
  DWORD fail_create = 0, fail_set = 0, fail_clear = 0, fail_close = 0;

  // Checks that the context uses the simple-string form, keeps its reason pointer, and answers
  // either a null handle with the last error set or the one handle value that answer expects on
  // each later call.
  HANDLE create(REASON_CONTEXT& context) const override {
    calls.push_back("create");
    EXPECT_EQ(context.Version, static_cast<ULONG>(POWER_REQUEST_CONTEXT_VERSION));
    EXPECT_EQ(context.Flags, static_cast<DWORD>(POWER_REQUEST_CONTEXT_SIMPLE_STRING));
    reason = context.Reason.SimpleReasonString;
    return fail_create ? failed(fail_create, nullptr) : reinterpret_cast<HANDLE>(0x1234);
  }
  BOOL set(HANDLE request) const override { return answer("set", request, fail_set); }
  BOOL clear(HANDLE request) const override { return answer("clear", request, fail_clear); }
  BOOL close(HANDLE request) const override {
    // The reason text must still be there until the request is closed.
    reason_at_close = reason ? reason : L"<none>";
    return answer("close", request, fail_close);
  }

 private:
  // Sets the last error before returning the failure value, so the code under test can read an OS
  // code just as it would after a kernel call.
  template <class T>
  static T failed(DWORD code, T value) {
    SetLastError(code);
    return value;
  }
  // Checks that set, clear and close get the handle create returned, records the call, then
  // answers FALSE with the error set or TRUE.
  BOOL answer(const char* name, HANDLE request, DWORD fail) const {
    EXPECT_EQ(request, reinterpret_cast<HANDLE>(0x1234)) << name;
    calls.push_back(name);
    return fail ? failed<BOOL>(fail, FALSE) : TRUE;
  }
};

// Where power requests work the test is skipped; otherwise the error holds exactly the create
// context and carries an OS code.
TEST(PowerRequest, WineHasNoneAndSaysSo) {
  auto request = create_power_request("printing the shift report");
  if (request) GTEST_SKIP() << "this system makes power requests";
  EXPECT_EQ(request.error().contexts(), std::vector<std::string>{"Failed to create a Windows power request"});
  EXPECT_TRUE(request.error().os_code().has_value());
}

// Example: in "set fails: closed at once", create succeeds, set answers ERROR_ACCESS_DENIED, and
// the request is closed before create_power_request returns its error, so clear never runs.
TEST(PowerRequest, CallsRunInOrderAndFailuresAreReportedOrLogged) {
  struct Case {
    const char* name;
    DWORD fail_create, fail_set, fail_clear, fail_close;
    std::vector<std::string> calls;
    const char* error;          // returned by create_power_request, if any
    // Messages expected in the log; when empty, no log line may mention "power request" at all.
    std::vector<const char*> logged;
  };
  const Case cases[] = {
      {"held then released", 0, 0, 0, 0, {"create", "set", "clear", "close"}, nullptr, {}},
      {"create fails", ERROR_CALL_NOT_IMPLEMENTED, 0, 0, 0, {"create"}, "Failed to create a Windows power request", {}},
      {"set fails: closed at once", 0, ERROR_ACCESS_DENIED, 0, 0, {"create", "set", "close"},
       "Failed to set the Windows power request", {}},
      {"set and close fail", 0, ERROR_ACCESS_DENIED, 0, ERROR_INVALID_HANDLE, {"create", "set", "close"},
       "Failed to set the Windows power request", {"Failed to close the Windows power request"}},
      {"clear fails: still closed", 0, 0, ERROR_INVALID_HANDLE, 0, {"create", "set", "clear", "close"}, nullptr,
       {"Failed to clear the Windows power request"}},
      {"clear and close fail", 0, 0, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, {"create", "set", "clear", "close"},
       nullptr, {"Failed to clear the Windows power request", "Failed to close the Windows power request"}},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so one case's log lines cannot satisfy the next.
    LogCapture log;
    auto calls = std::make_shared<RecordingPowerCalls>();
    calls->fail_create = c.fail_create;
    calls->fail_set = c.fail_set;
    calls->fail_clear = c.fail_clear;
    calls->fail_close = c.fail_close;
    {
      auto request = create_power_request("playing the order chime", calls);
      if (c.error) {
        ASSERT_FALSE(request) << c.name;
        EXPECT_EQ(request.error().contexts(), std::vector<std::string>{c.error}) << c.name;
        EXPECT_TRUE(request.error().os_code().has_value()) << c.name;
      } else {
        ASSERT_TRUE(request) << c.name;
        // While the request is held only create and set have run.
        EXPECT_EQ(calls->calls, (std::vector<std::string>{"create", "set"})) << c.name << ": held until dropped";
      }
    }
    EXPECT_EQ(calls->calls, c.calls) << c.name;
    // The reason is compared only when close was reached; in "create fails" the last call is
    // create.
    if (calls->calls.back() == "close") {
      EXPECT_EQ(calls->reason_at_close, L"playing the order chime") << c.name;
    }
    for (const char* text : c.logged) {
      EXPECT_TRUE(log.has(text)) << c.name << ": " << text;
    }
    if (c.logged.empty()) {
      EXPECT_EQ(log.count("power request"), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace vexa::windows
