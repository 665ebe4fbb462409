// Generated point distribution models: sampled coarse points, start shapes,
// generalised Procrustes alignment and principal components.
#include "tools/fcxmodel/ShapeModels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "locator/StartShape.h"
#include "search/ModelPlaces.h"

namespace fcxmodel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: the same numbers on every machine and compiler.
struct Random {
  // Advances by a fixed step on each draw, so the sequence depends only on the seed and on how
  // many draws came before.
  uint64_t state;
  double Uniform(double lo, double hi) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The shift keeps the top 53 bits, which a double holds exactly; divided by 2^53 they give a
    // fraction from 0 up to but not including 1.
    return lo + (hi - lo) * static_cast<double>(z >> 11) / 9007199254740992.0;
  }
};

using Shape = std::vector<double>;

// The similarity transform that takes s closest to r, applied to s.
Shape AlignTo(const Shape& s, const Shape& r) {
  // Both shapes hold interleaved x, y pairs. They need the same number of points, at least one,
  // since the centroids are divided by n.
  const size_t n = s.size() / 2;
  double sx = 0, sy = 0, rx = 0, ry = 0;
  for (size_t j = 0; j < n; ++j) {
    sx += s[2 * j];
    sy += s[2 * j + 1];
    rx += r[2 * j];
    ry += r[2 * j + 1];
  }
  sx /= static_cast<double>(n);
  sy /= static_cast<double>(n);
  rx /= static_cast<double>(n);
  ry /= static_cast<double>(n);
  // With both shapes centred, the least-squares rotation and scale have a closed form: a = dot /
  // norm is scale x cosine and b = cross / norm is scale x sine. For s = (1,0), (-1,0) and r =
  // (0,2), (0,-2), norm is 2, dot 0 and cross 4, so a = 0, b = 2 and (1,0) lands on (0,2).
  double norm = 0, dot = 0, cross = 0;
  for (size_t j = 0; j < n; ++j) {
    const double ax = s[2 * j] - sx, ay = s[2 * j + 1] - sy;
    const double bx = r[2 * j] - rx, by = r[2 * j + 1] - ry;
    norm += ax * ax + ay * ay;
    dot += ax * bx + ay * by;
    cross += ax * by - ay * bx;
  }
  // If all points of s coincide there is no rotation to find; the identity is used and the result
  // collapses onto the centroid of r.
  const double a = norm > 0 ? dot / norm : 1, b = norm > 0 ? cross / norm : 0;
  Shape out(s.size());
  for (size_t j = 0; j < n; ++j) {
    const double ax = s[2 * j] - sx, ay = s[2 * j + 1] - sy;
    out[2 * j] = a * ax - b * ay + rx;
    out[2 * j + 1] = b * ax + a * ay + ry;
  }
  return out;
}

// Centred on the origin, unit norm.
Shape Normalised(Shape s) {
  const size_t n = s.size() / 2;
  double cx = 0, cy = 0;
  for (size_t j = 0; j < n; ++j) {
    cx += s[2 * j];
    cy += s[2 * j + 1];
  }
  cx /= static_cast<double>(n);
  cy /= static_cast<double>(n);
  double norm = 0;
  for (size_t j = 0; j < n; ++j) {
    s[2 * j] -= cx;
    s[2 * j + 1] -= cy;
    norm += s[2 * j] * s[2 * j] + s[2 * j + 1] * s[2 * j + 1];
  }
  // The norm is a divisor, so the shape needs at least two distinct points.
  norm = std::sqrt(norm);
  for (double& v : s) v /= norm;
  return s;
}

