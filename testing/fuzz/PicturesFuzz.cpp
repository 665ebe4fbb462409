// Picture files through the imaging layer's import, as a viewer opens them:
// whole with layers, flattened, fitted to a thumbnail, at a reduced level, at
// an eighth and for their description only. The format is found from the
// bytes, so one harness covers JPEG, PNG, TIFF, BMP (RLE too), PSD and the
// rest.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/lumo/Lumo.h"

namespace {

std::string g_path;

int Import(int mode, int level = 2) {
  LUMO_FILE_RECORD file{};
  std::wstring(g_path.begin(), g_path.end()).copy(file.path, 259);
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = mode;
  request.channelFlags = LUMO_CHANNELS_ALL;
  request.planeOption = 1;
  request.fitWidth = 160;
  request.fitHeight = 120;
  request.level = level;
  void* picture = lumoCreatePicture(0);
  const int result = lumoImportToPicture(nullptr, &file, picture, &request);
  lumoDestroyPicture(picture);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("TMPDIR");
  g_path = std::string(folder && *folder ? folder : "/tmp") + "/zx-fuzz-picture-" + std::to_string(::getpid());
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(g_path.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  // Only a description that reads leads on to the pixels, as in a viewer.
  if (Import(LUMO_MODE_INFO) != 0) return 0;
  for (int mode : {LUMO_MODE_ALL_LAYERS, LUMO_MODE_MERGED, LUMO_MODE_FIT, LUMO_MODE_LEVEL, LUMO_MODE_EIGHTHS})
    Import(mode);
  // Eighth size: the JPEG decoder of its own.
  Import(LUMO_MODE_EIGHTHS, 1);
  return 0;
}
