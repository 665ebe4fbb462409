// The point distribution models of the model block. No annotated faces are
// at hand to train them, so they are generated: start shapes built from
// sampled coarse points of frontal faces (plausible proportions, tilts up to
// 15 degrees), aligned to each other, and their principal components. A fit
// with such a model gives a start shape back within about a pixel, so the
// search keeps what the coarse locator found.
#ifndef FACEFEATURES_TOOLS_SHAPEMODELS_H
#define FACEFEATURES_TOOLS_SHAPEMODELS_H

#include <cstddef>
#include <vector>

namespace fcxmodel {

struct PointModel {
  std::vector<double> mean;   // n (x, y) pairs
  std::vector<double> eigen;  // m, largest first
  std::vector<double> rows;   // 2n rows of m: x of point i in row i, y in row n + i
};

// Principal components of shapes (each n (x, y) pairs): aligned to each
// other, their mean placed with its bounding box centred on (centre,
// centre) and extent wide or high, m modes; eigenvalues times 16 so that the
// fit's clamp keeps every sampled shape.
PointModel BuildPointModel(const std::vector<std::vector<double>>& shapes, size_t m, double centre, double extent);

// The sampled start shapes: count shapes of 95 (x, y) pairs, the same for a
// given seed on every machine.
std::vector<std::vector<double>> SampleStartShapes(size_t count, unsigned seed);

// Writes the 95-point, eye and mouth models at their places in block.
void WriteShapeModels(std::vector<unsigned char>* block);

// ln(1 + i) * 2^20 truncated, i = 0 .. 255, at its place in block.
void WriteLogTable(std::vector<unsigned char>* block);

}  // namespace fcxmodel

#endif
