// The library context: what the packer needs of the utility library, the
// imaging layer, the project model, the content database and the outside
// content browser, prepared once per process. Every packer holds a share;
// the context is uninitialised when the last share goes, so that ending one
// packer never pulls the libraries from under another.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Module.h"
#include "platform/Unknown.h"
#include "platform/pz4cb/Pz4CB.h"

class IPz4PrjLib;

namespace bundlo {

// The outside content browser's instance ("Pz4CB.dll", entry
// "fnCreateCBInst"); its start slot is called once with null after the
// instance is made.
using IPz4ContentBrowser = pz4cb::IContentBrowser;
using PFN_CreateCBInst = pz4cb::PFN_CreateCBInst;

class CPZLibContext {
 public:
  static CPZLibContext& Instance();

  // Takes a share for the module (any address inside the program file).
  // 1 when the context is initialised for it (also when it already was),
  // 0 for a null module.
  int Init(const void* module);
  // Gives a share back; the last one uninitialises.
  void UnInit();

  bool IsInitialised() const;
  int32_t Shares() const;
  // Borrowed; null when the library or its entry is missing.
  IPz4PrjLib* GetPrjLib() const;
  IPz4ContentBrowser* GetContentBrowser() const;

 private:
  CPZLibContext() = default;
  ~CPZLibContext();
  void LoadProjectModel();
  void LoadContentBrowser();
  void Teardown();

  mutable std::mutex m_mutex;
  // Fields in the order the context has always kept them.
  const void* m_module = nullptr;
  zx::Module m_prjModule;
  IPz4PrjLib* m_prjLib = nullptr;
  IPz4ContentBrowser* m_cbInst = nullptr;
  zx::Module m_cbModule;
  PFN_CreateCBInst m_cbEntry = nullptr;
  int32_t m_shares = 0;
};

// Any address inside the running program's file: the module handle of the
// process's program.
const void* ProgramModuleHandle();

}  // namespace bundlo
