#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/iptc/Iptc.h"
#include "platform/lumo/Lumo.h"
#include "testing/Fixtures.h"

extern "C" HRESULT DLLGetIPTCObj(GUID classId, GUID interfaceId, void** out);

namespace fs = std::filesystem;

namespace {

// The first metadata reads of the process, through this component and through
// the imaging platform's picture import at once, as the viewer's IPTC calls
// meet the render threads' picture reads: exiv2 (and its XMP toolkit, which
// both reach through the file's XMP packet) is started once, and every read
// gives the file's values.
TEST(IptcThreads, FirstReadsRaceThePictureReaders) {
  const fs::path folder = zx::testing::MakeTempFolder("iptcthreads");
  const fs::path photo = folder / "photo.jpg";
  zx::testing::WriteBytes(folder / "q.ppm", "P6\n16 8\n255\n" + std::string(16 * 8 * 3, '\x40'));
  zx::testing::RunProgram("/usr/bin/cjpeg", {"-outfile", photo.string(), (folder / "q.ppm").string()});
  zx::testing::RunProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Orientation#=6",
                                                "-IPTC:Caption-Abstract=caption", "-XMP-dc:Title=title",
                                                "-XMP-dc:Subject=one", photo.string()});
  ASSERT_FALSE(zx::testing::ReadBytes(photo).empty());

  zx::iptc::IIptcObject* iptc = nullptr;
  ASSERT_EQ(DLLGetIPTCObj(zx::iptc::kClassId, zx::iptc::kInterfaceId, reinterpret_cast<void**>(&iptc)), S_OK);
  LUMO_FILE_RECORD file{};
  photo.wstring().copy(file.path, 259);

  std::atomic<int> ready{0}, failures{0};
  std::vector<std::thread> threads;
  const int count = 8;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      for (int round = 0; round < 10; ++round) {
        if (t % 2 == 0) {
          LUMO_IMPORT_REQUEST request{};
          request.size = sizeof request;
          request.mode = LUMO_MODE_INFO;
          request.channelFlags = LUMO_CHANNELS_ALL;
          void* picture = lumoCreatePicture(0);
          uint16_t orientation = 0;
          if (lumoImportToPicture(nullptr, &file, picture, &request) != 0 ||
              lumoGetExifInfo(picture, LUMO_EXIF_ORIENTATION, &orientation, 2) != 0 || orientation != 6)
            failures.fetch_add(1);
          lumoDestroyPicture(picture);
        } else {
          void* handle = iptc->Open(photo.wstring().c_str(), zx::iptc::kRead);
          wchar_t caption[32] = {};
          long length = 32;
          if (!handle || iptc->GetField(handle, 120, caption, length) != S_OK || std::wstring(caption) != L"caption")
            failures.fetch_add(1);
          if (handle) iptc->Close(handle);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  iptc->Release();
  fs::remove_all(folder);
}

}  // namespace
