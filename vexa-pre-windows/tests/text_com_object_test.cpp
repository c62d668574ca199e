// The layer's COM object shape: interface answers through both tables, reference counts, weak
// references, free-threaded marshalling and a single free, on the real text renderer and on a small
// probe object that reports its destruction.
#include <windows.h>
#include <dwrite.h>
#include <oleidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vexa-pre-windows/com_object.h"
#include "vexa-pre-windows/direct_write_state.h"

namespace vexa::windows {
namespace {

// A drop target that only counts its destructions.
class Probe final : public ComObject<Probe, IDropTarget> {
 public:
  // The counter is owned by the test and must outlive the probe, because the destructor writes to
  // it when the last reference goes.
  explicit Probe(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Probe() { destroyed_->fetch_add(1); }
  // Only IDropTarget is claimed as the probe's own interface, so IUnknown, IWeakReferenceSource
  // and marshalling, which the tests below query successfully, are answered by ComObject rather
  // than by this hook.
  static bool is_own_interface(REFIID iid) { return iid == __uuidof(IDropTarget); }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DragLeave() noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD*) noexcept override { return E_NOTIMPL; }

 private:
  std::atomic<int>* destroyed_;
};

// The strong count, read as AddRef's answer minus the reference it added.
ULONG strong_count(IUnknown* object) {
  // AddRef answers the count after its own increment, and the Release right after gives that
  // reference back; an object held twice sees AddRef answer 3, and this returns 2.
  ULONG count = object->AddRef();
  object->Release();
  return count - 1;
}

// Each case names an interface and the pointer a query must produce: identity is the IUnknown
// pointer, own is the renderer's own table, other is some third non-null pointer, and none is a
// refusal with E_NOINTERFACE.
struct QueryCase {
  const char* name;
  IID iid;
  enum Answer { identity, own, other, none } answer;
};

TEST(ComObject, AnswersEachInterfaceWithItsTableThroughBothTables) {
  auto renderer = make_glyph_run_collector(L"en-US");
  ComPtr<IUnknown> identity;
  ASSERT_EQ(renderer->QueryInterface(__uuidof(IUnknown), identity.put_void()), S_OK);
  IUnknown* own = renderer.get();
  // The two pointers differ, so the object has at least two tables; the loops below ask every
  // question through each of them and expect the same answers.
  ASSERT_NE(static_cast<void*>(identity.get()), static_cast<void*>(own));
  const QueryCase cases[] = {
      {"IUnknown", __uuidof(IUnknown), QueryCase::identity},
      {"IInspectable", __uuidof(IInspectable), QueryCase::identity},
      {"IAgileObject", __uuidof(IAgileObject), QueryCase::identity},
      {"IDWriteTextRenderer", __uuidof(IDWriteTextRenderer), QueryCase::own},
      {"IDWritePixelSnapping", __uuidof(IDWritePixelSnapping), QueryCase::own},
      {"IMarshal", __uuidof(IMarshal), QueryCase::other},
      {"IWeakReferenceSource", __uuidof(IWeakReferenceSource), QueryCase::other},
      {"IDropTarget", __uuidof(IDropTarget), QueryCase::none},
      {"IDWriteFactory", __uuidof(IDWriteFactory), QueryCase::none},
  };
  for (IUnknown* table : {identity.get(), own}) {
    for (const QueryCase& c : cases) {
      ULONG before = strong_count(table);
      // A non-null sentinel, so a refused query is seen to write null instead of leaving the slot
      // alone.
      void* answer = reinterpret_cast<void*>(0x1);
      HRESULT hr = table->QueryInterface(c.iid, &answer);
      switch (c.answer) {
        case QueryCase::identity: EXPECT_EQ(answer, static_cast<void*>(identity.get())) << c.name; break;
        case QueryCase::own: EXPECT_EQ(answer, static_cast<void*>(own)) << c.name; break;
        case QueryCase::other:
          EXPECT_NE(answer, nullptr) << c.name;
          EXPECT_NE(answer, static_cast<void*>(identity.get())) << c.name;
          break;
        case QueryCase::none:
          EXPECT_EQ(hr, E_NOINTERFACE) << c.name;
          EXPECT_EQ(answer, nullptr) << c.name;
          break;
      }
      // A refused query must leave the count as it was; there is no reference to give back, so the
      // case ends here.
      if (c.answer == QueryCase::none) {
        EXPECT_EQ(strong_count(table), before) << c.name;
        continue;
      }
      EXPECT_EQ(hr, S_OK) << c.name;
      // Every answer holds one reference of the object, whichever table it came through.
      EXPECT_EQ(strong_count(table), before + 1) << c.name;
      // Released through IUnknown whatever the answered interface is, since every COM interface
      // begins with IUnknown's three methods.
      static_cast<IUnknown*>(answer)->Release();
      EXPECT_EQ(strong_count(table), before) << c.name;
    }
  }
}

TEST(ComObject, NullArgumentsAnswerEPointerWithoutCounting) {
  auto renderer = make_glyph_run_collector(L"en-US");
  ULONG before = strong_count(renderer.get());
  EXPECT_EQ(renderer->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
  void* answer = nullptr;
  const IID* volatile null_iid = nullptr;  // as a C caller may hand it
  EXPECT_EQ(renderer->QueryInterface(*null_iid, &answer), E_POINTER);
  EXPECT_EQ(strong_count(renderer.get()), before);

  // Each of the three IInspectable methods refuses a null out-pointer with E_POINTER; given real
  // slots, they report no IIDs, no class name and BaseTrust.
  ComPtr<IInspectable> inspectable;
  ASSERT_EQ(renderer.query(inspectable), S_OK);
  // The 7, the 0x1 pointers and FullTrust are starting values the calls must overwrite, so a
  // success that left them alone would fail the checks.
  ULONG count = 7;
  IID* iids = reinterpret_cast<IID*>(0x1);
  EXPECT_EQ(inspectable->GetIids(nullptr, &iids), E_POINTER);
  EXPECT_EQ(inspectable->GetIids(&count, nullptr), E_POINTER);
  EXPECT_EQ(inspectable->GetIids(&count, &iids), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  HSTRING name = reinterpret_cast<HSTRING>(0x1);
  EXPECT_EQ(inspectable->GetRuntimeClassName(nullptr), E_POINTER);
  EXPECT_EQ(inspectable->GetRuntimeClassName(&name), S_OK);
  EXPECT_EQ(name, nullptr);
  TrustLevel level = FullTrust;
  EXPECT_EQ(inspectable->GetTrustLevel(nullptr), E_POINTER);
  EXPECT_EQ(inspectable->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
}

TEST(ComObject, LastReleaseFreesOnceThroughEitherTable) {
  // Each round gives the final reference back through a different table, one of them the
  // weak-reference source's, and the probe must be destroyed exactly once every time.
  enum class Last { identity, own, weak_source };
  for (Last last : {Last::identity, Last::own, Last::weak_source}) {
    std::atomic<int> destroyed = 0;
    // detach takes the single reference out of the owning pointer, so from here on it is given
    // back only by the explicit Release calls below.
    IDropTarget* target = Probe::make(&destroyed).detach()->interface_pointer();
    IUnknown* identity = nullptr;
    ASSERT_EQ(target->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)), S_OK);
    IWeakReferenceSource* source = nullptr;
    ASSERT_EQ(target->QueryInterface(__uuidof(IWeakReferenceSource), reinterpret_cast<void**>(&source)), S_OK);
    // Three references now; give back two, the one named last goes at the end.
    switch (last) {
      case Last::identity:
        target->Release();
        source->Release();
        EXPECT_EQ(destroyed.load(), 0);
        // Release answers the count it leaves; zero, together with the destroyed counter reaching
        // one, shows this was the freeing call.
        EXPECT_EQ(identity->Release(), 0u);
        break;
      case Last::own:
        identity->Release();
        source->Release();
        EXPECT_EQ(destroyed.load(), 0);
        EXPECT_EQ(target->Release(), 0u);
        break;
      case Last::weak_source:
        identity->Release();
        target->Release();
        EXPECT_EQ(destroyed.load(), 0);
        EXPECT_EQ(source->Release(), 0u);
        break;
    }
    EXPECT_EQ(destroyed.load(), 1) << static_cast<int>(last);
  }
}

TEST(ComObject, WeakReferenceResolvesWhileTheObjectLivesThenAnswersNothing) {
  std::atomic<int> destroyed = 0;
  auto probe = Probe::make(&destroyed);
  ComPtr<IWeakReferenceSource> source;
  ASSERT_EQ(probe->QueryInterface(__uuidof(IWeakReferenceSource), source.put_void()), S_OK);
  ComPtr<IWeakReferenceSource> again;
  ASSERT_EQ(probe->QueryInterface(__uuidof(IWeakReferenceSource), again.put_void()), S_OK);
  EXPECT_EQ(source.get(), again.get()) << "one record per object";
  again.reset();
  ComPtr<IWeakReference> weak;
  // The weak reference is taken and the source dropped at once, so the resolving below relies on
  // the weak reference alone.
  ASSERT_EQ(source->GetWeakReference(weak.put()), S_OK);
  source.reset();

  ComPtr<IInspectable> resolved;
  ASSERT_EQ(weak->Resolve(__uuidof(IInspectable), resolved.put()), S_OK);
  EXPECT_EQ(static_cast<void*>(resolved.get()), static_cast<void*>(probe->identity()));
  ComPtr<IInspectable> as_target;
  ASSERT_EQ(weak->Resolve(__uuidof(IDropTarget), as_target.put()), S_OK);
  EXPECT_EQ(static_cast<void*>(as_target.get()), static_cast<void*>(probe->interface_pointer()));
  // The strong count moved into the record: counting goes on there.
  EXPECT_EQ(strong_count(probe->identity()), 3u);
  resolved.reset();
  as_target.reset();
  probe.reset();
  EXPECT_EQ(destroyed.load(), 1);

  ComPtr<IInspectable> gone;
  // Once the object is gone, Resolve still answers S_OK but writes null, so callers must test the
  // pointer rather than the HRESULT.
  EXPECT_EQ(weak->Resolve(__uuidof(IInspectable), gone.put()), S_OK);
  EXPECT_EQ(gone.get(), nullptr);
  weak.reset();  // the record goes with its last weak holder
  EXPECT_EQ(destroyed.load(), 1);
}

// Four threads run AddRef and Release on the identity pointer while a fifth makes the weak record
// with its first IWeakReferenceSource query, so an increment lost while the count moves into the
// record would show in the final count.
TEST(ComObject, CountsStayExactUnderThreadsWhileAWeakRecordIsMade) {
  std::atomic<int> destroyed = 0;
  auto probe = Probe::make(&destroyed);
  IInspectable* identity = probe->identity();
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // Each pair adds and removes one reference, so after every thread joins, the count is back
      // to the probe's single reference.
      for (int i = 0; i < 20000; ++i) {
        identity->AddRef();
        identity->Release();
      }
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    ComPtr<IWeakReferenceSource> source;
    EXPECT_EQ(identity->QueryInterface(__uuidof(IWeakReferenceSource), source.put_void()), S_OK);
  });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(strong_count(identity), 1u);
  EXPECT_EQ(destroyed.load(), 0);
  probe.reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ComObject, MarshalsFreeThreadedToTheSamePointer) {
  // This thread joins a single-threaded apartment; the matching CoUninitialize is the test's last
  // line.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  std::atomic<int> destroyed = 0;
  {
    auto probe = Probe::make(&destroyed);
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(__uuidof(IDropTarget), probe->interface_pointer(), &stream), S_OK);
    void* received = nullptr;
    HRESULT unmarshalled = E_FAIL;
    std::thread other([&] {
      // Another single-threaded apartment: a non-agile object would arrive as a proxy here.
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      // The stream is consumed by this call, so it is not released again on either side.
      unmarshalled = CoGetInterfaceAndReleaseStream(stream, __uuidof(IDropTarget), &received);
      if (received) static_cast<IUnknown*>(received)->Release();
      CoUninitialize();
    });
    other.join();
    EXPECT_EQ(unmarshalled, S_OK);
    // Equal pointers mean the object itself crossed the apartments through the free-threaded
    // marshaller, with no proxy in between.
    EXPECT_EQ(received, static_cast<void*>(probe->interface_pointer()));
  }
  // The probe's owner went out of scope after the other thread had released its reference, so
  // exactly one destruction is seen.
  EXPECT_EQ(destroyed.load(), 1);
  CoUninitialize();
}

}  // namespace
}  // namespace vexa::windows
