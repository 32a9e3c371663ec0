// Generates a shaky test sequence and the working directory the stabilizer expects:
//   OUT/img_pgm/image0001.pgm ..., OUT/outputs.dir/stab_param.dat, OUT/outputs.dir/mask.dat,
//   OUT/img_stab/ (empty), OUT/motion.txt (per frame, the 3x3 matrix that maps a pixel
//   (column, row) of that frame onto frame 1).
// The scene is a procedural texture (multi-scale noise, shapes, lines) rendered once; each frame
// samples it through its own camera motion, so the true motion of every frame is known.

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/CImageNdg.h"

namespace {

// Renders one noise-and-shapes texture, then cuts each frame out of it through that frame's own
// matrix, saving the frame and its true motion in one pass. Options drive all of it, and a single
// random generator is shared by the texture and the camera motion, so the order of draws decides
// the result: the scene comes first, then the frames in ascending order. Each frame's matrix leads
// from frame pixels to scene pixels. The motion written out is that matrix followed by the inverse
// of frame 1's matrix, so the scene position cancels.
struct Options {
  std::string out;
  int width = 640;
  int height = 480;
  int frames = 25;
  unsigned seed = 1;
  std::string motion = "shake";  // shake | translate | static
  double shift = 12.0;           // largest translation, pixels
  double angle = 1.5;            // largest rotation, degrees
  double zoom = 0.01;            // largest relative zoom
  double perspective = 0.0;      // largest extra corner displacement, pixels
  int band = 0;
  int transform = 1;
  bool plain = false;        // write P2 frames instead of P5
  std::set<int> flatFrames;  // frames replaced by a constant image
  double pan = 0;            // pixels a frame the camera moves right on purpose, besides the motion
};

using Matrix3 = std::array<double, 9>;

// Row-major product a * b. Points are column vectors, so b acts on the point first and a second,
// which matters wherever these matrices are chained.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return c;
}

// Solves the 8x8 system of the homography taking four source corners onto four targets.
Matrix3 homographyFromCorners(const double src[4][2], const double dst[4][2]) {
  // Eight equations in the eight unknown entries, with the right-hand side in column 8. The ninth
  // entry is fixed at 1, so X = (ax + by + c) / (gx + hy + 1) becomes ax + by + c - Xxg - Xyh = X,
  // one row for X and one for Y per corner. No three source corners may lie on a line.
  double m[8][9] = {};
  for (int k = 0; k < 4; ++k) {
    double x = src[k][0], y = src[k][1], X = dst[k][0], Y = dst[k][1];
    double r0[9] = {x, y, 1, 0, 0, 0, -X * x, -X * y, X};
    double r1[9] = {0, 0, 0, x, y, 1, -Y * x, -Y * y, Y};
    const std::size_t row = 2 * static_cast<std::size_t>(k);
    std::memcpy(m[row], r0, sizeof r0);
    std::memcpy(m[row + 1], r1, sizeof r1);
  }
  // Gauss-Jordan elimination. The largest remaining entry of the column becomes the pivot, because
  // the plain diagonal can be zero: the corner (0, 0) gives a row that starts with 0.
  for (int c = 0; c < 8; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    for (int j = 0; j < 9; ++j) std::swap(m[c][j], m[pivot][j]);
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      // The factor is taken before the inner loop, which overwrites m[r][c] on its first step.
      // Columns left of c are already zero in the pivot row, so j starts at c.
      double f = m[r][c] / m[c][c];
      for (int j = c; j < 9; ++j) m[r][j] -= f * m[c][j];
    }
  }
  Matrix3 h{};
  // Only the diagonal is left beside the right-hand side, so each unknown is a single division.
  for (int k = 0; k < 8; ++k) h[k] = m[k][8] / m[k][k];
  h[8] = 1.0;
  return h;
}

class Scene {
 public:
  // Noise is laid down before the shapes because the shapes blend into what is there. Both draw
  // from the caller's generator and so advance it before any frame motion is drawn.
  Scene(int width, int height, std::mt19937& rng)
      : w_(width), h_(height), v_(size_t(width) * height) {
    addNoise(rng);
    addShapes(rng);
  }

