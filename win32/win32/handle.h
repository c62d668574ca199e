// Owners for system handles: one holder per handle, closed when the holder goes. `Unique<Traits>`
// is the general owner; the traits say what an empty handle is and how one is closed. Kernel
// handles (`UniqueHandle`) and loaded libraries (`UniqueModule`) are given here; a module with
// handles of its own (WinHTTP's, for one) writes a traits struct beside its code.
#pragma once

#include <windows.h>

#include <utility>

namespace win32 {

// Traits: `using Handle = ...;`, `static bool valid(Handle)`, `static bool close(Handle)` (true
// when the system closed it) and `static constexpr Handle empty`.
template <class Traits>
class Unique {
 public:
  using Handle = typename Traits::Handle;

  Unique() noexcept = default;
  explicit Unique(Handle handle) noexcept : handle_(handle) {}
  Unique(Unique&& other) noexcept : handle_(std::exchange(other.handle_, Traits::empty)) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, Traits::empty));
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return Traits::valid(handle_); }

  // Closes what is held (a failure goes unnoticed) and holds `handle` instead.
  void reset(Handle handle = Traits::empty) noexcept {
    close();
    handle_ = handle;
  }
  // Closes what is held now; false only when the system refused to close it.
  bool close() noexcept {
    Handle held = std::exchange(handle_, Traits::empty);
    return !Traits::valid(held) || Traits::close(held);
  }
  // Hands the handle to the caller, who closes it.
  Handle release() noexcept { return std::exchange(handle_, Traits::empty); }

 private:
  Handle handle_ = Traits::empty;
};

// A kernel handle (event, thread, file, ...); both null and INVALID_HANDLE_VALUE mean none.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static constexpr Handle empty = nullptr;
  static bool valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(Handle h) noexcept { return CloseHandle(h) != FALSE; }
};
using UniqueHandle = Unique<KernelHandleTraits>;

// A library loaded with LoadLibrary, freed with FreeLibrary.
struct ModuleTraits {
  using Handle = HMODULE;
  static constexpr Handle empty = nullptr;
  static bool valid(Handle h) noexcept { return h != nullptr; }
  static bool close(Handle h) noexcept { return FreeLibrary(h) != FALSE; }
};
using UniqueModule = Unique<ModuleTraits>;

}  // namespace win32
