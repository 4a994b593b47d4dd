// The similarity fit of the reference face, and rotation matrices and quaternions.
#include <cmath>

#include "heads3d/internal.h"

namespace {

// The matrix of a unit quaternion (w, x, y, z), row by row.
template <typename T>
std::array<T, 9> MatrixOf(T w, T x, T y, T z) {
  // The quaternion must have unit length, or the result is no pure rotation. Each term is a
  // product of two components, so q and -q give the same matrix, and (1, 0, 0, 0) gives the
  // identity.
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

}  // namespace

// Finds the least-squares rotation, scale and offset that take the chosen reference points to the
// given points: scale * R * reference + offset. Both sets are centred first, which leaves the
// rotation and scale independent of the offset.
std::optional<FacePose> FitSimilarity(const V3* reference, const V3* points, std::span<const uint16_t> indices) {
  if (indices.empty()) return std::nullopt;
  const double count = static_cast<double>(indices.size());
  double cm[3] = {0, 0, 0}, pm[3] = {0, 0, 0};
  for (uint16_t i : indices) {
    cm[0] += reference[i].x, cm[1] += reference[i].y, cm[2] += reference[i].z;
    pm[0] += points[i].x, pm[1] += points[i].y, pm[2] += points[i].z;
  }
  for (int a = 0; a < 3; ++a) cm[a] /= count, pm[a] /= count;
  double m[3][3] = {}, spread = 0;
  for (uint16_t i : indices) {
    const double c[3] = {reference[i].x - cm[0], reference[i].y - cm[1], reference[i].z - cm[2]};
    const double p[3] = {points[i].x - pm[0], points[i].y - pm[1], points[i].z - pm[2]};
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) m[a][b] += c[a] * p[b];
      spread += c[a] * c[a];
    }
  }
  // The spread divides the scale below; reference points that all coincide fix neither scale nor
  // rotation.
  if (spread <= 1e-9) return std::nullopt;
  const double xx = m[0][0], xy = m[0][1], xz = m[0][2], yx = m[1][0], yy = m[1][1], yz = m[1][2], zx = m[2][0],
               zy = m[2][1], zz = m[2][2];
  // The unit quaternion q of the best rotation makes qᵀ · N · q largest, so it is the eigenvector
  // of this symmetric matrix with the largest eigenvalue.
  double n[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                    {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                    {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                    {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
  // Eigenvectors by cyclic Jacobi rotations.
  double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 12; ++sweep) {
    for (int p = 0; p < 3; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        // Skipping an entry that is already almost zero also keeps the next line from dividing by
        // zero.
        if (std::abs(n[p][q]) < 1e-15) continue;
        const double theta = (n[q][q] - n[p][p]) / (2 * n[p][q]);
        // The smaller of the two possible tangents, so a step turns by at most 45 degrees; theta =
        // 0 gives t = 1.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 4; ++k) {  // N := N · J
          const double kp = n[k][p], kq = n[k][q];
          n[k][p] = c * kp - s * kq;
          n[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 4; ++k) {  // N := Jᵀ · N
          const double pk = n[p][k], qk = n[q][k];
          n[p][k] = c * pk - s * qk;
          n[q][k] = s * pk + c * qk;
        }
        // The same rotations gathered in V make its columns the eigenvectors. They stay of unit
        // length, as MatrixOf needs.
        for (int k = 0; k < 4; ++k) {
          const double kp = v[k][p], kq = v[k][q];
          v[k][p] = c * kp - s * kq;
          v[k][q] = s * kp + c * kq;
        }
      }
    }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    if (n[k][k] > n[best][best]) best = k;
  }
  const std::array<double, 9> r = MatrixOf(v[0][best], v[1][best], v[2][best], v[3][best]);
  // Sums the dot products of the turned reference and the points. For points twice the size of the
  // reference it is 2 * spread, giving a scale of 2.
  double turned = 0;
  for (uint16_t i : indices) {
    const double c[3] = {reference[i].x - cm[0], reference[i].y - cm[1], reference[i].z - cm[2]};
    const double p[3] = {points[i].x - pm[0], points[i].y - pm[1], points[i].z - pm[2]};
    for (int a = 0; a < 3; ++a) turned += (r[a * 3] * c[0] + r[a * 3 + 1] * c[1] + r[a * 3 + 2] * c[2]) * p[a];
  }
  const double scale = turned / spread;
  // A scale near zero or below means collapsed points or no usable match.
  if (scale <= 1e-6) return std::nullopt;
  FacePose pose;
  for (int k = 0; k < 9; ++k) pose.rotation[k] = static_cast<float>(r[k]);
  pose.scale = static_cast<float>(scale);
  double t[3];
  // The reference centre, once turned and scaled, has to land on the centre of the points.
  for (int a = 0; a < 3; ++a) t[a] = pm[a] - scale * (r[a * 3] * cm[0] + r[a * 3 + 1] * cm[1] + r[a * 3 + 2] * cm[2]);
  pose.offset = V3{static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2])};
  return pose;
}

std::optional<FacePose> FitFacePose(std::span<const V3, FacePointCount> points) {
  return FitSimilarity(ReferenceFace.data(), points.data(), PoseFitPoints);
}

// Takes a row-by-row rotation matrix and returns (w, x, y, z). The branches choose a component
// that is well away from zero, because k, four times that component, divides the others. The
// identity has trace 3, so k = 4 and the result is (1, 0, 0, 0).
std::array<float, 4> MatrixToQuaternion(const std::array<float, 9>& m) {
  const float trace = m[0] + m[4] + m[8];
  if (trace > 0) {
    const float k = 2 * std::sqrt(trace + 1);
    return {k / 4, (m[7] - m[5]) / k, (m[2] - m[6]) / k, (m[3] - m[1]) / k};
  }
  // A half turn about x has the diagonal 1, -1, -1 and trace -1; here k = 4 and x = 1, where the
  // branch above would divide by zero.
  if (m[0] > m[4] && m[0] > m[8]) {
    const float k = 2 * std::sqrt(1 + m[0] - m[4] - m[8]);
    return {(m[7] - m[5]) / k, k / 4, (m[1] + m[3]) / k, (m[2] + m[6]) / k};
  }
  if (m[4] > m[8]) {
    const float k = 2 * std::sqrt(1 + m[4] - m[0] - m[8]);
    return {(m[2] - m[6]) / k, (m[1] + m[3]) / k, k / 4, (m[5] + m[7]) / k};
  }
  const float k = 2 * std::sqrt(1 + m[8] - m[0] - m[4]);
  return {(m[3] - m[1]) / k, (m[2] + m[6]) / k, (m[5] + m[7]) / k, k / 4};
}

std::array<float, 9> QuaternionToMatrix(const std::array<float, 4>& q) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as a negation so that a not-a-number length gives the identity too, just as a zero
  // quaternion does.
  if (!(length > 0)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return MatrixOf(q[0] / length, q[1] / length, q[2] / length, q[3] / length);
}
