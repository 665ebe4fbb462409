/*
 * Handles the project information text from both ends. The reader takes the information block out
 * of a JPEG, parses its text into an in-memory ini and answers property calls from there; its
 * setters change that ini, and no method here writes it back to the picture. The builder goes the
 * other way: it copies a fixed list of keys from a project file's property block into an ini,
 * turns that into UTF-16LE text and places it behind a binary head. Both sides must agree on the
 * section name, the head size and the little-endian size field.
 */
#include "contentdb/formats/PrjFileInfo.h"

#include <cstring>
#include <filesystem>

#include "contentdb/formats/JpgCarrier.h"
#include "contentdb/formats/PEFileProperty.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "util/PzPath.h"

namespace {

// Shared by the builder and the property calls; if the two used different names, the keys written
// would not be found again.
constexpr wchar_t kSection[] = L"a";
constexpr uint32_t kHeadSize = sizeof(tagPackedInfoHead);
constexpr int32_t kTextChars = 260;

// Puts the bytes together one by one, so the result does not depend on the machine's byte order:
// A8 06 00 00 gives 0x6A8, which is 1704.
uint32_t GetLe32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The keys copied from the property block, in the text's order; true for integers.
struct InfoKey {
  const wchar_t* name;
  // Chooses the typed copy in the builder: integers are converted and written as numbers, the
  // others go through a text buffer.
  bool integer;
};
constexpr InfoKey kInfoKeys[] = {
    {L"ModuleID", true},          {L"PrjLocked", true},          {L"ModuleName", false},
    {L"TemplatePath", false},     {L"papername", false},         {L"Guid", false},
    {L"Type", true},              {L"pz4FileVersion", true},     {L"version", false},
    {L"PEDLLVERSION", false},     {L"zirarorireprodid", true},   {L"zirarorirepaperid", true},
    {L"zirarorireInnerPages", true}, {L"ContentsID", false},     {L"themeid", false},
    {L"BK_FRID", false},          {L"BK_BKGID", false},          {L"BK_SPLID", false},
    {L"ContentsMapID", false},    {L"CoopBookPrjState", true},   {L"UpdateExpireDate", false},
    {L"OrderExpireDate", false},  {L"Email", false},             {L"isoldversion", false},
    {L"CoopBookType", false},     {L"SignNum", false},           {L"CoopBookProdID", true},
    {L"UserEditTime", false},     {L"BookType", true},           {L"luxurybooktype", false},
    {L"PPType", false},           {L"PPNUM", false},             {L"PPPICNUM", true},
    {L"PP2BOOK_PPGUID", false},   {L"PP2BOOK_BOOKGUID", false},  {L"PPAllPrice", false},
    {L"PPFinish", false},         {L"ProdShare", true},
};
// Adding or removing a key means changing this count too, so the list cannot change length
// unnoticed.
static_assert(std::size(kInfoKeys) == 38);

}  // namespace

// ---- CPz4PrjFileInfoImp ----

CPz4PrjFileInfoImp::CPz4PrjFileInfoImp(const wchar_t* path) {
  if (path) m_path = path;
  Load();
}

// Reads the block in two passes, because ReadJpgInfoBlock copies exactly as many bytes as the
// first field asks for. The first pass asks for the 1,704-byte head and gets the stored size in
// that same field; the second asks for the whole block. Any early return leaves m_loaded at 0.
void CPz4PrjFileInfoImp::Load() {
  m_loaded = 0;
  if (m_path.empty()) return;
  std::vector<uint8_t> head(kHeadSize, 0);
  PutLe32(head.data(), kHeadSize);
  if (!ReadJpgInfoBlock(m_path.c_str(), head.data())) return;
  const uint32_t size = GetLe32(head.data());
  // Believed only as far as one information segment can carry it: a stored
  // size is never allocated before that check.
  if (size <= kHeadSize || size > jpgcarrier::kPieceSize) return;
  std::vector<uint8_t> block(size, 0);
  PutLe32(block.data(), size);
  if (!ReadJpgInfoBlock(m_path.c_str(), block.data())) return;
  // The text ends at its zero character or at the end of the block.
  size_t end = kHeadSize;
  while (end + 1 < size && (block[end] || block[end + 1])) end += 2;
  // end moves in steps of two, so whole UTF-16 units are passed on. A 1,709-byte block without a
  // zero character stops at 1,708 and gives 4 bytes of text. Both bytes of a unit must be zero to
  // end it, as plain Latin letters have one zero byte each.
  std::wstring text =
      zx::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(block.data()) + kHeadSize, end - kHeadSize));
  m_loaded = m_ini.Parse(static_cast<uint32_t>(text.size()), text.data()) ? 1 : 0;
}

HRESULT CPz4PrjFileInfoImp::QueryInner(const IID& iid, void** object, intptr_t, intptr_t) {
  return QueryInterface(iid, object);
}

HRESULT CPz4PrjFileInfoImp::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IUnknown*>(&m_inner);
  // The pointer handed out is that of m_inner, but the reference is counted on this object, which
  // contains it.
  AddRef();
  return S_OK;
}

uint32_t CPz4PrjFileInfoImp::AddRef() { return ++m_refs; }

uint32_t CPz4PrjFileInfoImp::Release() {
  // The count is kept in a local because no member may be read after delete.
  const uint32_t left = --m_refs;
  if (left == 0) delete this;
  return left;
}

