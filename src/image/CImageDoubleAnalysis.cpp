#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

#include "image/CImageDouble.h"

namespace {

// Value given to foreground pixels before the distance passes: unreachable by any real distance.
constexpr double kForeground = 2147483646.0;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
// Starting minimum of the tracked gradient ranges: 255 * sqrt(2), the largest norm of an
// 8-bit gradient.
constexpr double kGradientMinStart = 360.62445840513925;
constexpr int kHoughAngles = 180;

// Row-major work plane with a one-pixel frame around an image of hauteur x largeur.
class FramedPlane {
 public:
  FramedPlane(int hauteur, int largeur, double frame)
      : rows_(hauteur + 2),
        cols_(largeur + 2),
        values_(static_cast<size_t>(rows_) * static_cast<size_t>(cols_), 0.0) {
    if (frame == 0) return;
    for (int c = 0; c < cols_; ++c) at(0, c) = at(rows_ - 1, c) = frame;
    for (int r = 0; r < rows_; ++r) at(r, 0) = at(r, cols_ - 1) = frame;
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double& at(int r, int c) {
    return values_[static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)];
  }

 private:
  int rows_;
  int cols_;
  std::vector<double> values_;
};

// Lowers `current` to `candidate` when smaller; a NaN candidate never wins.
void lowerTo(double& current, double candidate) {
  if (candidate < current) current = candidate;
}

// One chamfer pass: every interior cell takes the smallest of itself and one plus each of its
// already visited neighbours (row and column offsets in `steps`).
template <size_t N>
void chamferPass(FramedPlane& e, bool forward, const int (&steps)[N][2]) {
  const int lastRow = e.rows() - 2;
  const int lastCol = e.cols() - 2;
  for (int i = 0; i < lastRow; ++i) {
    const int r = forward ? 1 + i : lastRow - i;
    for (int jj = 0; jj < lastCol; ++jj) {
      const int c = forward ? 1 + jj : lastCol - jj;
      double& cell = e.at(r, c);
      for (const auto& step : steps) lowerTo(cell, 1 + e.at(r + step[0], c + step[1]));
    }
  }
}

// Largest value of a plane, starting from `start`.
double largestValue(const CImageDouble& image, double start) {
  double largest = start;
  for (int k = 0; k < image.lireNbPixels(); ++k) largest = std::max(largest, image(k));
  return largest;
}

}  // namespace

CImageDouble CImageDouble::seuillage(double seuilBas, double seuilHaut) const {
  CImageDouble resultat(hauteur, largeur);
  resultat.nom = nom + "S";
  for (int k = 0; k < lireNbPixels(); ++k) {
    const double v = pixels[k];
    resultat.pixels[k] = (seuilBas <= v && v <= seuilHaut) ? 1.0 : 0.0;
  }
  resultat.min = 0;
  resultat.max = 1;
  return resultat;
}

CImageDouble CImageDouble::distance(const std::string& methode, double valeurBord) const {
  static constexpr int kForward4[2][2] = {{-1, 0}, {0, -1}};
  static constexpr int kBackward4[2][2] = {{1, 0}, {0, 1}};
  static constexpr int kForward8[4][2] = {{-1, 0}, {0, -1}, {-1, -1}, {-1, 1}};
  static constexpr int kBackward8[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};

  CImageDouble resultat(hauteur, largeur);
  resultat.nom = nom + "DF";
  FramedPlane e(hauteur, largeur, valeurBord);
  for (int k = 0; k < hauteur; ++k)
    for (int l = 0; l < largeur; ++l) e.at(k + 1, l + 1) = (*this)(k, l) > 0 ? kForeground : 0.0;

  if (methode == "V4") {
    chamferPass(e, true, kForward4);
    chamferPass(e, false, kBackward4);
  } else {
    chamferPass(e, true, kForward8);
    chamferPass(e, false, kBackward8);
  }
  for (int r = 0; r < hauteur; ++r)
    for (int c = 0; c < largeur; ++c) resultat(r, c) = e.at(r + 1, c + 1);

  // Both methods record the range of the distances found (0..0 without pixels).
  if (lireNbPixels() > 0) {
    const double* debut = resultat.pixels.get();
    const auto extremes = std::minmax_element(debut, debut + lireNbPixels());
    resultat.min = *extremes.first;
    resultat.max = *extremes.second;
  }
  return resultat;
}

CImageDouble CImageDouble::maxiLocaux(int hauteurFenetre, int largeurFenetre) const {
  const int hN = hauteurFenetre / 2;
  const int hM = largeurFenetre / 2;
  CImageDouble resultat(hauteur, largeur);
  resultat.nom = nom + "ML";
  for (int i = 0; i < hauteur; ++i) {
    for (int j = 0; j < largeur; ++j) {
      const double v = (*this)(i, j);
      if (!(v > 0)) continue;
      bool depasse = false;
      const int finLigne = std::min(hauteur - 1, i + hN);
      const int finColonne = std::min(largeur - 1, j + hM);
      for (int k = std::max(0, i - hN); k <= finLigne && !depasse; ++k)
        for (int l = std::max(0, j - hM); l <= finColonne && !depasse; ++l)
          depasse = (*this)(k, l) > v;
      if (!depasse) resultat(i, j) = 1;
    }
  }
  resultat.min = 0;
  resultat.max = 1;
  return resultat;
}

