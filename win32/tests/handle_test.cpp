// The handle owners: one close per handle, whoever ends up holding it, and none for what was given
// away.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "win32/handle.h"

namespace win32 {
namespace {

// Closes by writing down the handle; handle 13 refuses to close.
struct Recorded {
  static inline std::vector<int> closed;
  using Handle = int;
  static constexpr Handle empty = 0;
  static bool valid(Handle h) noexcept { return h != 0; }
  static bool close(Handle h) noexcept {
    closed.push_back(h);
    return h != 13;
  }
};
using Owner = Unique<Recorded>;

TEST(Handles, EachHandleClosesOnceWhereverItMoves) {
  Recorded::closed.clear();
  {
    Owner a(1);
    Owner b(std::move(a));
    EXPECT_FALSE(a);
    Owner c(2);
    c = std::move(b);  // 2 closes now, 1 moves on
    EXPECT_EQ(Recorded::closed, std::vector<int>{2});
    c.reset(3);
    EXPECT_EQ(Recorded::closed, (std::vector<int>{2, 1}));
    Owner given(4);
    EXPECT_EQ(given.release(), 4);
    EXPECT_FALSE(given);
  }
  EXPECT_EQ(Recorded::closed, (std::vector<int>{2, 1, 3}));
}

TEST(Handles, CloseReportsARefusal) {
  Recorded::closed.clear();
  Owner refused(13);
  EXPECT_FALSE(refused.close());
  EXPECT_FALSE(refused);
  Owner fine(5);
  EXPECT_TRUE(fine.close());
  Owner empty;
  EXPECT_TRUE(empty.close());
  EXPECT_EQ(Recorded::closed, (std::vector<int>{13, 5}));
}

TEST(Handles, KernelHandleIsClosedWithItsOwner) {
  HANDLE raw = nullptr;
  {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    raw = event.get();
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
  }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(raw, &flags));
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
}

TEST(Handles, ModuleIsFreedWithItsOwner) {
  // A library the test program does not load by itself, so the owner's reference is the only one.
  UniqueModule module(LoadLibraryW(L"version.dll"));
  ASSERT_TRUE(module);
  HMODULE held = nullptr;
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"version.dll", &held));
  EXPECT_TRUE(module.close());
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"version.dll", &held));
}

}  // namespace
}  // namespace win32
