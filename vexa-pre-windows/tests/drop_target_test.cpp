// The drop target called as OLE calls it, with a data object like the one a file manager hands over,
// on a real window: which events the window's input callback sees, and which effect OLE is told.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform_test_support.h"
#include "window_test_support.h"
#include "vexa-pre-windows/com_object.h"
#include "vexa-pre-windows/drop_target.h"

namespace vexa::windows {
namespace {

// What a data object hands over when asked for the file list: a memory block as a file manager
// does, or what a careless or hostile drag source might answer instead.
enum class Answer { files, stream, file_name, no_medium, null_block, refusal };

// A data object with a list of files (answered as `answer` says), or with text only.
class FakeData final : public IDataObject {
 public:
  explicit FakeData(std::vector<std::wstring> files, bool has_files = true, Answer answer = Answer::files)
      : files_(std::move(files)), has_files_(has_files), answer_(answer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
    return has_files_ && f->cfFormat == CF_HDROP && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* medium) override {
    if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    ++reads;
    *medium = {};
    std::vector<uint8_t> block = file_list();
    switch (answer_) {
      case Answer::refusal:
        return E_UNEXPECTED;
      case Answer::no_medium:
        medium->tymed = TYMED_NULL;
        return S_OK;
      case Answer::null_block:
        medium->tymed = TYMED_HGLOBAL;
        return S_OK;
      case Answer::file_name: {
        // The block's bytes as the "file name": read as a block, it would be a string in the
        // system's allocator.
        medium->tymed = TYMED_FILE;
        medium->lpszFileName = static_cast<wchar_t*>(CoTaskMemAlloc(block.size() + 2));
        std::memcpy(medium->lpszFileName, block.data(), block.size());
        return S_OK;
      }
      case Answer::stream: {
        // The very same list, but in a stream: read as a block, the stream object's own memory
        // would be taken for the list.
        HGLOBAL h = block_of(block);
        IStream* stream = nullptr;
        if (FAILED(CreateStreamOnHGlobal(h, TRUE, &stream))) return E_OUTOFMEMORY;
        medium->tymed = TYMED_ISTREAM;
        medium->pstm = stream;
        stream_ = stream;
        stream->AddRef();  // the test's own hold, to see the target let go of the medium
        return S_OK;
      }
      case Answer::files:
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block_of(block);
        return S_OK;
    }
    return E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

  // The references the stream handed over still has besides the test's own (0: released).
  ULONG stream_references_left() const {
    if (!stream_) return 0;
    stream_->AddRef();
    return stream_->Release() - 1;
  }
  ~FakeData() {
    if (stream_) stream_->Release();
  }

  int reads = 0;

 private:
  std::vector<uint8_t> file_list() const {
    std::vector<uint8_t> block(sizeof(DROPFILES), 0);
    reinterpret_cast<DROPFILES*>(block.data())->pFiles = sizeof(DROPFILES);
    reinterpret_cast<DROPFILES*>(block.data())->fWide = TRUE;
    for (const auto& name : files_) {
      for (wchar_t c : name) {
        block.push_back(static_cast<uint8_t>(c & 0xFF));
        block.push_back(static_cast<uint8_t>(c >> 8));
      }
      block.insert(block.end(), 2, 0);
    }
    block.insert(block.end(), 2, 0);
    return block;
  }
  static HGLOBAL block_of(const std::vector<uint8_t>& bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
  }

  std::vector<std::wstring> files_;
  bool has_files_;
  Answer answer_;
  IStream* stream_ = nullptr;
  ULONG refs_ = 1;
};

// A window at a known place on the screen, with the state the drop target works on.
struct DropWindow {
  DropWindow() {
    hwnd = testing::create_popup_window();
    state = std::make_shared<WindowsWindowState>();
    state->hwnd = hwnd;
    state->callbacks.input = [this](PlatformInput input) {
      events.push_back(std::get<FileDropEvent>(input));
      return true;
    };
  }
  ~DropWindow() { DestroyWindow(hwnd); }