CImageDouble CImageDouble::planHough() const {
  // The centre is a whole pixel: the halving is meant to be an integer one.
  const double cx = largeur / 2;  // NOLINT(bugprone-integer-division): whole-pixel centre
  const double cy = hauteur / 2;  // NOLINT(bugprone-integer-division): whole-pixel centre
  const double rayon = 1.4142135623730951 * std::max(hauteur / 2, largeur / 2);
  const int lignes = static_cast<int>(2 * rayon);
  CImageDouble accumulateur(lignes, kHoughAngles);

  double cosinus[kHoughAngles];
  double sinus[kHoughAngles];
  for (int theta = 0; theta < kHoughAngles; ++theta) {
    cosinus[theta] = std::cos(theta * kDegreesToRadians);
    sinus[theta] = std::sin(theta * kDegreesToRadians);
  }
  for (int i = 0; i < hauteur; ++i) {
    for (int j = 0; j < largeur; ++j) {
      if (!((*this)(i, j) > 0)) continue;
      for (int theta = 0; theta < kHoughAngles; ++theta) {
        const double rho = cosinus[theta] * (j - cx) + sinus[theta] * (i - cy);
        // For odd sizes the far corner can reach row (int)(2R), one past the accumulator.
        const int ligne = static_cast<int>(rayon + rho);
        if (ligne < 0 || ligne >= lignes) continue;
        accumulateur(ligne, theta) += 1;
      }
    }
  }
  accumulateur.min = 0;
  accumulateur.max = largestValue(accumulateur, 0);
  return accumulateur;
}

CImageDouble CImageDouble::extractionLignes(int hauteurFenetre, int largeurFenetre, double seuil,
                                            bool afficher) const {
  const CImageDouble pics = maxiLocaux(hauteurFenetre, largeurFenetre);
  CImageDouble resultat(hauteur, largeur);
  resultat.nom = "lignes";
  std::vector<std::pair<int, double>> droites;  // (theta, rho)
  for (int i = 0; i < hauteur; ++i) {
    for (int j = 0; j < largeur; ++j) {
      if (!(pics(i, j) > 0 && (*this)(i, j) >= seuil)) continue;
      // NOLINTNEXTLINE(bugprone-integer-division): the same whole-pixel centre as planHough
      droites.emplace_back(j, static_cast<double>(i - hauteur / 2));
      resultat(i, j) = static_cast<double>(droites.size());
    }
  }
  if (afficher) {
    std::cout << droites.size() << " lignes avec les infos suivants :\n";
    for (auto it = droites.rbegin(); it != droites.rend(); ++it) {
      if (it != droites.rbegin()) std::cout << " ; ";
      std::cout << "(" << it->first << "," << it->second << ")";
    }
    std::cout << "\n";
  }
  resultat.min = 0;
  resultat.max = static_cast<double>(droites.size());
  return resultat;
}

CImageDouble CImageDouble::vecteurGradient(const std::string& methode) const {
  CImageDouble resultat(hauteur, largeur);
  const bool norme = methode == "norme";
  const bool angle = !norme && methode == "angle";
  const bool vx = !norme && !angle && methode == "vx";
  const bool vy = !norme && !angle && !vx && methode == "vy";
  if (!(norme || angle || vx || vy)) return resultat;  // zeros named "inconnu"

  resultat.nom = nom + (angle ? "AVG" : "NVG");
  resultat.min = angle ? -180 : kGradientMinStart;
  resultat.max = angle ? 180 : 0;
  // An image without pixels has no edge to replicate: its result is empty, with the starting
  // range of the method.
  for (int i = 0; i < hauteur; ++i) {
    const double* dessus = &pixels[static_cast<std::ptrdiff_t>(std::max(i - 1, 0)) * largeur];
    const double* dessous =
        &pixels[static_cast<std::ptrdiff_t>(std::min(i + 1, hauteur - 1)) * largeur];
    const double* ligne = &pixels[static_cast<std::ptrdiff_t>(i) * largeur];
    for (int j = 0; j < largeur; ++j) {
      const double dr = dessous[j] - dessus[j];
      const double dc = ligne[std::min(j + 1, largeur - 1)] - ligne[std::max(j - 1, 0)];
      if (angle) {
        resultat(i, j) = std::atan2(dc, dr) * 180 / kPi;
        continue;
      }
      const double valeur = norme ? std::sqrt(dr * dr + dc * dc) : (vx ? dr : dc);
      resultat(i, j) = valeur;
      if (valeur < resultat.min) resultat.min = valeur;
      if (valeur > resultat.max) resultat.max = valeur;
    }
  }
  return resultat;
}