// Eigenvalues (descending) and eigenvectors (columns of vectors) of the
// symmetric matrix a of order n, by cyclic Jacobi rotations.
void Eigen(std::vector<double> a, size_t n, std::vector<double>* values, std::vector<double>* vectors) {
  // The matrix a is a private copy that the rotations drive towards a diagonal. v starts as the
  // identity and collects the same rotations, so its column i stays paired with diagonal entry i
  // of a.
  std::vector<double> v(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) v[i * n + i] = 1;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (size_t p = 0; p < n; ++p)
      for (size_t q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    // off sums the squares above the diagonal. The limit is absolute, not relative to the size of
    // the entries, and after 100 sweeps the loop ends whatever is left.
    if (off < 1e-22) break;
    for (size_t p = 0; p < n; ++p)
      for (size_t q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        // An entry this close to zero needs no rotation, and dividing by it could overflow theta.
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
        // The smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45 degrees.
        // With both diagonal entries 2 and apq = 1, theta is 0 and t is 1, and the diagonal
        // becomes 1 and 3.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (size_t k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        // The rows must be rotated after the columns and from their results: the two passes
        // together form J^T a J, which zeroes entry (p, q) and keeps a symmetric.
        for (size_t k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (size_t k = 0; k < n; ++k) {
          const double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Only indices are sorted, so each value can still find its column in v; equal eigenvalues keep
  // their index order.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a[x * n + x] > a[y * n + y]; });
  values->assign(n, 0);
  vectors->assign(n * n, 0);
  for (size_t k = 0; k < n; ++k) {
    const size_t src = order[k];
    (*values)[k] = std::max(0.0, a[src * n + src]);
    // The sign that makes the largest loading positive, so that the tables do
    // not depend on the rotation order.
    size_t big = 0;
    // The 1e-12 margin lets the first of several equally large loadings win despite rounding. For
    // (-0.7071, 0.7071) row 0 stays chosen, so the column is negated to (0.7071, -0.7071).
    for (size_t r = 0; r < n; ++r)
      if (std::fabs(v[r * n + src]) > std::fabs(v[big * n + src]) + 1e-12) big = r;
    const double sign = v[big * n + src] < 0 ? -1 : 1;
    for (size_t r = 0; r < n; ++r) (*vectors)[r * n + k] = sign * v[r * n + src];
  }
}

// Stores v as a 32-bit float, low byte first whatever the host's byte order: 1.0 is 0x3F800000 and
// becomes 00 00 80 3F. The block must already reach at + 4; nothing here grows it.
void PutFloat(std::vector<unsigned char>* block, size_t at, double v) {
  const float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; ++i) (*block)[at + static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
}

// Mean, eigenvalues and rows one after the other from at; returns the places.
void PutModel(std::vector<unsigned char>* block, size_t mean_at, size_t eigen_at, size_t rows_at,
              const PointModel& model) {
  // Each value takes four bytes, and the three places are independent, so the caller has to space
  // them by the model's sizes.
  for (size_t i = 0; i < model.mean.size(); ++i) PutFloat(block, mean_at + 4 * i, model.mean[i]);
  for (size_t i = 0; i < model.eigen.size(); ++i) PutFloat(block, eigen_at + 4 * i, model.eigen[i]);
  for (size_t i = 0; i < model.rows.size(); ++i) PutFloat(block, rows_at + 4 * i, model.rows[i]);
}

// The points of shape at the given landmark indices.
Shape Pick(const Shape& shape, const std::vector<int>& indices) {
  // The result follows the order of indices, so a caller can reorder points as well as select
  // them.
  Shape out;
  for (int i : indices) {
    out.push_back(shape[2 * static_cast<size_t>(i)]);
    out.push_back(shape[2 * static_cast<size_t>(i) + 1]);
  }
  return out;
}

}  // namespace

// Aligns the shapes to a common reference, scales them into the target frame and takes the
// principal components of their covariance. The list must not be empty, and all shapes need the
// same number of points.
PointModel BuildPointModel(const std::vector<Shape>& shapes, size_t m, double centre, double extent) {
  const size_t n = shapes.front().size() / 2;
  Shape ref = Normalised(shapes.front());
  std::vector<Shape> aligned(shapes.size());
  // The first shape is only the starting reference. Each round aligns the original shapes, not the
  // previous round's results, so rounding does not build up.
  for (int round = 0; round < 8; ++round) {
    Shape mean(2 * n, 0.0);
    for (size_t i = 0; i < shapes.size(); ++i) {
      aligned[i] = AlignTo(shapes[i], ref);
      for (size_t k = 0; k < 2 * n; ++k) mean[k] += aligned[i][k];
    }
    for (double& v : mean) v /= static_cast<double>(shapes.size());
    // Aligning the mean to the old reference stops the orientation from drifting between rounds.
    // That fit also scales by at most 1, so the result is normalised again; otherwise the
    // reference would shrink from round to round.
    ref = Normalised(AlignTo(Normalised(mean), ref));
  }
  // The last round changed ref after its alignment, so the shapes are aligned once more to the
  // final reference before they are measured.
  Shape average(2 * n, 0.0);
  for (size_t i = 0; i < shapes.size(); ++i) {
    aligned[i] = AlignTo(shapes[i], ref);
    for (size_t k = 0; k < 2 * n; ++k) average[k] += aligned[i][k] / static_cast<double>(shapes.size());
  }

  // The frame of the normalised planes: the mean's box centred, extent wide or high.
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (size_t j = 0; j < n; ++j) {
    x0 = std::min(x0, average[2 * j]);
    x1 = std::max(x1, average[2 * j]);
    y0 = std::min(y0, average[2 * j + 1]);
    y1 = std::max(y1, average[2 * j + 1]);
  }
  // One factor for both axes keeps the proportions, and the longer side gets the full extent. A
  // mean box of 0.2 x 0.25 with extent 160 gives a scale of 640 and a box of 128 x 160.
  const double scale = extent / std::max(x1 - x0, y1 - y0);
  const double ox = centre - scale * (x0 + x1) / 2, oy = centre - scale * (y0 + y1) / 2;
  PointModel model;
  model.mean.assign(2 * n, 0.0);
  std::vector<Shape> data(shapes.size(), Shape(2 * n));  // x of every point, then y of every point
  for (size_t i = 0; i < shapes.size(); ++i)
    for (size_t j = 0; j < n; ++j) {
      // data and the model's rows keep all x before all y, while model.mean stays interleaved. The
      // index changes from here on convert between the two orders.
      data[i][j] = scale * aligned[i][2 * j] + ox;
      data[i][n + j] = scale * aligned[i][2 * j + 1] + oy;
      model.mean[2 * j] += data[i][j];
      model.mean[2 * j + 1] += data[i][n + j];
    }
  for (double& v : model.mean) v /= static_cast<double>(shapes.size());
  const size_t d = 2 * n;
  std::vector<double> cov(d * d, 0.0), centred(d);
  for (const Shape& s : data) {
    for (size_t j = 0; j < n; ++j) {
      centred[j] = s[j] - model.mean[2 * j];
      centred[n + j] = s[n + j] - model.mean[2 * j + 1];
    }
    // Only the upper triangle is summed, as the covariance is symmetric.
    for (size_t r = 0; r < d; ++r)
      for (size_t c = r; c < d; ++c) cov[r * d + c] += centred[r] * centred[c];
  }
  // Divides each upper entry and copies the quotient to its mirror place. On the diagonal both
  // places are the same element, which is still divided only once.
  for (size_t r = 0; r < d; ++r)
    for (size_t c = r; c < d; ++c) cov[c * d + r] = cov[r * d + c] /= static_cast<double>(data.size());
  std::vector<double> values, vectors;
  Eigen(cov, d, &values, &vectors);
  // Zero filling matters when m exceeds d: the modes beyond d keep zero eigenvalues and zero
  // loadings.
  model.eigen.assign(m, 0.0);
  model.rows.assign(d * m, 0.0);
  for (size_t k = 0; k < m && k < d; ++k) {
    // A factor of 16 in variance is a factor of 4 in deviation: a variance of 2.25 (deviation 1.5)
    // is stored as 36 (deviation 6).
    model.eigen[k] = 16 * values[k];
    for (size_t r = 0; r < d; ++r) model.rows[r * m + k] = vectors[r * d + k];
  }
  return model;
}

// Draws 16 coarse points per face, tilts them, rejects unsuitable sets and lets fcx_start_shape
// expand the rest to full landmark shapes. All draws share one generator, so adding, removing or
// reordering a draw changes the shapes that follow.
std::vector<Shape> SampleStartShapes(size_t count, unsigned seed) {
  Random random{seed};
  std::vector<Shape> shapes;
  // The face box as the search hands it over: a 400-pixel work image of a
  // crop twice the face width, so the box is 200 wide at (100, 100).
  const int32_t bx = 100, by = 100, bw = 200;
  // Rejected attempts do not count, so the loop runs until count shapes have passed.
  while (shapes.size() < count) {
    const int32_t bh = static_cast<int32_t>(bw * random.Uniform(0.95, 1.2));
    const double cx = bx + bw / 2.0 + bw * random.Uniform(-0.04, 0.04);
    const double eye_y = by + bh * random.Uniform(0.3, 0.42);
    const double d = bw * random.Uniform(0.36, 0.46);  // between the eye centres
    // At most 0.62 of the distance between the centres, so the two eyes cannot overlap: the inner
    // gap is at least 0.38 d.
    const double ew = d * random.Uniform(0.45, 0.62);  // eye width
    // A symmetric offset of up to f x d pixels; each call uses up one draw.
    auto jitter = [&](double f) { return d * random.Uniform(-f, f); };
    double p[16][2];
    const double lc = cx - d / 2, rc = cx + d / 2;
    // Points 0 and 3 are the ends of the eye at smaller x, 4 and 7 those of the other eye. Image y
    // grows downwards, so subtracting from eye_y places points 1, 2, 5 and 6 above the eyes.
    p[0][0] = lc - ew / 2, p[0][1] = eye_y + jitter(0.04);
    p[3][0] = lc + ew / 2, p[3][1] = eye_y + jitter(0.04);
    p[4][0] = rc - ew / 2, p[4][1] = eye_y + jitter(0.04);
    p[7][0] = rc + ew / 2, p[7][1] = eye_y + jitter(0.04);
    p[1][0] = p[0][0] - d * random.Uniform(0.0, 0.15), p[1][1] = eye_y - d * random.Uniform(0.3, 0.5);
    p[2][0] = p[3][0] + d * random.Uniform(-0.08, 0.06), p[2][1] = eye_y - d * random.Uniform(0.35, 0.6);
    p[5][0] = p[4][0] - d * random.Uniform(-0.08, 0.06), p[5][1] = eye_y - d * random.Uniform(0.35, 0.6);
    p[6][0] = p[7][0] + d * random.Uniform(0.0, 0.15), p[6][1] = eye_y - d * random.Uniform(0.3, 0.5);
    const double mx = cx + jitter(0.05), mouth_y = eye_y + d * random.Uniform(0.95, 1.3);
    const double mw = d * random.Uniform(0.7, 1.05);
    // Points 8 and 10 are the ends of the mouth, 9 lies above its centre and 11 below.
    p[8][0] = mx - mw / 2, p[8][1] = mouth_y + jitter(0.05);
    p[10][0] = mx + mw / 2, p[10][1] = mouth_y + jitter(0.05);
    p[9][0] = mx + jitter(0.03), p[9][1] = mouth_y - d * random.Uniform(0.08, 0.2);
    p[11][0] = mx + jitter(0.03), p[11][1] = mouth_y + d * random.Uniform(0.1, 0.25);
    p[12][0] = p[0][0] - ew * random.Uniform(0.05, 1.1), p[12][1] = eye_y + d * random.Uniform(0.6, 1.1);
    p[13][0] = p[7][0] + ew * random.Uniform(0.05, 1.1), p[13][1] = eye_y + d * random.Uniform(0.6, 1.1);
    p[14][0] = mx + jitter(0.05), p[14][1] = p[11][1] + d * random.Uniform(0.35, 0.75);
    p[15][0] = cx + jitter(0.05), p[15][1] = eye_y + d * random.Uniform(0.55, 0.8);
    // A tilt of the whole face about the box centre.
    const double angle = random.Uniform(-15, 15) * kPi / 180;
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double ox = bx + bw / 2.0, oy = by + bh / 2.0;
    fcx_point c[16];
    // The tilt comes after all points are placed, so it leaves the drawn proportions alone;
    // rounding to whole pixels follows because fcx_point is filled with integers.
    for (int i = 0; i < 16; ++i) {
      const double x = p[i][0] - ox, y = p[i][1] - oy;
      c[i].x = static_cast<int32_t>(std::lround(ox + ca * x - sa * y));
      c[i].y = static_cast<int32_t>(std::lround(oy + sa * x + ca * y));
    }
    // Only shapes whose chin and contour points the start shape keeps.
    const bool chin = 0.6 * ((by + bh) - c[11].y) < c[14].y - c[11].y;
    // Upright, the contour point is at most 1.1 eye widths out, within the limit of 1.2; the tilt
    // can break this. With an eye of 50 and the point 55 out and 80 down, 15 degrees makes the
    // distance about 74 against a limit of about 58.
    const bool left = 1.2 * (c[3].x - c[0].x) > std::abs(c[0].x - c[12].x);
    const bool right = 1.2 * (c[7].x - c[4].x) > std::abs(c[13].x - c[7].x);
    if (!chin || !left || !right) continue;
    fcx_point start[FCX_LANDMARKS];
    fcx_start_shape(bx, by, bw, bh, c, start);
    Shape s(2 * FCX_LANDMARKS);
    for (int i = 0; i < FCX_LANDMARKS; ++i) {
      s[2 * static_cast<size_t>(i)] = start[i].x;
      s[2 * static_cast<size_t>(i) + 1] = start[i].y;
    }
    shapes.push_back(std::move(s));
  }
  return shapes;
}

// Builds the models from one fixed set of samples, so repeated runs use the same faces. Each part
// is aligned on its own in BuildPointModel, so its modes describe the part's own shape and not its
// place in the face. The block must already have its full size.
void WriteShapeModels(std::vector<unsigned char>* block) {
  const std::vector<Shape> shapes = SampleStartShapes(4000, 20240611);
  auto subsets = [&](const std::vector<int>& indices) {
    std::vector<Shape> out;
    for (const Shape& s : shapes) out.push_back(Pick(s, indices));
    return out;
  };
  // The whole face fills most of the 200 x 200 plane; eyes and mouth half of it.
  const PointModel face = BuildPointModel(shapes, 30, 100, 160);
  (*block)[FCX_MB_FACE_COUNTS] = 190;
  (*block)[FCX_MB_FACE_MODES] = 30;
  // The face needs 190 floats of mean, 30 of eigenvalues and 190 x 30 of rows: 760, 120 and 22800
  // bytes.
  PutModel(block, FCX_MB_FACE_MEAN, FCX_MB_FACE_EIGEN, FCX_MB_FACE_ROWS, face);

  for (const int32_t base : {FCX_MB_LEFT_EYE, FCX_MB_RIGHT_EYE}) {
    // The landmarks of an eye are consecutive, so the first index is enough.
    const int first = base == FCX_MB_LEFT_EYE ? 39 : 51;
    std::vector<int> indices;
    for (int i = 0; i < FCX_EYE_POINTS; ++i) indices.push_back(first + i);
    const PointModel eye = BuildPointModel(subsets(indices), 15, 100, 100);
    (*block)[static_cast<size_t>(base)] = 2 * FCX_EYE_POINTS;
    (*block)[static_cast<size_t>(base) + 4] = 15;
    // Behind the count and mode bytes the parts are packed: 8 bytes per point for the mean, 60
    // bytes for the 15 eigenvalues, then the rows.
    const size_t mean = static_cast<size_t>(base) + 8;
    PutModel(block, mean, mean + 8 * FCX_EYE_POINTS, mean + 8 * FCX_EYE_POINTS + 4 * 15, eye);
  }

  // The mouth in the open-mouth order, and the blends that the open-mouth
  // constraint fits (b12 .. b14 as indices 20 .. 22).
  const std::vector<int> open = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};
  std::vector<Shape> mouths;
  // Each blend is 0.3 of the first point and 0.7 of the second: coordinates 250 and 240 give 243.
  // Only the first 20 points are read, so appending does not disturb later blends.
  for (const Shape& s : shapes) {
    Shape m = Pick(s, open);
    const int blend[3][2] = {{18, 12}, {17, 13}, {16, 14}};
    for (const auto& b : blend)
      for (int k = 0; k < 2; ++k)
        m.push_back(0.3 * m[2 * static_cast<size_t>(b[0]) + static_cast<size_t>(k)] +
                    0.7 * m[2 * static_cast<size_t>(b[1]) + static_cast<size_t>(k)]);
    mouths.push_back(std::move(m));
  }
  // These indices count positions in the open-mouth order including the blends, not landmark
  // numbers; the last set goes through subsets and does use landmark numbers.
  auto mouth_subsets = [&](const std::vector<int>& indices) {
    std::vector<Shape> out;
    for (const Shape& s : mouths) out.push_back(Pick(s, indices));
    return out;
  };
  std::vector<int> closed;
  for (int i = 75; i < 95; ++i) closed.push_back(i);
  const std::vector<std::vector<Shape>> sets = {
      mouth_subsets({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}),
      mouth_subsets({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
      mouth_subsets({11, 20, 21, 22, 7, 6, 15, 16, 17, 18, 19, 0}),
      mouth_subsets({20, 21, 22, 15, 16, 17, 18, 19}),
      subsets(closed)};
  // Paired with sets by position. Each entry stays within twice the point count of its set (20,
  // 12, 12, 8 and 20 points), so no mode is left as zero filling.
  const size_t modes[5] = {20, 12, 13, 9, 17};
  size_t mean = FCX_MB_MOUTH_MEANS, eigen = FCX_MB_MOUTH_EIGEN, rows = FCX_MB_MOUTH_ROWS;
  for (size_t k = 0; k < 5; ++k) {
    const PointModel model = BuildPointModel(sets[k], modes[k], 100, 100);
    const size_t n = sets[k].front().size() / 2;
    (*block)[FCX_MB_MOUTH_COUNTS + k] = static_cast<unsigned char>(2 * n);
    (*block)[FCX_MB_MOUTH_MODES + k] = static_cast<unsigned char>(modes[k]);
    PutModel(block, mean, eigen, rows, model);
    // The five models lie back to back in each area, so a change to one model's points or modes
    // moves those after it. The first, with 20 points and 20 modes, advances the places by 160, 80
    // and 3200 bytes.
    mean += 8 * n;
    eigen += 4 * modes[k];
    rows += 4 * 2 * n * modes[k];
  }
}

void WriteLogTable(std::vector<unsigned char>* block) {
  for (uint32_t i = 0; i < 256; ++i) {
    // For i = 1, ln 2 x 2^20 is 726817.5, truncated to 726817 (0xB1721) and stored as 21 17 0B 00.
    // The largest entry, ln 256, is below 6 x 2^20 and fits easily.
    const auto v = static_cast<uint32_t>(std::floor(std::log(1.0L + i) * 1048576.0L));
    for (int k = 0; k < 4; ++k) (*block)[FCX_MB_LOG_TABLE + 4 * i + static_cast<uint32_t>(k)] =
        static_cast<unsigned char>(v >> (8 * k));
  }
}

}  // namespace fcxmodel
