// What the isolation's tests share: engine projects made from XML, pictures
// written through the imaging layer, and reads of what a project names.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "isolate/PeObjHelpers.h"
#include "platform/vortalpe/PubVorPE.h"

namespace bundlo::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

PubVorPE::IPeEngine* Engine();
// Writes the XML as a project file (with the project properties given as
// "key=value" lines) and opens it.
Ref<PubVorPE::IProject> ProjectFromXml(const std::filesystem::path& file, const std::string& xml,
                                       const std::wstring& properties = L"");
Ref<PubVorPE::IProject> OpenProject(const std::filesystem::path& file);
// PNG, JPEG (quality 95) or TIFF by the extension.
bool WritePicture(const std::filesystem::path& path, int w, int h, const std::function<Rgb(int, int)>& colour);
// The picture's size and pixel colours (layer 1), read at full size.
struct Picture {
  int width = 0, height = 0, depth = 0;
  std::string rows;  // 3 bytes a pixel (B, G, R), or 1 for an 8-bit picture
  Rgb At(int x, int y) const;
};
bool ReadPicture(const std::filesystem::path& path, Picture& out);

// Names and location kinds (which: 0 the picture) of an object's layer and mask.
std::wstring LayerFile(PubVorPE::IObject* object);
std::wstring MaskFile(PubVorPE::IObject* object);
int32_t LayerLocation(PubVorPE::IObject* object);
int32_t MaskLocation(PubVorPE::IObject* object);
std::string IdOf(PubVorPE::IElement* element);
PubVorPE::tagTransInfo LayerRecord(PubVorPE::IObject* object);

// A text-picture prototype maker for tests: the first object of a small
// template (a picture object with a photo layer and a mask).
PubVorPE::IObject* MakeTestTextSeed();

}  // namespace bundlo::testing
