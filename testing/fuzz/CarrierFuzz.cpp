// Pictures that carry a packed project (the JPEG segment carrier) and the
// project information they hold, as the content database reads them from
// any picture it is given. Then the picture becomes a carrier of known data
// and block: reading it back must give exactly those, whatever the picture
// carried before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "contentdb/formats/JpgCarrier.h"
#include "contentdb/formats/PrjFileInfo.h"

namespace {

std::wstring g_in, g_out, g_data, g_carrier;
const std::string kData = "the carried project's bytes, long enough to need a second look";
std::vector<uint8_t> g_block;

// Widens byte by byte without decoding; Write and the exit handler narrow the same way, which
// gives back the original path.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void Write(const std::wstring& path, const void* data, size_t size) {
  std::FILE* out = std::fopen(std::string(path.begin(), path.end()).c_str(), "wb");
  if (!out) std::abort();
  std::fwrite(data, 1, size, out);
  std::fclose(out);
}

void ReadInformation(const wchar_t* path) {
  // Made with new but given up through Release below, not delete.
  auto* info = new CPz4PrjFileInfoImp(path);
  if (info->IsLoaded()) {
    std::wstring text;
    info->GetModuleID();
    info->GetModuleName(&text);
    info->GetProjectName(&text);
    info->GetTemplatePath(&text);
    info->GetPrjLocked();
    wchar_t buffer[260];
    info->GetGuid(buffer);
    info->GetPropertyString(L"ModuleName", L"", buffer, 260);
    info->GetPropertyInt(L"ModuleID", 0);
  }
  info->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = zx::fuzz::ScratchPath("carrier");
  g_in = Wide(base + ".jpg");
  g_out = Wide(base + ".out");
  g_data = Wide(base + ".data");
  g_carrier = Wide(base + "-carrier.jpg");
  // Registered after the global strings were constructed, so it runs before they are destroyed and
  // can still read the paths.
  std::atexit([] {
    for (const std::wstring* path : {&g_in, &g_out, &g_data, &g_carrier})
      std::remove(std::string(path->begin(), path->end()).c_str());
  });
  Write(g_data, kData.data(), kData.size());
  const std::u16string text = u"[a]\r\nModuleID=7\r\nModuleName=Book\r\n";
  // The head, then the text with a terminating zero: 34 code units make (34 + 1) * 2 = 70 bytes
  // after the head. The fill with zeros supplies the terminator, since only the text itself is
  // copied in.
  g_block.assign(sizeof(tagPackedInfoHead) + (text.size() + 1) * 2, 0);
  const uint32_t size = static_cast<uint32_t>(g_block.size());
  // The block's first four bytes hold its whole size, head included.
  std::memcpy(g_block.data(), &size, 4);
  g_block[4] = 1;
  std::memcpy(g_block.data() + sizeof(tagPackedInfoHead), text.data(), text.size() * 2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Write(g_in, data, size);
  std::vector<uint8_t> block(8192);
  // The caller states the wanted size in the block's first four bytes: once for the head alone,
  // once for the full buffer. It is written anew each round because the same buffer is passed
  // again.
  for (uint32_t wanted : {uint32_t{sizeof(tagPackedInfoHead)}, uint32_t{8192}}) {
    std::memcpy(block.data(), &wanted, 4);
    ReadJpgInfoBlock(g_in.c_str(), block.data());
  }
  uint32_t carried = 0;
  LoadFileFromJpg(g_in.c_str(), &carried);
  ExtractFileFromJpg(g_in.c_str(), g_out.c_str(), nullptr);
  ReadInformation(g_in.c_str());

  // An input that cannot be made into a carrier ends here; the checks below apply only once the
  // insertion has succeeded.
  if (!InsertFileInJpgTo(g_in.c_str(), g_data.c_str(), g_block.data(), g_carrier.c_str())) return 0;
  const std::vector<uint8_t> back = LoadFileFromJpg(g_carrier.c_str(), &carried);
  if (std::string(back.begin(), back.end()) != kData) std::abort();  // the carrier gives other data than it took
  std::vector<uint8_t> stored(g_block.size());
  const uint32_t wanted = static_cast<uint32_t>(g_block.size());
  // Only the size is filled in beforehand, so the rest of the block must come from the carrier for
  // the comparison with g_block to hold.
  std::memcpy(stored.data(), &wanted, 4);
  if (ReadJpgInfoBlock(g_carrier.c_str(), stored.data()) != 1 || stored != g_block) std::abort();
  ReadInformation(g_carrier.c_str());
  return 0;
}
