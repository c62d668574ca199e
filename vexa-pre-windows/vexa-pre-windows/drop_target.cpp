#include "vexa-pre-windows/drop_target.h"

#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "vexa-pre-windows/accessibility.h"
#include "vexa-pre-windows/clipboard.h"
#include "vexa-pre-windows/com_object.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// A drag image is only a convenience: its failure is told and the drag goes on.
void log_helper_failure(const char* call, HRESULT hr) {
  if (FAILED(hr)) {
    log::error(drop_target_target, "The drag image helper's {} failed: {}", call,
               os_error(static_cast<uint32_t>(hr)).to_string());
  }
}

// The window's input callback sees every drop event; without one the event is lost.
void forward_file_drop_event(WindowsWindowState& state, FileDropEvent event) {
  state.dispatch_input(std::move(event));
}

// What a drag carries for the window: whether it offers a file list at all, and the files when the
// list could be read (a list that could not be read is logged here).
struct DraggedFiles {
  bool offered = false;
  std::optional<std::vector<std::filesystem::path>> paths;
};

// Only a memory block is read: another program may answer with any medium, and a stream or file
// read as a block would point the reading at something else entirely.
DraggedFiles read_dragged_files(IDataObject& data) {
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  if (data.QueryGetData(&format) != S_OK) return {};
  DraggedFiles unreadable{.offered = true, .paths = std::nullopt};
  STGMEDIUM medium{};
  if (HRESULT hr = data.GetData(&format, &medium); FAILED(hr)) {
    log::error(drop_target_target, "Reading the dragged files failed: {}",
               os_error(static_cast<uint32_t>(hr)).to_string());
    return unreadable;
  }
  struct Release {
    STGMEDIUM& medium;
    ~Release() { ReleaseStgMedium(&medium); }
  } release{medium};
  if (medium.tymed != TYMED_HGLOBAL) {
    log::error(drop_target_target, "The dragged files came in a medium other than memory ({}); the drag is refused",
               medium.tymed);
    return unreadable;
  }
  if (!medium.hGlobal) return unreadable;
  void* drop = GlobalLock(medium.hGlobal);
  if (!drop) return unreadable;
  std::vector<std::filesystem::path> paths;
  read_dropped_file_names(static_cast<HDROP>(drop), paths);
  GlobalUnlock(medium.hGlobal);
  return {.offered = true, .paths = std::move(paths)};
}

class FileDropTarget final : public ComObject<FileDropTarget, IDropTarget> {
 public:
  explicit FileDropTarget(std::shared_ptr<WindowsWindowState> state) : state_(std::move(state)) {}

  static bool is_own_interface(REFIID iid) { return iid == __uuidof(IDropTarget); }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) noexcept override {
    if (!data) return E_POINTER;
    DraggedFiles dragged = read_dragged_files(*data);
    offers_files_ = dragged.paths.has_value();
    set_effect(effect, chosen_effect());
    if (dragged.paths) {
      forward_file_drop_event(*state_,
                              {FileDropEvent::Kind::entered, drop_position(*state_, point), std::move(*dragged.paths)});
    }
    // A file list that could not be read ends the entry here: the drag image is not shown for it.
    if (dragged.offered && !dragged.paths) return S_OK;
    if (state_->drag_drop_helper) {
      POINT p{point.x, point.y};
      log_helper_failure("DragEnter", state_->drag_drop_helper->DragEnter(state_->hwnd, data, &p, chosen_effect()));
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) noexcept override {
    // A drag without files is never taken, so it is answered "no drop" all the way.
    set_effect(effect, chosen_effect());
    if (state_->drag_drop_helper) {
      POINT p{point.x, point.y};
      log_helper_failure("DragOver", state_->drag_drop_helper->DragOver(&p, chosen_effect()));
    }
    forward_file_drop_event(*state_, {FileDropEvent::Kind::pending, drop_position(*state_, point), {}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DragLeave() noexcept override {
    if (state_->drag_drop_helper) log_helper_failure("DragLeave", state_->drag_drop_helper->DragLeave());
    offers_files_ = false;
    forward_file_drop_event(*state_, {FileDropEvent::Kind::exited, {}, {}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) noexcept override {
    if (!data) return E_POINTER;
    set_effect(effect, chosen_effect());
    if (state_->drag_drop_helper) {
      POINT p{point.x, point.y};
      log_helper_failure("Drop", state_->drag_drop_helper->Drop(data, &p, chosen_effect()));
    }
    offers_files_ = false;
    forward_file_drop_event(*state_, {FileDropEvent::Kind::submit, drop_position(*state_, point), {}});
    return S_OK;
  }

 private:
  DWORD chosen_effect() const { return offers_files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE; }
  static void set_effect(DWORD* effect, DWORD value) {
    if (effect) *effect = value;
  }

  std::shared_ptr<WindowsWindowState> state_;
  bool offers_files_ = false;  // the current drag carries files
};

}  // namespace

PointF drop_position(const WindowsWindowState& state, POINTL screen) {
  POINT p{screen.x, screen.y};
  if (!ScreenToClient(state.hwnd, &p)) {
    log::error(drop_target_target, "Converting a drop position failed: {}", last_error().to_string());
    p = {screen.x, screen.y};
  }
  return {static_cast<float>(p.x) / state.scale_factor, static_cast<float>(p.y) / state.scale_factor};
}

ComPtr<IDropTarget> make_file_drop_target(std::shared_ptr<WindowsWindowState> state) {
  auto target = FileDropTarget::make(std::move(state));
  return ComPtr<IDropTarget>::share(target->interface_pointer());
}

void register_file_drop_target(const std::shared_ptr<WindowsWindowState>& state) {
  auto target = make_file_drop_target(state);
  if (HRESULT hr = RegisterDragDrop(state->hwnd, target.get()); FAILED(hr)) {
    log::error(drop_target_target, "unable to register drag-drop event: {}",
               os_error(static_cast<uint32_t>(hr)).to_string());
  }
}

void revoke_file_drop_target(WindowsWindowState& state) {
  // Revoking goes through COM's lock of its interfaces, which an automation client can leave held for
  // good; OLE wants it from the thread that registered, so COM is asked first on a thread of its own.
  if (!com_answers_within(closing_call_timeout)) {
    log::error(drop_target_target, "COM did not answer; the closing window's drop target stays registered");
    return;
  }
  RevokeDragDrop(state.hwnd);
}

}  // namespace vexa::windows
