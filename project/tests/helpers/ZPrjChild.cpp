// A second process for the folder manager's tests, with its own library root.
//   zprj-child hold FIFO        starts the manager, prints "ready", waits for
//                               a byte on the FIFO, ends it, prints "done"
//   zprj-child resolve TEMPLATE prints "start", resolves the template (the
//                               test kills it on the way), prints the result
//   zprj-child packloop WORKFILE TARGET
//                               writes generation N into "gen.txt" beside the
//                               working file, packs, prints "packed N", and
//                               so on until killed
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Text.h"
#include "project/Pz4PrjLib.h"
#include "project/Pz4ZPrjMgr.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  IPz4PrjLib* lib = nullptr;
  if (fnPz4PrjInit(nullptr, &lib) != 0 || lib == nullptr) return 3;
  CPZ4ZPrjMgr* mgr = lib->GetPz4ZPrjMgr();
  if (mgr == nullptr) return 4;
  if (std::strcmp(argv[1], "hold") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    const int fifo = open(argv[2], O_RDONLY | O_CLOEXEC);
    char c = 0;
    if (fifo < 0 || read(fifo, &c, 1) != 1) return 5;
    close(fifo);
    lib->Release();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "resolve") == 0) {
    std::printf("start\n");
    std::fflush(stdout);
    std::wstring out;
    mgr->ResolveTemplate(out, zx::Utf8ToWide(argv[2]).c_str(), nullptr, 0);
    std::printf("resolved %s\n", zx::WideToUtf8(out).c_str());
    std::fflush(stdout);
    lib->Release();
    return out.empty() ? 1 : 0;
  }
  if (std::strcmp(argv[1], "packloop") == 0 && argc == 4) {
    std::string folder = argv[2];
    folder.resize(folder.rfind('/'));
    for (int generation = 1;; ++generation) {
      FILE* gen = std::fopen((folder + "/gen.txt").c_str(), "w");
      if (gen == nullptr) return 6;
      std::fprintf(gen, "%d", generation);
      std::fclose(gen);
      if (!mgr->PackProject(zx::Utf8ToWide(argv[2]).c_str(), zx::Utf8ToWide(argv[3]).c_str())) return 7;
      std::printf("packed %d\n", generation);
      std::fflush(stdout);
    }
  }
  return 2;
}