  // Bilinear sample at a real position of the scene; outside it the nearest edge value.
  double sample(double x, double y) const {
    // The bound stays just under w_ - 1 so that the neighbour p[1] exists: with w_ = 808, x stops
    // at 806.999, giving xi = 806 and column 807 as the right neighbour. The rows work the same
    // way with p[w_].
    x = std::min(std::max(x, 0.0), w_ - 1.001);
    y = std::min(std::max(y, 0.0), h_ - 1.001);
    int xi = static_cast<int>(x), yi = static_cast<int>(y);
    double fx = x - xi, fy = y - yi;
    const double* p = &v_[size_t(yi) * w_ + xi];
    return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w_] * (1 - fx) + p[w_ + 1] * fx) * fy;
  }

  int width() const { return w_; }
  int height() const { return h_; }

 private:
  void addNoise(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double amplitude = 60.0;
    // Six layers with spacings 96, 48, 24, 12, 6 and 3, each 0.6 times as strong as the one
    // before, give both coarse and fine detail to match on.
    for (int spacing = 96; spacing >= 3; spacing /= 2, amplitude *= 0.6) {
      // The cell of the last pixel needs the grid point after it, in both directions, so the grid
      // must be larger than w_ / spacing.
      int gw = w_ / spacing + 3, gh = h_ / spacing + 3;
      std::vector<double> grid(size_t(gw) * gh);
      for (double& g : grid) g = unit(rng) * amplitude;
      for (int y = 0; y < h_; ++y) {
        double gy = double(y) / spacing;
        int iy = int(gy);
        double ty = smooth(gy - iy);
        for (int x = 0; x < w_; ++x) {
          double gx = double(x) / spacing;
          int ix = int(gx);
          double tx = smooth(gx - ix);
          const double* g = &grid[size_t(iy) * gw + ix];
          v_[size_t(y) * w_ + x] +=
              (g[0] * (1 - tx) + g[1] * tx) * (1 - ty) + (g[gw] * (1 - tx) + g[gw + 1] * tx) * ty;
        }
      }
    }
    // Centres the noise on mid grey. Values may still leave 0 to 255 here; renderFrame clamps them
    // after sampling.
    for (double& v : v_) v += 128.0;
  }

  void addShapes(std::mt19937& rng) {
    std::uniform_real_distribution<double> ux(0, w_), uy(0, h_), gray(20, 235), radius(3, 40);
    int count = w_ * h_ / 900;
    for (int k = 0; k < count; ++k) {
      double cx = ux(rng), cy = uy(rng), r = radius(rng), value = gray(rng);
      // Every third shape, starting with k = 0, is a rectangle, whose half-height is 0.4 to 1.3
      // times its half-width depending on k % 7.
      bool disc = k % 3 != 0;
      double rx = r, ry = disc ? r : r * (0.4 + (k % 7) * 0.15);
      for (int y = std::max(0, int(cy - ry - 2)); y < std::min(h_, int(cy + ry + 2)); ++y)
        for (int x = std::max(0, int(cx - rx - 2)); x < std::min(w_, int(cx + rx + 2)); ++x) {
          // Coverage is 1 inside and falls to 0 over one pixel across the edge, which avoids
          // jagged outlines. The loops reach past the radius to include that soft edge.
          double cover =
              disc ? clamp01(r + 0.5 - std::hypot(x - cx, y - cy))
                   : clamp01(rx + 0.5 - std::fabs(x - cx)) * clamp01(ry + 0.5 - std::fabs(y - cy));
          double& v = v_[size_t(y) * w_ + x];
          // A fully covered pixel keeps a fifth of its old value, so the noise shows through: 128
          // under a shape of 228 becomes 25.6 + 182.4 = 208.
          v = v * (1 - 0.8 * cover) + value * 0.8 * cover;
        }
    }
  }

  // Eases from 0 to 1 with zero slope at both ends, so the noise has no visible creases along grid
  // lines; smooth(0.25) is 0.15625.
  static double smooth(double t) { return t * t * (3 - 2 * t); }
  static double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

  int w_, h_;
  // Row-major grey values, zero at first because addNoise accumulates into them.
  std::vector<double> v_;
};

