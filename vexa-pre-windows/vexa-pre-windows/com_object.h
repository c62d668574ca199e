// The layer's own COM objects (the text renderer DirectWrite calls while drawing a layout, the drop
// target and the touchpad's viewport handler) share one shape: an IInspectable-shaped
// identity table first, the object's own interface table second, its fields, and one atomic count.
// Every object is agile: it marshals free-threaded and hands out weak references.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <objidl.h>

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "vexa-pre-windows/win32_declarations.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

using win32::ComPtr;

namespace com_detail {

// The record a weak reference points at: it outlives the object and carries the strong count from
// the first weak-reference request on. It has two tables of its own: the IWeakReferenceSource
// answer, which is part of the object (its AddRef, Release and QueryInterface are the object's), and
// the IWeakReference, which counts weak holders and frees the record after the last one.
class WeakReferenceRecord {
 public:
  WeakReferenceRecord(IUnknown* identity, uintptr_t strong) noexcept
      : source_(this), reference_(this), identity_(identity), strong_(strong) {}

  uintptr_t add_strong() noexcept { return strong_.fetch_add(1) + 1; }
  uintptr_t release_strong() noexcept { return strong_.fetch_sub(1) - 1; }
  uintptr_t add_weak() noexcept { return weak_.fetch_add(1) + 1; }
  uintptr_t release_weak() noexcept;
  IWeakReferenceSource* source() noexcept { return &source_; }
  IWeakReference* reference() noexcept { return &reference_; }

 private:
  struct Source final : IWeakReferenceSource {
    explicit Source(WeakReferenceRecord* r) noexcept : record(r) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weak_reference) noexcept override;
    WeakReferenceRecord* record;
  };
  struct Reference final : IWeakReference {
    explicit Reference(WeakReferenceRecord* r) noexcept : record(r) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) noexcept override;
    WeakReferenceRecord* record;
  };

  Source source_;
  Reference reference_;
  IUnknown* identity_;  // valid while strong_ > 0
  std::atomic<uintptr_t> strong_;
  std::atomic<uintptr_t> weak_{1};  // the object's own hold, dropped when it is freed
};

// The IMarshal answer: a small wrapper over the system's free-threaded marshaler that keeps the
// object alive; every other interface is the object's.
HRESULT make_free_threaded_marshal(IUnknown* identity, void** result) noexcept;

// Whether a caller handed a null IID reference (C callers can).
bool is_null_iid(REFIID iid) noexcept;

}  // namespace com_detail

// `Derived` (final) implements the methods of `Interface` and says which IIDs that one table
// answers with `static bool is_own_interface(REFIID)`. An object with more interfaces of its own
// (`More`, one table each after the first) answers `void* own_interface(REFIID)` instead: the
// pointer of the table that answers, or null. Methods never throw: an exception that would leave
// one ends the process (they are noexcept).
template <class Derived, class Interface, class... More>
class ComObject : public IInspectable, public Interface, public More... {
 public:
  // A new object with a strong count of 1, owned by the answer.
  template <class... Args>
  static ComPtr<Derived> make(Args&&... args) {
    static_assert(std::is_final_v<Derived>, "the last Release deletes the object as Derived");
    return ComPtr<Derived>::attach(new Derived(std::forward<Args>(args)...));
  }

  // The object's IUnknown, IInspectable and IAgileObject pointer: the start of the block.
  IInspectable* identity() noexcept { return this; }
  // The pointer of the object's own interface table.
  Interface* interface_pointer() noexcept { return this; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) noexcept override {
    if (com_detail::is_null_iid(iid) || !result) return E_POINTER;
    *result = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IInspectable) || iid == __uuidof(IAgileObject)) {
      *result = identity();
    } else if (void* own = own_interface_pointer(iid)) {
      *result = own;
    } else if (iid == __uuidof(IMarshal)) {
      return com_detail::make_free_threaded_marshal(identity(), result);
    } else if (iid == __uuidof(IWeakReferenceSource)) {
      com_detail::WeakReferenceRecord* record = weak_record();
      if (!record) return E_OUTOFMEMORY;
      *result = record->source();
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    uintptr_t word = count_.load();
    while (true) {
      if (word & weak_tag) return static_cast<ULONG>(record_of(word)->add_strong());
      if (count_.compare_exchange_weak(word, word + count_step)) return static_cast<ULONG>(word / count_step + 1);
    }
  }

  ULONG STDMETHODCALLTYPE Release() noexcept override {
    uintptr_t word = count_.load();
    uintptr_t left = 0;
    while (true) {
      if (word & weak_tag) {
        left = record_of(word)->release_strong();
        break;
      }
      if (count_.compare_exchange_weak(word, word - count_step)) {
        left = word / count_step - 1;
        break;
      }
    }
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) noexcept override {
    if (!count || !iids) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) noexcept override {
    if (!name) return E_POINTER;
    *name = nullptr;  // the empty string
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) noexcept override {
    if (!level) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }

 protected:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  ~ComObject() {
    uintptr_t word = count_.load();
    if (word & weak_tag) record_of(word)->release_weak();
  }

 private:
  void* own_interface_pointer(REFIID iid) noexcept {
    if constexpr (sizeof...(More) == 0) {
      return Derived::is_own_interface(iid) ? interface_pointer() : nullptr;
    } else {
      return static_cast<Derived*>(this)->own_interface(iid);
    }
  }

  // The count word holds the strong count times two, or the weak-reference record's address with
  // the low bit set (records are aligned, so the bit is free).
  static constexpr uintptr_t weak_tag = 1;
  static constexpr uintptr_t count_step = 2;
  static com_detail::WeakReferenceRecord* record_of(uintptr_t word) noexcept {
    return reinterpret_cast<com_detail::WeakReferenceRecord*>(word & ~weak_tag);
  }

  // The record, made on the first request and swapped into the count word; a count that changed
  // meanwhile makes the swap fail and the request start over.
  com_detail::WeakReferenceRecord* weak_record() noexcept {
    uintptr_t word = count_.load();
    while (true) {
      if (word & weak_tag) return record_of(word);
      auto* fresh = new (std::nothrow) com_detail::WeakReferenceRecord(identity(), word / count_step);
      if (!fresh) return nullptr;
      if (count_.compare_exchange_strong(word, reinterpret_cast<uintptr_t>(fresh) | weak_tag)) return fresh;
      delete fresh;
    }
  }

  std::atomic<uintptr_t> count_{count_step};
};

}  // namespace vexa::windows
