// The information text of a packed project: the short ini text ("[a]",
// key=value lines) that a project carrier keeps in its information block,
// copied from the project file's property block when the project was packed.
// CPz4PackedInfoBuilder writes it; CPz4PrjFileInfoImp reads it back and
// answers questions about it behind IPz4PrjFileInfo.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Unknown.h"
#include "util/TextIniTool.h"

// The project model's interface head: QueryInner, QueryInterface, AddRef,
// Release. Declared here as well so that the content database, which never
// links the project model, can hold these objects.
class IPz4PrjFileInfo {
 public:
  // The inner part's query; the last two arguments are ignored.
  virtual HRESULT QueryInner(const IID& iid, void** object, intptr_t reserved1, intptr_t reserved2) = 0;
  // IID_IUnknown only: the inner part with a reference added.
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

  virtual int32_t IsLoaded() = 0;
  virtual int32_t GetModuleID() = 0;
  // Store the value in `out` and return its text (empty when absent).
  virtual const wchar_t* GetModuleName(std::wstring* out) = 0;
  // The file name of the path without folder and extension.
  virtual const wchar_t* GetProjectName(std::wstring* out) = 0;
  virtual const wchar_t* GetTemplatePath(std::wstring* out) = 0;
  // Renames the file to the new name, folder and extension kept; 0 on
  // success (and for a null name or an empty path), -1 on failure. The
  // object keeps describing its old path.
  virtual int32_t RenameFile(const wchar_t* newName) = 0;
  virtual int32_t GetPrjLocked() = 0;
  virtual int32_t SetPrjLocked(int32_t locked) = 0;
  // `buffer` holds 260 characters; the length, 0 when absent.
  virtual int32_t GetGuid(wchar_t* buffer) = 0;
  // Section "a" of the text held in memory; nothing is written to the file.
  virtual int32_t SetPropertyString(const wchar_t* key, const wchar_t* value) = 0;
  virtual int32_t GetPropertyString(const wchar_t* key, const wchar_t* deflt, wchar_t* buffer, int32_t count) = 0;
  virtual int32_t SetPropertyInt(const wchar_t* key, int32_t value) = 0;
  virtual int32_t GetPropertyInt(const wchar_t* key, int32_t deflt) = 0;
  virtual int32_t SetPropertyStruct(const wchar_t* key, const void* data, uint32_t size) = 0;
  virtual int32_t GetPropertyStruct(const wchar_t* key, void* data, uint32_t size) = 0;
  virtual int32_t Reserved() = 0;

 protected:
  ~IPz4PrjFileInfo() = default;
};

// Reads the information block of one carrier at construction (a null path
// reads nothing); unloaded when the file has no block with text. Starts
// with one reference; released through Release.
class CPz4PrjFileInfoImp final : public IPz4PrjFileInfo {
 public:
  explicit CPz4PrjFileInfoImp(const wchar_t* path);
  CPz4PrjFileInfoImp(const CPz4PrjFileInfoImp&) = delete;
  CPz4PrjFileInfoImp& operator=(const CPz4PrjFileInfoImp&) = delete;

  HRESULT QueryInner(const IID& iid, void** object, intptr_t, intptr_t) override;
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  int32_t IsLoaded() override { return m_loaded; }
  int32_t GetModuleID() override;
  const wchar_t* GetModuleName(std::wstring* out) override;
  const wchar_t* GetProjectName(std::wstring* out) override;
  const wchar_t* GetTemplatePath(std::wstring* out) override;
  int32_t RenameFile(const wchar_t* newName) override;
  int32_t GetPrjLocked() override;
  int32_t SetPrjLocked(int32_t locked) override;
  int32_t GetGuid(wchar_t* buffer) override;
  int32_t SetPropertyString(const wchar_t* key, const wchar_t* value) override;
  int32_t GetPropertyString(const wchar_t* key, const wchar_t* deflt, wchar_t* buffer, int32_t count) override;
  int32_t SetPropertyInt(const wchar_t* key, int32_t value) override;
  int32_t GetPropertyInt(const wchar_t* key, int32_t deflt) override;
  int32_t SetPropertyStruct(const wchar_t* key, const void* data, uint32_t size) override;
  int32_t GetPropertyStruct(const wchar_t* key, void* data, uint32_t size) override;
  int32_t Reserved() override { return 0; }

 private:
  // The reference-counting part handed out for IID_IUnknown.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CPz4PrjFileInfoImp& outer) : m_outer(outer) {}
    HRESULT QueryInterface(const IID& iid, void** object) override { return m_outer.QueryInterface(iid, object); }
    uint32_t AddRef() override { return m_outer.AddRef(); }
    uint32_t Release() override { return m_outer.Release(); }

   private:
    CPz4PrjFileInfoImp& m_outer;
  };

  ~CPz4PrjFileInfoImp() = default;
  void Load();
  const wchar_t* ReadText(const wchar_t* key, std::wstring* out);

  Inner m_inner{*this};
  std::atomic<uint32_t> m_refs{1};
  std::wstring m_path;
  int32_t m_loaded = 0;
  CTextIniTool m_ini;
};

// Builds the information block of a project file from its property block:
// the 1,704-byte head, then the text as UTF-16LE with its zero character.
class CPz4PackedInfoBuilder {
 public:
  explicit CPz4PackedInfoBuilder(const wchar_t* projectPath);
  // Null when nothing was built; passed to InsertFileInJpg.
  const void* GetInfoBlock() const { return m_block.empty() ? nullptr : m_block.data(); }
  void FreeInfoBlock() { std::vector<uint8_t>().swap(m_block); }

 private:
  std::vector<uint8_t> m_block;
};
