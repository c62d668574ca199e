// Photos decoded on the system thread pool's threads, those threads left to end, and then the UI
// thread asked to allocate: it must answer within seconds. Code that runs as a pool thread ends (a
// thread-local object's destructor) and faults there ends the thread, under Wine, with the C
// runtime heap's lock held, and every later allocation of the program waits for ever. A program of
// its own: it ends itself when the UI thread does not answer, and no other test's pool work may
// keep the pool's threads alive.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_files.h"
#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/platform_internal.h"
#include "vexa/image.h"

namespace vexa::windows {
namespace {

// Pool threads that decode at once: each task waits for the others, so each has a thread of its own.
constexpr int decoding_threads = 8;
static_assert(decoding_threads <= 9, "the watchdog writes a count of threads as one digit");
// How long the decodings and the threads' ends may take: Wine ends an idle pool thread after 5 s,
// all but the pool's last one.
constexpr DWORD threads_end_ms = 60'000;
// How long the UI thread may take to allocate once asked: Windows calls a window hung after 5 s.
constexpr DWORD answer_ms = 5'000;

// Ends the program when the UI thread, once asked, does not answer in time. It neither allocates
// nor takes a lock: a heap whose lock a dead thread holds would stop it too. Started before any
// photo is decoded, so its own start allocates before anything can go wrong.
class Watchdog {
 public:
  Watchdog() : thread_(CreateThread(nullptr, 0, &Watchdog::watch, this, 0, nullptr)) {}
  ~Watchdog() {
    SetEvent(asked_.get());
    SetEvent(answered_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool started() const { return static_cast<bool>(thread_); }
  // The time from here to the question, then from the question to the answer, is bounded.
  void asking(int threads_ended) {
    threads_ended_ = threads_ended;
    SetEvent(asked_.get());
  }
  void answered() { SetEvent(answered_.get()); }

 private:
  static DWORD WINAPI watch(void* self) {
    auto& w = *static_cast<Watchdog*>(self);
    // The UI thread waits for the decodings and the threads' ends at most threads_end_ms, then asks.
    if (WaitForSingleObject(w.asked_.get(), 2 * threads_end_ms) == WAIT_TIMEOUT) {
      w.end_program("the UI thread hung before it came to ask, while the pool threads that decoded photos ended");
    }
    if (WaitForSingleObject(w.answered_.get(), answer_ms) == WAIT_TIMEOUT) {
      w.end_program("the UI thread did not allocate within 5 s once asked", w.threads_ended_);
    }
    return 0;
  }
  // Straight to the standard error's handle and out, as nothing that allocates may run.
  [[noreturn]] void end_program(const char* why, int threads_ended = -1) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    auto write = [err](const char* text) {
      DWORD written = 0;
      WriteFile(err, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    };
    write("pool-thread-end: ");
    write(why);
    if (threads_ended >= 0) {
      const char counts[] = {' ', '(', static_cast<char>('0' + threads_ended), ' ', 'o', 'f', ' ',
                             static_cast<char>('0' + decoding_threads), '\0'};
      write(counts);
      write(" pool threads that decoded photos had ended)");
    }
    write("\n");
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) Sleep(INFINITE);
  }

  std::atomic<int> threads_ended_ = -1;
  UniqueHandle asked_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle answered_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle thread_;
};

std::vector<uint8_t> photo_pixels(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<uint8_t>(i * 7);
    rgba[i + 1] = static_cast<uint8_t>(i / 3);
    rgba[i + 2] = static_cast<uint8_t>(255 - i % 251);
    rgba[i + 3] = 255;
  }
  return rgba;
}

TEST(PoolThreadEnd, TheUiThreadAllocatesAfterThePoolThreadsThatDecodedPhotosHaveEnded) {
  Watchdog watchdog;
  ASSERT_TRUE(watchdog.started());
  auto platform = WindowsPlatform::create(true);
  ASSERT_TRUE(platform) << platform.error().to_string();
  auto dispatcher = (*platform)->state()->dispatcher;
  const std::vector<uint8_t> rgba = photo_pixels(96, 64);
  const std::array photos = {Image::from_bytes(ImageFormat::jpeg, image_files::encode("jpg", 96, 64, rgba, 85)),
                             Image::from_bytes(ImageFormat::png, image_files::encode("png", 96, 64, rgba))};

  // Each task keeps a handle to its thread, to see it end.
  std::array<HANDLE, decoding_threads> threads{};
  std::atomic<int> started = 0;
  std::atomic<int> decoded = 0;
  UniqueHandle all_started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle all_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> done = 0;
  for (int i = 0; i < decoding_threads; ++i) {
    dispatcher->dispatch(
        [&, i] {
          DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &threads[i], SYNCHRONIZE, FALSE, 0);
          if (started.fetch_add(1) + 1 == decoding_threads) SetEvent(all_started.get());
          WaitForSingleObject(all_started.get(), threads_end_ms);
          for (const Image& photo : photos) {
            if (decode_image(photo)) ++decoded;
          }
          if (done.fetch_add(1) + 1 == decoding_threads) SetEvent(all_done.get());
        },
        Priority::low);
  }
  // From here the UI thread allocates nothing until it is asked.
  const ULONGLONG deadline = GetTickCount64() + threads_end_ms;
  bool all_decoded = WaitForSingleObject(all_done.get(), threads_end_ms) == WAIT_OBJECT_0;
  int ended = 0;
  while (all_decoded && GetTickCount64() < deadline) {
    ended = 0;
    for (HANDLE thread : threads) {
      if (thread && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) ++ended;
    }
    if (ended >= decoding_threads - 1) break;
    Sleep(100);
  }
  watchdog.asking(ended);
  // Through a volatile pointer, so that the compiler cannot leave the allocation out.
  void* volatile block = std::malloc(1000);
  std::free(block);
  auto object = std::make_unique<std::string>(200, 'x');
  object.reset();
  watchdog.answered();

  for (HANDLE thread : threads) {
    if (thread) CloseHandle(thread);
  }
  ASSERT_TRUE(all_decoded);
  EXPECT_EQ(decoded, decoding_threads * static_cast<int>(photos.size()));
  // One thread may stay: Wine keeps the pool's last thread for its next task.
  EXPECT_GE(ended, decoding_threads - 1) << "the pool threads that decoded photos did not end: nothing was tested";
}

}  // namespace
}  // namespace vexa::windows
