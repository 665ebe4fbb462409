// Test support: project files made from XML and a dump of a whole project.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/XmlFile.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/vortalpe/PropertyBlock.h"
#include "platform/vortalpe/PubVorPE.h"

namespace vortalpe::testing {

using namespace PubVorPE;

template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// The Ref takes over the one reference the call gives, and is null if no engine was made.
inline Ref<IPeEngine> MakeEngine() {
  IPeEngine* root = nullptr;
  VorPE_CreateProject(&CLSID_VortalPE, &root);
  return Ref<IPeEngine>(root);
}

// Owns the file reference for its scope, so it must outlive every use of ref.
struct FsRef {
  explicit FsRef(const std::filesystem::path& path) : ref(Lumo0FSRCreateWithPath(path.wstring().c_str())) {}
  ~FsRef() { Lumo0FSRRelease(ref); }
  OpacLumoFSRef* ref;
};

inline std::string IdOf(IElement* e) {
  char buffer[256];
  e->GetID(buffer, sizeof buffer);
  return buffer;
}

// The first call, without a blob, gives the size and the second fills the buffer. The length comes
// from the engine, so zero bytes inside the data are kept.
inline std::string UserDataOf(IElement* e) {
  std::string out(static_cast<size_t>(e->GetUserData(nullptr)), '\0');
  tagPEBlob blob;
  blob.length = static_cast<int32_t>(out.size());
  blob.data = out.data();
  e->GetUserData(&blob);
  return out;
}

// Adds nothing for an item without a transform. %a writes doubles exactly, in hexadecimal, so a
// change in the last bit shows when two dumps are compared.
inline void DumpTrans(std::string& out, IUnknown* u) {
  ITransform* t = nullptr;
  if (u->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t)) != S_OK) return;
  tagTransInfo info;
  t->GetTransInfo(&info);
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, " t=%a,%a,%a,%a,%a,%a,%d", info.x, info.y, info.width, info.height, info.angle,
                info.skew, info.mirror);
  out += buffer;
  t->Release();
}

// Declared ahead because objects and pages call each other: an object may carry a page, which
// holds objects again.
void DumpPage(std::string& out, IPage* page, int depth);

// One line for the object, then its carried page and its children, each one level deeper. A layer
// or mask adds only its transform, so a change of its kind or edge width does not show here.
inline void DumpObject(std::string& out, IObject* o, int depth) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + "object " + IdOf(o) + " user=" + UserDataOf(o) +
         " kind=" + std::to_string(o->GetObjKind()) + " vis=" + std::to_string(o->GetVisible());
  DumpTrans(out, o);
  if (Ref<ILayer> l{o->GetLayer()}) DumpTrans(out, l.get());
  if (Ref<IMask> m{o->GetMask()}) DumpTrans(out, m.get());
  IText* text = nullptr;
  if (o->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)) == S_OK) {
    wchar_t buffer[256];
    text->GetText(buffer, 256);
    // Only the length goes in, counted to the first zero in the buffer, so two texts of equal
    // length dump alike.
    out += " text=" + std::to_string(std::wstring(buffer).size());
    text->Release();
  }
  out += "\n";
  if (Ref<IPage> carried{o->GetCarriedPage()}) DumpPage(out, carried.get(), depth + 1);
  for (int i = 0; i < o->GetChildCount(); ++i) {
    Ref<IObject> c{o->GetChild(i)};
    DumpObject(out, c.get(), depth + 1);
  }
}

inline void DumpPage(std::string& out, IPage* page, int depth) {
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + "page " + IdOf(page) + " user=" + UserDataOf(page) +
         " paper=" + std::to_string(paper.width) + "x" + std::to_string(paper.height) + "\n";
  for (int i = 0; i < page->GetChildCount(); ++i) {
    Ref<IObject> c{page->GetChild(i)};
    DumpObject(out, c.get(), depth + 1);
  }
}

// Writes properties, project text and then the pages in order, so two projects can be compared as
// strings, such as one saved and the same one opened again. Both texts share the buffer, so each
// is added to the output before the next call overwrites it.
inline std::string Dump(IProject* project) {
  std::string out;
  wchar_t buffer[4096];
  project->GetPropertySection(buffer, 4096);
  out += zx::WideToUtf8(buffer);
  project->GetText(buffer, 4096);
  out += "text:" + zx::WideToUtf8(buffer) + "\n";
  for (int i = 0; i < project->GetPageCount(); ++i) {
    Ref<IPage> p{project->GetPage(i)};
    DumpPage(out, p.get(), 0);
  }
  return out;
}

}  // namespace vortalpe::testing
