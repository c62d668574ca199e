// Asks a top-level window whether its thread still answers, as Windows itself judges a window hung:
// WM_NULL sent with a time-out.
//   window_answers.exe <title> [milliseconds, default 8000]
// Exit code 0: it answered; 1: it did not answer in time; 2: no visible window has that title.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: window_answers <title> [milliseconds]\n", stderr);
    return 2;
  }
  const UINT timeout_ms = argc > 2 ? static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)) : 8000;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window || !IsWindowVisible(window)) {
    std::fputs("window_answers: no such window\n", stderr);
    return 2;
  }
  DWORD_PTR result = 0;
  const DWORD started = GetTickCount();
  if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, timeout_ms, &result)) {
    std::fprintf(stderr, "window_answers: no answer within %u ms (hung: %s)\n", timeout_ms,
                 IsHungAppWindow(window) ? "yes" : "no");
    return 1;
  }
  std::printf("answered in %lu ms\n", static_cast<unsigned long>(GetTickCount() - started));
  return 0;
}