// The returned pointer belongs to the caller's string and lasts only until that string changes or
// goes away. Without a string the result is a constant empty text.
const wchar_t* CPz4PrjFileInfoImp::ReadText(const wchar_t* key, std::wstring* out) {
  wchar_t text[kTextChars] = {};
  GetPropertyString(key, L"", text, kTextChars);
  if (!out) return L"";
  *out = text;
  return out->c_str();
}

int32_t CPz4PrjFileInfoImp::GetModuleID() { return GetPropertyInt(L"ModuleID", 0); }

const wchar_t* CPz4PrjFileInfoImp::GetModuleName(std::wstring* out) { return ReadText(L"ModuleName", out); }

const wchar_t* CPz4PrjFileInfoImp::GetTemplatePath(std::wstring* out) { return ReadText(L"TemplatePath", out); }

// Comes from the path, not from the ini, so it works even when no block was loaded. Only the last
// extension is dropped: "Album.v2.jpg" gives "Album.v2".
const wchar_t* CPz4PrjFileInfoImp::GetProjectName(std::wstring* out) {
  if (!out) return L"";
  *out = zx::Utf8ToWide(std::filesystem::path(zx::WideToUtf8(m_path)).stem().string());
  return out->c_str();
}

// Gives 0 for a finished rename and also when there is no name or path to work with; -1 means that
// the rename itself failed.
int32_t CPz4PrjFileInfoImp::RenameFile(const wchar_t* newName) {
  if (!newName || m_path.empty()) return 0;
  std::wstring target = m_path;
  CPzPath::ChangePathFileName(target, newName);
  return zx::Files().Rename(zx::WideToUtf8(m_path), zx::WideToUtf8(target)) == 0 ? 0 : -1;
}

int32_t CPz4PrjFileInfoImp::GetPrjLocked() { return GetPropertyInt(L"PrjLocked", 0); }

int32_t CPz4PrjFileInfoImp::SetPrjLocked(int32_t locked) { return SetPropertyInt(L"PrjLocked", locked); }

// The buffer's size is not passed in: the caller must provide room for 260 characters.
int32_t CPz4PrjFileInfoImp::GetGuid(wchar_t* buffer) { return GetPropertyString(L"Guid", L"", buffer, kTextChars); }

int32_t CPz4PrjFileInfoImp::SetPropertyString(const wchar_t* key, const wchar_t* value) {
  return m_ini.SetPropertyString(kSection, key, value);
}

int32_t CPz4PrjFileInfoImp::GetPropertyString(const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                                              int32_t count) {
  return m_ini.GetPropertyString(kSection, key, deflt, buffer, count);
}

int32_t CPz4PrjFileInfoImp::SetPropertyInt(const wchar_t* key, int32_t value) {
  return m_ini.SetPropertyInt(kSection, key, value);
}

int32_t CPz4PrjFileInfoImp::GetPropertyInt(const wchar_t* key, int32_t deflt) {
  return m_ini.GetPropertyInt(kSection, key, deflt);
}

int32_t CPz4PrjFileInfoImp::SetPropertyStruct(const wchar_t* key, const void* data, uint32_t size) {
  return m_ini.SetPropertyStruct(kSection, key, data, size);
}

int32_t CPz4PrjFileInfoImp::GetPropertyStruct(const wchar_t* key, void* data, uint32_t size) {
  return m_ini.GetPropertyStruct(kSection, key, data, size);
}

// ---- CPz4PackedInfoBuilder ----

CPz4PackedInfoBuilder::CPz4PackedInfoBuilder(const wchar_t* projectPath) {
  CPEPropertyWrapper2 property(projectPath);
  if (!property.IsValid()) return;
  CTextIniTool ini;
  for (const InfoKey& key : kInfoKeys) {
    if (key.integer) {
      // Written for absent keys as well, so the text has an entry for each integer key in the
      // list.
      ini.SetPropertyInt(kSection, key.name, property.GetPropertyInt(key.name, 0));
      continue;
    }
    // Declared inside the loop so that it starts cleared for each key: an absent key leaves the
    // buffer alone, and the previous key's value would otherwise be stored under this name.
    wchar_t value[kTextChars] = {};
    property.GetPropertyString(key.name, value, L"", kTextChars);
    ini.SetPropertyString(kSection, key.name, value);
  }
  // The first call, without a buffer, asks for the character count; the second fills a string of
  // that size.
  const uint32_t chars = ini.GetIniStrData(nullptr, 0);
  std::wstring text(chars, L'\0');
  if (!chars || !ini.GetIniStrData(text.data(), chars)) return;
  text.resize(text.find(L'\0'));
  // Characters counted in UTF-16 units, the zero character included.
  const std::string utf16 = zx::WideToUtf16Le(text);
  // The 2 extra bytes are the zero character that ends the text. 100 Latin letters take 200 bytes,
  // so the block is 1,704 + 200 + 2 = 1,906 bytes.
  const uint32_t size = kHeadSize + static_cast<uint32_t>(utf16.size()) + 2;
  // Filling with zeros supplies that final character and leaves the head fields not set below at
  // 0.
  m_block.assign(size, 0);
  PutLe32(m_block.data(), size);
  PutLe32(m_block.data() + 4, 1);
  std::memcpy(m_block.data() + kHeadSize, utf16.data(), utf16.size());
}
