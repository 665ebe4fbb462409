// vortalpe-seedpack XML OUT: packs a seed project's XML source into a project
// file with the engine's own reader and writer, so that the installed seeds
// are exactly what the engine saves.
#include <cstdio>
#include <filesystem>

#include "engine/XmlFile.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/vortalpe/PubVorPE.h"

namespace {

struct FsRef {
  explicit FsRef(const std::filesystem::path& path) : ref(Lumo0FSRCreateWithPath(zx::FromPath(path).c_str())) {}
  ~FsRef() { Lumo0FSRRelease(ref); }
  OpacLumoFSRef* ref;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vortalpe-seedpack XML OUT\n");
    return 2;
  }
  const std::filesystem::path source = argv[1], target = argv[2];
  const auto xml = zx::ReadWholeFile(source);
  if (!xml) {
    std::fprintf(stderr, "vortalpe-seedpack: cannot read %s\n", argv[1]);
    return 1;
  }
  std::filesystem::create_directories(target.parent_path());
  const std::filesystem::path plain = target.string() + ".xml-file";
  if (!zx::ReplaceFileAtomically(plain, vortalpe::FileFromXml(*xml))) return 1;

  PubVorPE::IPeEngine* engine = nullptr;
  if (VorPE_CreateProject(&PubVorPE::CLSID_VortalPE, &engine) != 0) return 1;
  int status = 1;
  {
    FsRef in(plain), out(target);
    if (PubVorPE::IProject* project = engine->Open(in.ref)) {
      status = project->Save(out.ref) ? 0 : 1;
      project->Release();
    } else {
      std::fprintf(stderr, "vortalpe-seedpack: %s does not open\n", argv[1]);
    }
  }
  engine->Release();
  std::filesystem::remove(plain);
  return status;
}
