// Start shape: the coarse points copied, the other points laid between them
// at fixed fractions, the contour from a template when the coarse contour
// points are implausible.
#include "locator/StartShape.h"

#include <stdlib.h>

namespace {

// a + (3(b - a)) / 4 with the shift's rounding.
int32_t ThreeQuarters(int32_t a, int32_t b) { return a + ((3 * b - 3 * a) >> 2); }
// k counts 1024ths of the way from a to b. The shift rounds down, so the direction matters: with k
// 341, going from 100 to 200 gives 133, but from 200 to 100 gives 166 and not 167.
int32_t Frac(int32_t a, int32_t b, int32_t k) { return a + (((b - a) * k) >> 10); }
// Cuts towards zero where the shifts round down, so the two disagree on negative fractions.
int32_t T(float f) { return static_cast<int32_t>(f); }
fcx_point Mid(fcx_point a, fcx_point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

}  // namespace

// The steps feed each other and must keep their order. The template rows in P[31].y, P[35].y and
// P[47].y are needed only by the side contours of steps 5 and 7; the eyebrow and eye steps then
// overwrite them with the final points.
extern "C" void fcx_start_shape(int32_t x, int32_t y, int32_t w, int32_t h, const fcx_point c[16],
                                fcx_point P[95]) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // 1. Template.
  P[4] = {T(fx + fw * 0.13779f), T(fy + fh * 0.755536f)};
  // This chin lies below the box, at y 207 for a box of height 200 at 0. It gives way to c[14]
  // only when that lies further under c[11] than 0.6 of the way to the box bottom: with c[11].y
  // 160 and the bottom at 200, below 184.
  P[9] = {T(fx + fw * 0.510659f), T(fy + fh * 1.038195f)};
  P[14] = {T(fx + fw * 0.884626f), T(fy + fh * 0.756215f)};
  P[31].y = T(fy + fh * 0.167145f);
  P[35].y = T(fy + fh * 0.21753f);
  P[47].y = T(fy + fh * 0.32687f);
  // 2. Chin, 3. contour points, when plausible.
  if (0.6f * static_cast<float>((y + h) - c[11].y) < static_cast<float>(c[14].y - c[11].y)) P[9] = c[14];
  // A side point replaces the template only when its horizontal distance to the outer eye corner
  // is under 1.2 eye widths, so under 36 for an eye 30 wide.
  if (1.2f * static_cast<float>(c[3].x - c[0].x) > static_cast<float>(abs(c[0].x - c[12].x))) P[4] = c[12];
  if (1.2f * static_cast<float>(c[7].x - c[4].x) > static_cast<float>(abs(c[13].x - c[7].x))) P[14] = c[13];
  // 4. Copies.
  P[19] = c[1];
  P[24] = c[2];
  P[29] = c[5];
  P[34] = c[6];
  P[39] = c[0];
  P[45] = c[3];
  P[51] = c[4];
  P[57] = c[7];
  P[75] = c[8];
  P[78] = c[9];
  P[81] = c[10];
  // The lower lip is moved down by a third of the mouth height: with c[9].y 150 and c[11].y 162 it
  // lands at 166. The lip steps below work with this lowered point.
  P[84] = {c[11].x, c[11].y + (c[11].y - c[9].y) / 3};
  // 5. Left contour.
  static const int32_t km[4][2] = {{164, 819}, {123, 614}, {82, 410}, {41, 205}};
  const int32_t left_mid = (P[35].y + P[19].y) >> 1;
  for (int i = 0; i < 4; ++i) {
    // The points fan outwards from P[4] by 16, 12, 8 and 4 % of the distance to the chin, P[0]
    // being the highest. One that leaves the box keeps only a fifth of its overshoot: with x 0, a
    // K of -10 ends at -2.
    const int32_t K = P[4].x - (((P[9].x - P[4].x) * km[i][0]) >> 10);
    const int32_t kx = K > x ? K : x;
    P[i] = {T(0.2f * static_cast<float>(K) + 0.8f * static_cast<float>(kx)),
            P[4].y - (((P[4].y - left_mid) * km[i][1]) >> 10)};
  }
  // 6. Lower contour.
  P[5] = {Frac(P[4].x, P[9].x, 123), Frac(P[4].y, P[9].y, 266)};
  P[6] = {Frac(P[4].x, P[9].x, 287), P[4].y + ((P[9].y - P[4].y) >> 1)};
  P[7] = {Frac(P[4].x, P[9].x, 492), ThreeQuarters(P[4].y, P[9].y)};
  P[8] = {Frac(P[4].x, P[9].x, 737), Frac(P[4].y, P[9].y, 942)};
  // Pairs of x and y in 1024ths from chin to P[14]. y lags behind x (24 % across, 6 % up at
  // first), which keeps the curve flat near the chin, as on the left side.
  static const int32_t lower[4][2] = {{246, 61}, {471, 205}, {676, 430}, {901, 737}};
  for (int i = 0; i < 4; ++i)
    P[10 + i] = {Frac(P[9].x, P[14].x, lower[i][0]), Frac(P[9].y, P[14].y, lower[i][1])};
  // 7. Right contour, with the template's P31.y and P47.y.
  const int32_t right_mid = (P[31].y + P[47].y) >> 1;
  for (int i = 0; i < 4; ++i) {
    // The table is read backwards because the numbering now climbs: P[15] lies next to P[14] and
    // P[18] is the highest.
    const int32_t k = km[3 - i][0], m = km[3 - i][1];
    const int32_t Q = P[14].x + (((P[14].x - P[9].x) * k) >> 10);
    const int32_t qx = Q < x + w ? Q : x + w;
    P[15 + i] = {T(0.2f * static_cast<float>(Q) + 0.8f * static_cast<float>(qx)),
                 P[14].y - (((P[14].y - right_mid) * m) >> 10)};
  }
  // 8. Left eyebrow.
  {
    const fcx_point A = P[19], B = P[24];
    // Half the thickness of the brow, 15 % of its width: 15 pixels for a dx of 100. The upper
    // points go up by it and the lower ones down.
    const int32_t dx = B.x - A.x, dy = B.y - A.y, lift = (dx * 154) >> 10;
    P[20] = {A.x + (dx >> 2), A.y - lift + (dy >> 2)};
    P[21] = {A.x + (dx >> 1), A.y - lift + (dy >> 1)};
    P[22] = {A.x + ((3 * dx) >> 2), A.y - lift + ((3 * dy) >> 2)};
    P[23] = Mid(P[22], B);
    P[26] = {P[22].x, A.y + ((3 * dy) >> 2) + lift};
    P[25] = {P[23].x, (P[26].y + B.y) / 2};
    P[27] = {P[21].x, A.y + (dy >> 1) + lift};
    P[28] = {P[20].x, A.y + (dy >> 2) + lift};
  }
  // 9. Right eyebrow.
  {
    const fcx_point A = P[29], B = P[34];
    const int32_t dx = B.x - A.x, dy = B.y - A.y, lift = (dx * 154) >> 10;
    P[30] = {A.x + (dx >> 2), A.y - lift + (dy >> 2)};
    P[31] = {A.x + (dx >> 1), A.y - lift + (dy >> 1)};
    P[32] = {A.x + ((3 * dx) >> 2), A.y + ((3 * dy) >> 2) - lift};
    P[33] = Mid(P[32], B);
    P[36] = {P[32].x, A.y + ((3 * dy) >> 2) + lift};
    P[35] = {P[33].x, (B.y + P[36].y) / 2};
    P[37] = {A.x + (dx >> 1), A.y + (dy >> 1) + lift};
    P[38] = {A.x + (dx >> 2), A.y + (dy >> 2) + lift};
  }
  // 10, 11. Eyes: upper lid points first, the in-between points last.
  for (int eye = 0; eye < 2; ++eye) {
    // Offsets from b: 0 and 6 are the corners, 1 to 5 the upper lid, 7 to 11 the lower lid running
    // back.
    const int b = eye == 0 ? 39 : 51;
    const fcx_point A = P[b], B = P[b + 6];
    // q sets the lid distance from the corner line, so an eye 40 wide is opened by 10 upwards and
    // 10 downwards.
    const int32_t ex = B.x - A.x, ey = B.y - A.y, q = ex >> 2;
    P[b + 2] = {A.x + q, A.y + (ey >> 2) - q};
    P[b + 3] = {A.x + (ex >> 1), A.y + (ey >> 1) - q};
    P[b + 4] = {A.x + ((3 * ex) >> 2), A.y + ((3 * ey) >> 2) - q};
    P[b + 8] = {ThreeQuarters(A.x, B.x), ThreeQuarters(A.y, B.y) + q};
    P[b + 9] = {A.x + (ex >> 1), A.y + (ey >> 1) + q};
    P[b + 10] = {A.x + q, A.y + (ey >> 2) + q};
    // These four halve the way between a corner and its nearest lid point, so they need the points
    // set above.
    P[b + 1] = Mid(P[b + 2], A);
    P[b + 5] = Mid(P[b + 4], B);
    P[b + 7] = Mid(P[b + 8], B);
    P[b + 11] = Mid(P[b + 10], A);
  }
  // 12. Outer lips.
  const fcx_point L = P[75], U = P[78], R = P[81], D = P[84];
  P[76] = {Frac(L.x, U.x, 341), L.y + ((U.y - L.y) >> 1)};
  P[77] = {Frac(L.x, U.x, 683), Frac(L.y, U.y, 853)};
  P[79] = {Frac(U.x, R.x, 341), Frac(U.y, R.y, 171)};
  P[80] = {Frac(U.x, R.x, 683), U.y + ((R.y - U.y) >> 1)};
  // Written as a subtraction from R instead of with Frac, because the path now runs leftwards and
  // Frac would round the other way.
  P[82] = {R.x - (((R.x - D.x) * 341) >> 10), R.y - (((R.y - D.y) * 853) >> 10)};
  P[83] = {R.x - (((R.x - D.x) * 683) >> 10), D.y};
  P[85] = {D.x - (((D.x - L.x) * 341) >> 10), D.y - (((D.y - L.y) * 68) >> 10)};
  P[86] = {D.x - (((D.x - L.x) * 683) >> 10), D.y - (((D.y - L.y) * 341) >> 10)};
  // 13. Inner lips.
  const int32_t a = L.x + ((R.x - L.x) >> 3), b = R.x - ((R.x - L.x) >> 3);
  // The inner lips sit t / 4 below the upper outer points and s, 45 % of t, above the lower ones.
  // For a t of 40 that is 10 and 18, leaving 12 open in the middle.
  const int32_t t = D.y - U.y, s = (t * 461) >> 10;
  P[87] = {a, L.y};
  P[91] = {b, R.y};
  P[88] = {a + ((b - a) >> 2), P[77].y + (t >> 2)};
  P[89] = {a + ((b - a) >> 1), U.y + (t >> 2)};
  P[90] = {a + ((3 * (b - a)) >> 2), P[79].y + (t >> 2)};
  P[92] = {ThreeQuarters(a, b), P[83].y - s};
  P[93] = {a + ((b - a) >> 1), D.y - s};
  P[94] = {a + ((b - a) >> 2), P[85].y - s};
  // 14. Nose.
  const fcx_point N = c[15], E1 = P[45], E2 = P[51];
  const int32_t g = E2.x - E1.x;
  const float nx = static_cast<float>(N.x), ny = static_cast<float>(N.y);
  // With N at (100, 140) and the inner eye corners at (80, 100) and (120, 100), this gives (96,
  // 148): a fifth of the way towards the corner in x, but below N in y.
  P[68] = {T(nx - static_cast<float>(N.x - E1.x) * 0.2f), T(ny + static_cast<float>(N.y - E1.y) * 0.2f)};
  P[69] = {T(nx - static_cast<float>(N.x - E2.x) * 0.2f), T(ny + static_cast<float>(N.y - E2.y) * 0.2f)};
  P[70] = {T(nx + static_cast<float>(g) * 0.5f), N.y};
  P[71] = {P[70].x, T(ny - static_cast<float>(N.y - E2.y) * 0.2f)};
  P[67] = {T(nx - static_cast<float>(g) * 0.5f), N.y};
  P[66] = {P[67].x, T(ny - static_cast<float>(N.y - E1.y) * 0.2f)};
  // The bridge lines stand a quarter of the eye gap inside each inner corner, with points at 0, 30
  // and 40 % of the drop to N.
  const int32_t u = T(static_cast<float>(E1.x) + static_cast<float>(g) * 0.25f);
  const float e1y = static_cast<float>(E1.y), e2y = static_cast<float>(E2.y);
  P[63] = {u, E1.y};
  P[64] = {u, T(e1y + static_cast<float>(N.y - E1.y) * 0.3f)};
  P[65] = {u, T(e1y + static_cast<float>(N.y - E1.y) * 0.4f)};
  const int32_t v = T(static_cast<float>(E2.x) - static_cast<float>(g) * 0.25f);
  P[74] = {v, E2.y};
  P[73] = {v, T(e2y + static_cast<float>(N.y - E2.y) * 0.3f)};
  P[72] = {v, T(e2y + static_cast<float>(N.y - E2.y) * 0.4f)};
}
