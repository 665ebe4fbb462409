// A boosted cascade of rectangle features as its XML file stores it: stages
// of stumps, each testing one feature (a weighted sum of upright
// rectangles) against a threshold in units of the window's deviation.
#ifndef FACEFEATURES_TOOLS_HAARCASCADE_H
#define FACEFEATURES_TOOLS_HAARCASCADE_H

#include <string>
#include <vector>

namespace fcxmodel {

struct HaarRect {
  int x, y, w, h;
  double weight;
};

struct HaarStump {
  int left_index, right_index;
  int feature;
  double threshold;
  double left, right;  // left: the feature value below the threshold
};

struct HaarStage {
  double threshold;
  std::vector<HaarStump> stumps;
};

struct HaarFeature {
  std::vector<HaarRect> rects;
  bool tilted = false;
};

struct HaarCascade {
  int width = 0, height = 0;
  std::vector<HaarStage> stages;
  std::vector<HaarFeature> features;
};

// Reads a cascade file; false with *error set when the file cannot be read
// or holds anything but one-node stumps over upright features.
bool ReadHaarCascade(const std::string& path, HaarCascade* out, std::string* error);

}  // namespace fcxmodel

#endif
