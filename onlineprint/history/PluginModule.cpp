/*
 * Keeps one module slot with its own lock for each kind of user, so loading for one user never
 * blocks another.
 */
#include "history/PluginModule.h"

#include <memory>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/Module.h"

namespace {

struct Slot {
  std::mutex lock;
  std::unique_ptr<zx::Module> module;
};

Slot& SlotOf(PluginUser user) {
  // The size must match the number of PluginUser values, which serve as indexes.
  static Slot slots[3];
  return slots[static_cast<int>(user)];
}

}  // namespace

CreateCheckOutProcessProc PluginFactory(PluginUser user, const std::wstring& path, bool* missingExport) {
  if (missingExport) *missingExport = false;
  Slot& slot = SlotOf(user);
  std::lock_guard lock(slot.lock);
  if (!slot.module) {
    // The path matters only while the slot is empty; a module already loaded is used whatever path
    // is passed.
    if (path.empty()) return nullptr;
    auto module = std::make_unique<zx::Module>(path);
    if (!module->loaded()) {
      zx::DebugOutput(L"checkout plug-in not loaded");
      return nullptr;
    }
    slot.module = std::move(module);
  }
  auto create = slot.module->function<CreateCheckOutProcessProc>(kCreateCheckOutProcessName);
  if (!create) {
    slot.module.reset();
    if (missingExport) *missingExport = true;
  }
  return create;
}

bool PluginLoaded(PluginUser user) {
  Slot& slot = SlotOf(user);
  std::lock_guard lock(slot.lock);
  return slot.module != nullptr;
}