  // The screen point `client` device pixels into the client area.
  POINTL screen(LONG x, LONG y) const {
    POINT p{x, y};
    ClientToScreen(hwnd, &p);
    return {p.x, p.y};
  }

  HWND hwnd = nullptr;
  std::shared_ptr<WindowsWindowState> state;
  std::vector<FileDropEvent> events;
};

using Kind = FileDropEvent::Kind;

TEST(FileDrop, FilesEnterPendAndSubmit) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    DropWindow window;
    window.state->scale_factor = scale;
    auto target = make_file_drop_target(window.state);
    FakeData data({L"C:\\menu\\soup.png", L"C:\\menu\\stew.png", L"C:\\menu\\пирог.png"});
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    ASSERT_EQ(target->DragEnter(&data, MK_LBUTTON, window.screen(40, 60), &effect), S_OK);
    EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
    for (LONG x : {50, 70}) {
      effect = DROPEFFECT_MOVE;
      ASSERT_EQ(target->DragOver(MK_LBUTTON, window.screen(x, 80), &effect), S_OK);
      EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
    }
    effect = DROPEFFECT_MOVE;
    ASSERT_EQ(target->Drop(&data, 0, window.screen(90, 100), &effect), S_OK);
    EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});

    ASSERT_EQ(window.events.size(), 4u);
    EXPECT_EQ(window.events[0].kind, Kind::entered);
    EXPECT_EQ(window.events[0].position, (PointF{40 / scale, 60 / scale}));
    ASSERT_EQ(window.events[0].paths.size(), 3u);
    EXPECT_EQ(window.events[0].paths[2].wstring(), L"C:\\menu\\пирог.png");
    EXPECT_EQ(window.events[1].kind, Kind::pending);
    EXPECT_EQ(window.events[1].position, (PointF{50 / scale, 80 / scale}));
    EXPECT_EQ(window.events[2].position, (PointF{70 / scale, 80 / scale}));
    EXPECT_EQ(window.events[3].kind, Kind::submit);
    EXPECT_EQ(window.events[3].position, (PointF{90 / scale, 100 / scale}));
    EXPECT_TRUE(window.events[3].paths.empty());
    EXPECT_EQ(data.reads, 1);  // the paths come once, with entered
  }
}