// The matrix taking a pixel of frame `index` to the scene (frame 1 sits at the scene's centre).
Matrix3 frameToScene(const Options& o, int index, std::mt19937& rng, double margin) {
  // The margin keeps room around the frame for its motion, and the deliberate pan grows by o.pan
  // with each frame.
  Matrix3 toScene = {1, 0, margin + o.pan * (index - 1), 0, 1, margin, 0, 0, 1};
  // Returns before any draw, so asking for frame 1 leaves the generator untouched.
  if (index == 1 || o.motion == "static") return toScene;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  double dx = unit(rng) * o.shift, dy = unit(rng) * o.shift;
  if (o.motion == "translate") {
    // Whole-pixel shifts keep interpolation from differing between frames, as long as the pan is
    // whole too.
    dx = std::round(dx);
    dy = std::round(dy);
    return multiply(toScene, Matrix3{1, 0, dx, 0, 1, dy, 0, 0, 1});
  }
  double theta = unit(rng) * o.angle * M_PI / 180.0, s = 1.0 + unit(rng) * o.zoom;
  double cx = o.width / 2.0, cy = o.height / 2.0;
  // The centre only moves by the shift: at 640 x 480, (320, 240) goes to (320 + dx, 240 + dy)
  // whatever the angle and zoom.
  double a = s * std::cos(theta), b = s * std::sin(theta);
  // Rotation and zoom about the frame centre, then the shift.
  Matrix3 similarity = {a, -b, cx - a * cx + b * cy + dx, b, a, cy - b * cx - a * cy + dy, 0, 0, 1};
  if (o.perspective <= 0) return multiply(toScene, similarity);
  double src[4][2] = {
      {0, 0}, {double(o.width), 0}, {double(o.width), double(o.height)}, {0, double(o.height)}};
  double dst[4][2];
  for (int k = 0; k < 4; ++k) {
    dst[k][0] = src[k][0] + unit(rng) * o.perspective;
    dst[k][1] = src[k][1] + unit(rng) * o.perspective;
  }
  // Read from the right: the corner distortion comes first, then rotation, zoom and shift, and
  // last the move into the scene.
  return multiply(toScene, multiply(similarity, homographyFromCorners(src, dst)));
}

// Adjugate divided by the determinant, which must not be zero. r already holds the transposed
// cofactors, so its first column times the first row of m gives the determinant.
Matrix3 inverse(const Matrix3& m) {
  Matrix3 r = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
               m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
               m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  double det = m[0] * r[0] + m[1] * r[3] + m[2] * r[6];
  for (double& v : r) v /= det;
  return r;
}

CImageNdg renderFrame(const Options& o, const Scene& scene, const Matrix3& toScene, bool flat) {
  CImageNdg frame(o.height, o.width, 128);
  if (flat) return frame;
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      double X = toScene[0] * x + toScene[1] * y + toScene[2];
      double Y = toScene[3] * x + toScene[4] * y + toScene[5];
      double Z = toScene[6] * x + toScene[7] * y + toScene[8];
      // Dividing by Z matters only with perspective; otherwise Z is 1. Rounding precedes the clamp
      // so that the cast never sees a value outside 0 to 255.
      double v = std::round(scene.sample(X / Z, Y / Z));
      frame(y, x) = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return frame;
}

void makeDirectory(const std::string& path) {
  // An existing path is accepted, so a run can be repeated into the same output directory. mkdir
  // makes one level only, so parents must come first.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void writeRunFiles(const Options& o) {
  std::ofstream parameters(o.out + "/outputs.dir/stab_param.dat");
  parameters << "count band (0: 300-500, 1: 1000-2000, 2: 3000-5000 keypoints)\n"
             << o.band << "\ntransform (1: similarity, 0: projective)\n"
             << o.transform << "\n";
  std::ofstream mask(o.out + "/outputs.dir/mask.dat");
  mask << "0 0\n";
}

