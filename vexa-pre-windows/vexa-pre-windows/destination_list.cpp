// The jump list's tasks and recent entries, and the writer over the shell's destination list.
#include "vexa-pre-windows/destination_list.h"

#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/shell.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

using win32::ComPtr;

// ---- tasks and entries ----------------------------------------------------------------------------

Result<JumpListTask> dock_menu_item_to_task(const MenuItem& item) {
  // Separators, submenus and action items without an action object are all rejected.
  if (item.kind != MenuItem::Kind::action || !item.action) {
    return std::unexpected(Error(fmt::format("only action items are supported for the dock menu on Windows: {}",
                                             item.name.empty() ? "an unnamed item" : item.name)));
  }
  // Only "New Window" gets a written tooltip; every other task uses its own name as its tooltip.
  std::string description = item.name == "New Window" ? "Opens a new window" : item.name;
  return JumpListTask{item.name, std::move(description), item.action};
}

std::vector<JumpListTask> dock_menu_items_to_tasks(std::vector<MenuItem> items) {
  std::vector<JumpListTask> tasks;
  for (const MenuItem& item : items) {
    auto task = dock_menu_item_to_task(item);
    if (!task) {
      // A rejected item does not stop the rest. The accepted tasks keep their order, and that
      // order gives the indexes used by dock_task_link.
      log_failure(platform_target, task.error());
      continue;
    }
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

std::vector<JumpListTaskTitle> jump_list_task_titles(const std::vector<JumpListTask>& tasks) {
  std::vector<JumpListTaskTitle> titles;
  // Each pair is (name, tooltip). A task's position here becomes its "--dock-action" number.
  for (const JumpListTask& task : tasks) titles.emplace_back(task.name, task.description);
  return titles;
}

bool same_path_lists(const PathList& a, const PathList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = a[i].begin(), y = b[i].begin();
    auto skip_empty = [](auto& it, auto end) {
      while (it != end && it->empty()) ++it;
    };
    while (true) {
      skip_empty(x, a[i].end());
      skip_empty(y, b[i].end());
      // Both paths must run out together; if one still has components, they differ.
      if (x == a[i].end() || y == b[i].end()) {
        if (x != a[i].end() || y != b[i].end()) return false;
        break;
      }
      // The root directory's separator is a component of its own; any spelling of it is one.
      bool x_separator = x->native().find_first_not_of(L"\\/") == std::wstring::npos;
      bool y_separator = y->native().find_first_not_of(L"\\/") == std::wstring::npos;
      // A separator matches only a separator. Names are compared as exact native strings, so "A"
      // and "a" differ.
      if (x_separator != y_separator || (!x_separator && x->native() != y->native())) return false;
      ++x;
      ++y;
    }
  }
  return true;
}

// The last name in the path, also when a separator ends it ("march" for C:\shifts\march\); empty
// for a drive root, which has no name of its own.
std::filesystem::path last_component(const std::filesystem::path& path) {
  std::filesystem::path name;
  for (const std::filesystem::path& part : path.relative_path()) {
    if (!part.empty()) name = part;
  }
  return name;
}

// Joins each path three ways. Arguments are quoted and separated by spaces, the description has
// one full path per line, and the title is a comma list of last names. For a drive root with no
// last name, the title uses the full text.
JumpListLink recent_entry_link(const PathList& entry) {
  JumpListLink link;
  for (size_t i = 0; i < entry.size(); ++i) {
    const std::filesystem::path& path = entry[i];
    std::wstring text = to_wide(to_utf8(path.native()));
    std::filesystem::path name = last_component(path);
    if (i > 0) {
      link.arguments += L' ';
      // The newline-joined description is what path_list_from_description splits to recognise this
      // entry once the user removes it.
      link.description += L'\n';
      link.title += L", ";
    }
    // Quoted as the program's argument splitting reads it back: "C:\" alone would end in a quote.
    link.arguments += quote_argument(path.native());
    link.description += text;
    link.title += name.empty() ? text : to_wide(to_utf8(name.native()));
  }
  link.icon = L"explorer.exe";
  return link;
}

JumpListLink dock_task_link(size_t index, const JumpListTaskTitle& task) {
  // JumpListLink fields in order are arguments, description (the tooltip, from second), no icon,
  // and title (from first).
  return JumpListLink{L"--dock-action " + std::to_wstring(index), to_wide(task.second), std::nullopt,
                      to_wide(task.first)};
}

// Splits on '\n' with one path per line. "C:\a\nD:\b" gives two paths. An empty description gives
// one empty path, and a trailing newline gives a trailing empty path.
PathList path_list_from_description(std::wstring_view description) {
  PathList paths;
  while (true) {
    size_t end = description.find(L'\n');
    paths.emplace_back(std::wstring(description.substr(0, end)));
    if (end == std::wstring_view::npos) break;
    description = description.substr(end + 1);
  }
  return paths;
}

Result<std::vector<PathList>> update_jump_list(std::span<const PathList> recent,
                                               std::span<const JumpListTaskTitle> tasks,
                                               DestinationListWriter& writer) {
  // begin_list must come first. Its removed entries decide which recent entries may be written,
  // and a failure here returns before anything else is called.
  auto removed = writer.begin_list();
  if (!removed) return removed;
  std::vector<JumpListLink> folders;
  for (const PathList& entry : recent) {
    bool was_removed = std::any_of(removed->begin(), removed->end(), [&](const PathList& gone) {
      return gone.size() == entry.size() && same_path_lists(gone, entry);
    });
    // An entry matching any removed one by size and components is left out, so a removed folder
    // set is not put back.
    if (!was_removed) folders.push_back(recent_entry_link(entry));
  }
  // With no recent entries left, no category is appended at all.
  if (!folders.empty()) {
    if (auto added = writer.append_category(recent_folders_category, folders); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  std::vector<JumpListLink> task_links;
  for (size_t i = 0; i < tasks.size(); ++i) task_links.push_back(dock_task_link(i, tasks[i]));
  // Tasks are added even when there are none.
  if (auto added = writer.add_user_tasks(task_links); !added) return std::unexpected(std::move(added.error()));
  // The list is committed only after every earlier step succeeded; any earlier return leaves it
  // uncommitted.
  if (auto committed = writer.commit_list(); !committed) return std::unexpected(std::move(committed.error()));
  // The removed entries are answered so the caller can drop them from its recent list.
  return removed;
}

// ---- the shell's destination list -----------------------------------------------------------------

namespace {

Result<std::wstring> running_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  // A full buffer may mean truncation, so the buffer doubles from MAX_PATH: 260, 520, … 16640. The
  // next size, 33280, exceeds 32768, and the loop gives up.
  while (buffer.size() <= 32'768) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(last_error("Reading the executable's path"));
    // n equal to the buffer size means the path was cut off; only a shorter result is complete.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::unexpected(Error("the executable's path is too long"));
}

Result<ComPtr<IShellLinkW>> create_shell_link(const JumpListLink& link) {
  ComPtr<IShellLinkW> shell_link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a shell link"));
  // Every link targets the running executable; only the arguments tell the entries apart.
  auto program = running_program_path();
  if (!program) return std::unexpected(std::move(program.error()));
  if (auto set = check_hresult(shell_link->SetPath(program->c_str()), "Setting the link's path"); !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto set = check_hresult(shell_link->SetArguments(link.arguments.c_str()), "Setting the link's arguments");
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto set = check_hresult(shell_link->SetDescription(link.description.c_str()), "Setting the link's description");
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  // Only recent-entry links set an icon; dock tasks leave it unset.
  if (link.icon) {
    if (auto set = check_hresult(shell_link->SetIconLocation(link.icon->c_str(), 0), "Setting the link's icon"); !set) {
      return std::unexpected(std::move(set.error()));
    }
  }
  // The visible title is set through the link's property store under PKEY_Title. Commit is
  // required for it to take effect.
  ComPtr<IPropertyStore> properties;
  if (auto q = check_hresult(shell_link.query(properties), "Querying the link's properties"); !q) {
    return std::unexpected(std::move(q.error()));
  }
  PROPVARIANT title;
  if (auto made = check_hresult(InitPropVariantFromString(link.title.c_str(), &title), "Making the link's title");
      !made) {
    return std::unexpected(std::move(made.error()));
  }
  HRESULT set = properties->SetValue(PKEY_Title, title);
  // Cleared before the result is checked, so the string is released on both paths.
  PropVariantClear(&title);
  if (FAILED(set)) return std::unexpected(hresult_error(set, "Setting the link's title"));
  if (auto committed = check_hresult(properties->Commit(), "Committing the link's title"); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return shell_link;
}

Result<ComPtr<IObjectCollection>> collection_of(std::span<const JumpListLink> links) {
  ComPtr<IObjectCollection> collection;
  HRESULT hr = CoCreateInstance(CLSID_EnumerableObjectCollection, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IObjectCollection, collection.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a jump-list collection"));
  // One link that cannot be built fails the whole collection; nothing partial is returned.
  for (const JumpListLink& link : links) {
    auto shell_link = create_shell_link(link);
    if (!shell_link) return std::unexpected(std::move(shell_link.error()));
    if (auto added = check_hresult(collection->AddObject(shell_link->get()), "Adding a jump-list link"); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return collection;
}

class ShellDestinationList final : public DestinationListWriter {
 public:
  explicit ShellDestinationList(ComPtr<ICustomDestinationList> list) : list_(std::move(list)) {}

  Result<std::vector<PathList>> begin_list() override {
    UINT slots = 0;
    ComPtr<IObjectArray> removed;
    // The slot count is not used. BeginList must precede AppendCategory, AddUserTasks and
    // CommitList on the same list.
    HRESULT hr = list_->BeginList(&slots, IID_IObjectArray, removed.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Beginning the jump list"));
    return removed_entries(*removed.get());
  }

  Result<void> append_category(std::wstring_view name, std::span<const JumpListLink> links) override {
    auto collection = collection_of(links);
    if (!collection) return std::unexpected(std::move(collection.error()));
    UINT count = 0;
    // A collection that cannot be counted or is empty makes no category.
    if (FAILED((*collection)->GetCount(&count)) || count == 0) return {};
    ComPtr<IObjectArray> array;
    if (auto q = check_hresult(collection->query(array), "Querying the category's entries"); !q) return q;
    std::wstring category(name);
    return check_hresult(list_->AppendCategory(category.c_str(), array.get()), "Appending a jump-list category");
  }

  Result<void> add_user_tasks(std::span<const JumpListLink> links) override {
    auto collection = collection_of(links);
    if (!collection) return std::unexpected(std::move(collection.error()));
    ComPtr<IObjectArray> array;
    if (auto q = check_hresult(collection->query(array), "Querying the jump-list tasks"); !q) return q;
    return check_hresult(list_->AddUserTasks(array.get()), "Adding the jump-list tasks");
  }

  Result<void> commit_list() override { return check_hresult(list_->CommitList(), "Committing the jump list"); }

 private:
  ComPtr<ICustomDestinationList> list_;
};

}  // namespace

Result<std::vector<PathList>> removed_entries(IObjectArray& removed) {
  UINT count = 0;
  if (HRESULT c = removed.GetCount(&count); FAILED(c)) {
    return std::unexpected(hresult_error(c, "Counting the removed jump-list entries"));
  }
  std::vector<PathList> entries;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IShellLinkW> link;
    if (HRESULT g = removed.GetAt(i, IID_IShellLinkW, link.put_void()); FAILED(g)) {
      return std::unexpected(hresult_error(g, "Reading a removed jump-list entry"));
    }
    // Each description is read into a buffer of jump_list_description_units units.
    std::wstring description(jump_list_description_units, L'\0');
    if (HRESULT d = link->GetDescription(description.data(), static_cast<int>(description.size())); FAILED(d)) {
      return std::unexpected(hresult_error(d, "Reading a removed jump-list entry's description"));
    }
    // Trimmed at the first null, bounded by the buffer, so a full buffer with no terminator still
    // has a defined length.
    description.resize(wcsnlen(description.data(), description.size()));
    entries.push_back(path_list_from_description(description));
  }
  return entries;
}

Result<std::vector<PathList>> update_windows_jump_list(std::span<const PathList> recent,
                                                       std::span<const JumpListTaskTitle> tasks) {
  ComPtr<ICustomDestinationList> list;
  // A fresh destination list object is created for each update; nothing is kept between updates.
  HRESULT hr = CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER, IID_ICustomDestinationList,
                                list.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating the jump list"));
  ShellDestinationList writer(std::move(list));
  return update_jump_list(recent, tasks, writer);
}

std::vector<PathList> update_jump_list_task(std::shared_ptr<const std::vector<PathList>> recent,
                                            std::vector<JumpListTaskTitle> tasks) {
  // Declared first, so it outlives every COM object the update creates on this thread.
  ShellApartment apartment;
  // A null recent list is treated as empty: only the tasks are written, and the removed entries
  // are still answered.
  auto removed = update_windows_jump_list(recent ? *recent : std::vector<PathList>{}, tasks);
  if (!removed) {
    log_failure(platform_target, removed.error());
    // On failure, no entries are reported as removed, so the caller's recent list stays as it is.
    return {};
  }
  return std::move(*removed);
}

}  // namespace vexa::windows
