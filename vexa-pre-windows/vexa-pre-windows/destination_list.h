// The taskbar jump list: a "Recent Folders" category with one entry per recently opened set of
// folders, and tasks made from the framework's dock menu. Every entry starts the running program
// again with arguments ("--dock-action <n>" or the quoted folder paths). The list is written on a
// background thread; what the writing needs of the shell sits behind `DestinationListWriter`, so
// the steps are the same for the shell's list and for a recording stand-in in tests.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <objectarray.h>

#include "vexa/error.h"
#include "vexa/platform.h"

namespace vexa::windows {

inline constexpr std::wstring_view recent_folders_category = L"Recent Folders";
// A removed entry's description is read into a buffer of this many UTF-16 units.
inline constexpr size_t jump_list_description_units = 1024;

// One dock-menu item as a jump-list task; the action stays in the platform state, found by index.
struct JumpListTask {
  std::string name;
  std::string description;  // the entry's tooltip
  std::shared_ptr<const Action> action;
};

// What a background job gets of a task: its title and tooltip.
using JumpListTaskTitle = std::pair<std::string, std::string>;

// One shell link of the list; its target is always the running program.
struct JumpListLink {
  std::wstring arguments;
  std::wstring description;
  std::optional<std::wstring> icon;  // icon file, index 0
  std::wstring title;
  friend bool operator==(const JumpListLink&, const JumpListLink&) = default;
};

// Only action items become tasks; anything else is an error.
Result<JumpListTask> dock_menu_item_to_task(const MenuItem& item);
// The accepted items in order; each rejected one is logged and left out.
std::vector<JumpListTask> dock_menu_items_to_tasks(std::vector<MenuItem> items);
std::vector<JumpListTaskTitle> jump_list_task_titles(const std::vector<JumpListTask>& tasks);

// Equal path by path, component by component (a doubled or trailing separator makes no
// difference), with letter case.
bool same_path_lists(const PathList& a, const PathList& b);

// The link of a recent entry and of the dock task at `index`.
JumpListLink recent_entry_link(const PathList& entry);
JumpListLink dock_task_link(size_t index, const JumpListTaskTitle& task);
// A removed entry, read back from its link's description.
PathList path_list_from_description(std::wstring_view description);

// The entries the user removed from the list, read from their links' descriptions; any failing
// read ends the update.
Result<std::vector<PathList>> removed_entries(IObjectArray& removed);

// The shell's destination list, one update at a time.
class DestinationListWriter {
 public:
  virtual ~DestinationListWriter() = default;
  // Starts the update; answers the entries the user removed from the list.
  virtual Result<std::vector<PathList>> begin_list() = 0;
  virtual Result<void> append_category(std::wstring_view name, std::span<const JumpListLink> links) = 0;
  virtual Result<void> add_user_tasks(std::span<const JumpListLink> links) = 0;
  virtual Result<void> commit_list() = 0;
};

// Writes the list: recent entries the user has not removed, then the tasks; answers the removed
// entries. A failure leaves the list uncommitted.
Result<std::vector<PathList>> update_jump_list(std::span<const PathList> recent,
                                               std::span<const JumpListTaskTitle> tasks, DestinationListWriter& writer);

// The same against the shell's list of this process's application id, on the calling thread.
Result<std::vector<PathList>> update_windows_jump_list(std::span<const PathList> recent,
                                                       std::span<const JumpListTaskTitle> tasks);

// The background job of the platform's operations: a failure is logged and answers no entries.
std::vector<PathList> update_jump_list_task(std::shared_ptr<const std::vector<PathList>> recent,
                                            std::vector<JumpListTaskTitle> tasks);

}  // namespace vexa::windows
