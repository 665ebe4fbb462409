/*
 * Checks the matrix inverse and the pair Compose and Decompose by round trips instead of tables of
 * expected results. The random generators have fixed seeds, so a failure repeats on the next run.
 */
#include "platform/AffineMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zx::affine {
namespace {

// The in-place inverse cross-checked against the product: random matrices of
// several sizes times their inverse give the identity.
TEST(AffineMatrix, InverseTimesMatrixIsTheIdentity) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-10, 10);
  for (int n : {1, 2, 3, 4, 6}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<double> a(static_cast<size_t>(n * n)), inv;
      for (auto& v : a) v = value(random);
      inv = a;
      ASSERT_TRUE(InvertInPlace(inv.data(), n));
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          double sum = 0;
          // Both matrices are stored row by row, so element (r, c) sits at r * n + c. The
          // untouched copy in a is needed because the inverse overwrites its input.
          for (int k = 0; k < n; ++k) sum += a[static_cast<size_t>(r * n + k)] * inv[static_cast<size_t>(k * n + c)];
          EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-9) << n << " " << r << " " << c;
        }
    }
  }
}

TEST(AffineMatrix, SingularMatricesAreRefused) {
  double zeros[9] = {};
  EXPECT_FALSE(InvertInPlace(zeros, 3));
  // The second and third rows are 2 and 3 times the first, so no inverse exists.
  double rank1[9] = {1, 2, 3, 2, 4, 6, 3, 6, 9};
  EXPECT_FALSE(InvertInPlace(rank1, 3));
  EXPECT_FALSE(InvertInPlace(nullptr, 3));
  double diagonal[9] = {2, 0, 0, 0, 4, 0, 0, 0, 1};
  ASSERT_TRUE(InvertInPlace(diagonal, 3));
  // Compared exactly, as the reciprocals of 2, 4 and 1 have exact binary forms.
  EXPECT_EQ(diagonal[0], 0.5);
  EXPECT_EQ(diagonal[4], 0.25);
  EXPECT_EQ(diagonal[8], 1.0);
}

TEST(AffineMatrix, ComposeAndDecomposeAreInverse) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> scale(0.5, 300), angle(-3, 3), skew(-1.2, 1.2), offset(-500, 500);
  for (int round = 0; round < 200; ++round) {
    const bool flip = round % 2;
    // Every fifth round has no skew. Rounds 0 and 5 show it both without and with a flip, since
    // odd rounds flip.
    const double sx = scale(random), sy = scale(random), a = angle(random), k = round % 5 ? skew(random) : 0;
    const double tx = offset(random), ty = offset(random);
    Matrix3 m;
    Compose(m, flip ? -sx : sx, sy, a, tx, ty, k);
    TransInfo info{};
    Decompose(m, info);
    // The scale comes back positive even when -sx went in; the sign is reported in flip.
    EXPECT_NEAR(info.xScale, sx, 1e-6);
    EXPECT_NEAR(info.yScale, sy, 1e-6);
    EXPECT_NEAR(info.angle, a, 1e-9);
    EXPECT_NEAR(info.skew, k, 1e-9);
    EXPECT_EQ(info.flip, flip ? 1 : 0);
    Matrix3 again;
    Compose(again, info);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(again[r][c], m[r][c], 1e-6);
  }
}

}  // namespace
}  // namespace zx::affine