[[noreturn]] void usage() {
  std::cerr << "usage: make_sequence --out DIR [--width W] [--height H] [--frames N] [--seed S]\n"
               "  [--motion shake|translate|static] [--shift PX] [--angle DEG] [--zoom REL]\n"
               "  [--perspective PX] [--band 0|1|2] [--transform 0|1] [--plain] [--flat I,J,...]\n"
               "  [--pan PX]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    // The only option without a value, so it is handled before the check that a value follows.
    if (a == "--plain") {
      o.plain = true;
      continue;
    }
    if (k + 1 >= argc) usage();
    std::string v = argv[++k];
    if (a == "--out")
      o.out = v;
    else if (a == "--width")
      o.width = std::stoi(v);
    else if (a == "--height")
      o.height = std::stoi(v);
    else if (a == "--frames")
      o.frames = std::stoi(v);
    else if (a == "--seed")
      o.seed = static_cast<unsigned>(std::stoul(v));
    else if (a == "--motion")
      o.motion = v;
    else if (a == "--shift")
      o.shift = std::stod(v);
    else if (a == "--angle")
      o.angle = std::stod(v);
    else if (a == "--zoom")
      o.zoom = std::stod(v);
    else if (a == "--perspective")
      o.perspective = std::stod(v);
    else if (a == "--band")
      o.band = std::stoi(v);
    else if (a == "--transform")
      o.transform = std::stoi(v);
    else if (a == "--pan")
      o.pan = std::stod(v);
    else if (a == "--flat") {
      // For "3,7" the first pass inserts 3 and moves p to 2; the second finds no comma, takes the
      // rest and ends the loop. Repeated --flat options add to the set.
      for (size_t p = 0; p < v.size();) {
        size_t q = v.find(',', p);
        o.flatFrames.insert(std::stoi(v.substr(p, q - p)));
        p = q == std::string::npos ? v.size() : q + 1;
      }
    } else
      usage();
  }
  // Up to 9999 frames: the tool reads 999, longer sequences become videos for stabilize-video.
  if (o.out.empty() || o.width < 16 || o.height < 16 || o.frames < 1 || o.frames > 9999 ||
      o.pan < 0 || o.pan > 16)
    usage();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::mt19937 rng(o.seed);
  // With the defaults this is 12 + 64 + 0 + 8 = 84, so the scene is 808 x 648. A pan widens it
  // further: 4 pixels over 25 frames adds 96 columns.
  double margin = o.shift + 0.1 * std::max(o.width, o.height) + 4 * o.perspective + 8;
  Scene scene(o.width + int(2 * margin + o.pan * (o.frames - 1)), o.height + int(2 * margin), rng);

  // The empty suffix makes the output directory itself, before the folders and files placed inside
  // it.
  for (const char* sub : {"", "/img_pgm", "/outputs.dir", "/img_stab"}) makeDirectory(o.out + sub);
  writeRunFiles(o);
  std::ofstream motion(o.out + "/motion.txt");
  // 17 significant digits let a reader recover each double exactly.
  motion.precision(17);
  const Matrix3 sceneToReference = inverse(frameToScene(o, 1, rng, margin));
  for (int i = 1; i <= o.frames; ++i) {
    Matrix3 toScene = frameToScene(o, i, rng, margin);
    // The motion is drawn for flat frames too, so flattening one leaves the motion of the others
    // unchanged.
    CImageNdg frame = renderFrame(o, scene, toScene, o.flatFrames.count(i) > 0);
    char name[32];
    std::snprintf(name, sizeof name, "image%04d", i);
    frame.ecrireNom(name);
    try {
      frame.sauvegardePGM(o.plain ? "P2" : "P5", o.out + "/img_pgm/");
    } catch (const std::string& message) {
      std::cerr << message << "\n";
      return 1;
    }
    // Frame 1 gives the identity. A translation by (5, -3) without pan gives 1 0 5 0 1 -3 0 0 1.
    Matrix3 toReference = multiply(sceneToReference, toScene);
    for (double v : toReference) motion << v << ' ';
    motion << '\n';
  }
  return 0;
}