TEST(FileDrop, NamesThatAreNotUtf16AreSkippedAndTheOthersDelivered) {
  DropWindow window;
  auto target = make_file_drop_target(window.state);
  testing::LogCapture log;
  FakeData data({L"C:\\menu\\soup.png", std::wstring(L"C:\\menu\\bad") + wchar_t(0xD800) + L".png",
                 std::wstring(L"C:\\menu\\") + wchar_t(0xDC00) + L"x.png", L"C:\\menu\\\U0001F35C.png"});
  DWORD effect = 0;
  ASSERT_EQ(target->DragEnter(&data, 0, window.screen(5, 5), &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  ASSERT_EQ(window.events.size(), 1u);
  EXPECT_EQ(window.events[0].paths,
            (std::vector<std::filesystem::path>{L"C:\\menu\\soup.png", L"C:\\menu\\\U0001F35C.png"}))
      << "a lone surrogate would name another file; a pair is one character";
  EXPECT_TRUE(log.has("dragged file name is not UTF-16: "));
}

TEST(FileDrop, ScaleChangeDuringADrag) {
  DropWindow window;
  auto target = make_file_drop_target(window.state);
  FakeData data({L"C:\\a.csv"});
  DWORD effect = 0;
  target->DragEnter(&data, 0, window.screen(20, 20), &effect);
  window.state->scale_factor = 2;
  target->DragOver(0, window.screen(20, 20), &effect);
  ASSERT_EQ(window.events.size(), 2u);
  EXPECT_EQ(window.events[0].position, (PointF{20, 20}));
  EXPECT_EQ(window.events[1].position, (PointF{10, 10}));
}

TEST(FileDrop, DragsWithoutFilesAreRefusedThroughout) {
  DropWindow window;
  auto target = make_file_drop_target(window.state);
  FakeData text({}, false);
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(&text, 0, window.screen(5, 5), &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragOver(0, window.screen(6, 6), &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  EXPECT_EQ(target->DragLeave(), S_OK);
  ASSERT_EQ(window.events.size(), 2u);
  EXPECT_EQ(window.events[0].kind, Kind::pending);
  EXPECT_EQ(window.events[1].kind, Kind::exited);
  EXPECT_EQ(text.reads, 0);

  // A later drag with files is taken again.
  FakeData files({L"C:\\b.csv"});
  target->DragEnter(&files, 0, window.screen(5, 5), &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  target->DragOver(0, window.screen(6, 6), &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
}

// Whatever another program answers for its file list, the drag is either files in a memory block or
// no drop at all: the same as a drag without files, from entry to drop, with no file event.
TEST(FileDrop, OnlyAMemoryBlockCarriesFiles) {
  struct Case {
    const char* name;
    Answer answer;
    bool taken;
  } cases[] = {
      {"memory block", Answer::files, true},
      {"stream", Answer::stream, false},
      {"file name", Answer::file_name, false},
      {"no medium", Answer::no_medium, false},
      {"null block", Answer::null_block, false},
      {"GetData fails", Answer::refusal, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropWindow window;
    auto target = make_file_drop_target(window.state);
    testing::LogCapture log;
    FakeData data({L"C:\\menu\\soup.png"}, true, c.answer);
    DWORD expected = c.taken ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragEnter(&data, MK_LBUTTON, window.screen(10, 10), &effect), S_OK);
    EXPECT_EQ(effect, expected);
    effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragOver(MK_LBUTTON, window.screen(12, 12), &effect), S_OK);
    EXPECT_EQ(effect, expected);
    effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->Drop(&data, 0, window.screen(14, 14), &effect), S_OK);
    EXPECT_EQ(effect, expected);

    std::vector<Kind> kinds;
    for (const auto& event : window.events) kinds.push_back(event.kind);
    if (c.taken) {
      EXPECT_EQ(kinds, (std::vector<Kind>{Kind::entered, Kind::pending, Kind::submit}));
      EXPECT_EQ(window.events[0].paths, std::vector<std::filesystem::path>{L"C:\\menu\\soup.png"});
    } else {
      EXPECT_EQ(kinds, (std::vector<Kind>{Kind::pending, Kind::submit}));
    }
    EXPECT_EQ(data.reads, 1);
    EXPECT_EQ(data.stream_references_left(), 0u) << "the medium is released";
  }
}

// The system's drag-image helper as the drop target calls it: which entries it was given, with
// which effect.
class FakeDragImages final : public IDropTargetHelper {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDropTargetHelper) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE DragEnter(HWND, IDataObject*, POINT*, DWORD effect) override {
    entries.push_back(effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DragOver(POINT*, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, POINT*, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }

  std::vector<DWORD> entries;  // the effect of each DragEnter

 private:
  ULONG refs_ = 1;
};

// The drag image enters with a drag that offers no files (as "no drop") or files that could be read
// (as "copy"); a file list that cannot be read ends the entry before the helper is called.
TEST(FileDrop, TheDragImageEntersUnlessTheFileListCannotBeRead) {
  struct Case {
    const char* name;
    bool has_files;
    Answer answer;
    std::vector<DWORD> entries;
  } cases[] = {
      {"memory block", true, Answer::files, {DROPEFFECT_COPY}},
      {"text only", false, Answer::files, {DROPEFFECT_NONE}},
      {"stream", true, Answer::stream, {}},
      {"file name", true, Answer::file_name, {}},
      {"no medium", true, Answer::no_medium, {}},
      {"null block", true, Answer::null_block, {}},
      {"GetData fails", true, Answer::refusal, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDragImages images;
    DropWindow window;
    window.state->drag_drop_helper = ComPtr<IDropTargetHelper>::share(&images);
    auto target = make_file_drop_target(window.state);
    testing::LogCapture log;
    FakeData data({L"C:\\menu\\soup.png"}, c.has_files, c.answer);
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragEnter(&data, MK_LBUTTON, window.screen(10, 10), &effect), S_OK);
    EXPECT_EQ(images.entries, c.entries);
  }
}

TEST(FileDrop, AFailedRegistrationIsLoggedAndTheWindowGoesOn) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    DropWindow window;
    register_file_drop_target(window.state);
    testing::LogCapture log;
    register_file_drop_target(window.state);
    EXPECT_TRUE(log.has("unable to register drag-drop event: "));
    EXPECT_TRUE(IsWindow(window.hwnd));
    EXPECT_EQ(RevokeDragDrop(window.hwnd), S_OK);
  }
  OleUninitialize();
}

TEST(FileDrop, WithoutACallbackTheDragIsStillAnswered) {
  DropWindow window;
  window.state->callbacks.input = nullptr;
  auto target = make_file_drop_target(window.state);
  FakeData data({L"C:\\a.csv"});
  DWORD effect = 0;
  EXPECT_EQ(target->DragEnter(&data, 0, window.screen(1, 1), &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  EXPECT_EQ(target->Drop(&data, 0, window.screen(1, 1), &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
}

TEST(FileDrop, NullDataIsRefused) {
  DropWindow window;
  auto target = make_file_drop_target(window.state);
  DWORD effect = 0;
  EXPECT_EQ(target->DragEnter(nullptr, 0, window.screen(1, 1), &effect), E_POINTER);
  EXPECT_EQ(target->Drop(nullptr, 0, window.screen(1, 1), &effect), E_POINTER);
  EXPECT_TRUE(window.events.empty());
}

TEST(FileDrop, AnswersThroughTheLayersComShape) {
  DropWindow window;
  auto target = make_file_drop_target(window.state);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(target->QueryInterface(__uuidof(IUnknown), identity.put_void()), S_OK);
  EXPECT_NE(static_cast<void*>(identity.get()), static_cast<void*>(target.get()));
  ComPtr<IDropTarget> own;
  ASSERT_EQ(identity->QueryInterface(__uuidof(IDropTarget), own.put_void()), S_OK);
  EXPECT_EQ(own.get(), target.get());
  for (const IID& iid : {__uuidof(IAgileObject), __uuidof(IMarshal), __uuidof(IWeakReferenceSource)}) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(target->QueryInterface(iid, answer.put_void()), S_OK);
  }
}

TEST(FileDrop, RevokingLetsTheStateGo) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    DropWindow window;
    register_file_drop_target(window.state);
    EXPECT_GT(window.state.use_count(), 1);
    EXPECT_EQ(RegisterDragDrop(window.hwnd, make_file_drop_target(window.state).get()), DRAGDROP_E_ALREADYREGISTERED);
    EXPECT_EQ(RevokeDragDrop(window.hwnd), S_OK);
    EXPECT_EQ(window.state.use_count(), 1);
  }
  OleUninitialize();
}

// A window of the layer takes drops from its creation, and its drop target lets the window's state
// go once the window is closed.
class LayerWindowDrops : public testing::WindowFixture {};

TEST_F(LayerWindowDrops, RegisteredAtCreationAndReleasedAfterClose) {
  WindowsWindow* window = open(params(testing::on_screen({200, 150})));
  ASSERT_NE(window, nullptr);
  std::weak_ptr<WindowsWindowState> state = window->state();
  DropWindow other;
  EXPECT_EQ(RegisterDragDrop(window->state()->hwnd, make_file_drop_target(other.state).get()),
            DRAGDROP_E_ALREADYREGISTERED);
  drop(window);
  EXPECT_TRUE(testing::pump_until([&] { return state.expired(); })) << "something still holds the closed window";
}

}  // namespace
}  // namespace vexa::windows
