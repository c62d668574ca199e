// The parts of the common COM object that do not depend on the object: the weak-reference record
// and the free-threaded marshal wrapper.
#include "vexa-pre-windows/com_object.h"

#include <new>

namespace vexa::windows::com_detail {

bool is_null_iid(REFIID iid) noexcept {
  // Read through a volatile so the compiler keeps a check that C++ says cannot fail.
  const void* volatile address = &iid;
  return address == nullptr;
}

// ---- weak references ------------------------------------------------------------------------------

uintptr_t WeakReferenceRecord::release_weak() noexcept {
  // When the last weak hold goes, the record deletes itself, so nothing may touch it after this
  // call.
  uintptr_t left = weak_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// The source answers for the object itself: QueryInterface, AddRef and Release all go to the
// identity. A caller holding the source therefore holds a strong reference.
HRESULT WeakReferenceRecord::Source::QueryInterface(REFIID iid, void** result) noexcept {
  return record->identity_->QueryInterface(iid, result);
}

ULONG WeakReferenceRecord::Source::AddRef() noexcept { return record->identity_->AddRef(); }

ULONG WeakReferenceRecord::Source::Release() noexcept { return record->identity_->Release(); }

// The weak count is raised before the pointer is handed out, so the caller owns one weak hold and
// later releases it through Reference::Release.
HRESULT WeakReferenceRecord::Source::GetWeakReference(IWeakReference** weak_reference) noexcept {
  if (!weak_reference) return E_POINTER;
  record->add_weak();
  *weak_reference = record->reference();
  return S_OK;
}

// Only IUnknown and IWeakReference are answered, both with this table. Each success adds a weak
// hold, never a strong one.
HRESULT WeakReferenceRecord::Reference::QueryInterface(REFIID iid, void** result) noexcept {
  if (is_null_iid(iid) || !result) return E_POINTER;
  *result = nullptr;
  if (iid != __uuidof(IUnknown) && iid != __uuidof(IWeakReference)) return E_NOINTERFACE;
  record->add_weak();
  *result = static_cast<IWeakReference*>(this);
  return S_OK;
}

ULONG WeakReferenceRecord::Reference::AddRef() noexcept { return static_cast<ULONG>(record->add_weak()); }

ULONG WeakReferenceRecord::Reference::Release() noexcept { return static_cast<ULONG>(record->release_weak()); }

HRESULT WeakReferenceRecord::Reference::Resolve(REFIID iid, IInspectable** object) noexcept {
  if (is_null_iid(iid) || !object) return E_POINTER;
  *object = nullptr;
  // A strong reference only while one still exists: a count that reached 0 never rises again.
  uintptr_t strong = record->strong_.load();
  // The strong count rises only from a value that is not 0, so a released object is never revived.
  while (strong != 0) {
    // The extra strong count keeps the object alive while QueryInterface runs. That call adds its
    // own reference for the caller, and the Release below drops the extra one.
    if (record->strong_.compare_exchange_weak(strong, strong + 1)) {
      IUnknown* identity = record->identity_;
      HRESULT hr = identity->QueryInterface(iid, reinterpret_cast<void**>(object));
      identity->Release();
      return hr;
    }
  }
  // Once the object is gone, the answer is S_OK with `*object` left null.
  return S_OK;
}

// ---- free-threaded marshalling --------------------------------------------------------------------

namespace {

// Reports itself for IMarshal and sends every other query to the object, so the object keeps one
// identity. `object_` holds the object while the wrapper lives. The count starts at 1 for the
// pointer make_free_threaded_marshal hands out; ComObject::QueryInterface returns that answer
// directly, without another AddRef.
class FreeThreadedMarshal final : public IMarshal {
 public:
  FreeThreadedMarshal(IUnknown* identity, ComPtr<IMarshal> marshaler) noexcept
      : object_(ComPtr<IUnknown>::share(identity)), marshaler_(std::move(marshaler)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) noexcept override {
    if (is_null_iid(iid) || !result) return E_POINTER;
    if (iid == __uuidof(IMarshal)) {
      *result = static_cast<IMarshal*>(this);
      AddRef();
      return S_OK;
    }
    return object_->QueryInterface(iid, result);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return count_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ULONG left = count_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID iid, void* pv, DWORD dest_context, void* reserved,
                                              DWORD flags, CLSID* clsid) noexcept override {
    return marshaler_->GetUnmarshalClass(iid, pv, dest_context, reserved, flags, clsid);
  }
  HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID iid, void* pv, DWORD dest_context, void* reserved,
                                              DWORD flags, DWORD* size) noexcept override {
    return marshaler_->GetMarshalSizeMax(iid, pv, dest_context, reserved, flags, size);
  }
  HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* stream, REFIID iid, void* pv, DWORD dest_context,
                                             void* reserved, DWORD flags) noexcept override {
    return marshaler_->MarshalInterface(stream, iid, pv, dest_context, reserved, flags);
  }
  HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* stream, REFIID iid, void** result) noexcept override {
    return marshaler_->UnmarshalInterface(stream, iid, result);
  }
  HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* stream) noexcept override {
    return marshaler_->ReleaseMarshalData(stream);
  }
  HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD reserved) noexcept override {
    return marshaler_->DisconnectObject(reserved);
  }

 private:
  std::atomic<ULONG> count_{1};
  ComPtr<IUnknown> object_;
  ComPtr<IMarshal> marshaler_;
};

}  // namespace

HRESULT make_free_threaded_marshal(IUnknown* identity, void** result) noexcept {
  ComPtr<IUnknown> inner;
  // With a null outer unknown the marshaler stands alone; its IMarshal does the work and the
  // wrapper only forwards to it.
  HRESULT hr = CoCreateFreeThreadedMarshaler(nullptr, inner.put());
  if (FAILED(hr)) return hr;
  ComPtr<IMarshal> marshaler;
  if (hr = inner.query(marshaler); FAILED(hr)) return hr;
  // On any failure `*result` is not written, and `inner` and `marshaler` release what was made.
  auto* wrapper = new (std::nothrow) FreeThreadedMarshal(identity, std::move(marshaler));
  if (!wrapper) return E_OUTOFMEMORY;
  *result = static_cast<IMarshal*>(wrapper);
  return S_OK;
}

}  // namespace vexa::windows::com_detail
