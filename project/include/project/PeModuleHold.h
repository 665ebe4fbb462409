// Keeps the project engine's library loaded while a project-model object
// that may still call into it lives.
#pragma once

class CPeModule;

// Projects, pages, objects and undo records hold engine objects until their
// last release, which calls into the engine. Each holds the engine library of
// the library root current when it was built (nothing without a root); the
// library is freed when that root and every holder are gone, in whichever
// order. Not copyable; any thread.
class CPeModuleHold {
 public:
  CPeModuleHold();
  ~CPeModuleHold();
  CPeModuleHold(const CPeModuleHold&) = delete;
  CPeModuleHold& operator=(const CPeModuleHold&) = delete;

 private:
  CPeModule* m_module;
};
