#include "image/CImageDouble.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "platform/Avx2Variant.h"
#include "platform/MemoryAdvice.h"

namespace {

constexpr int kMaxGaussianTaps = 50;

// "expansion": a * v + b truncated toward zero and kept modulo 256. fmod gives the same byte
// as the integer cast for every value in the int range and stays defined beyond it; NaN and
// infinite values give 0.
unsigned char expandedByte(double v, double a, double b) {
  const double scaled = std::trunc(a * v + b);
  if (!std::isfinite(scaled)) return 0;
  double wrapped = std::fmod(scaled, 256.0);
  if (wrapped < 0) wrapped += 256.0;
  return static_cast<unsigned char>(wrapped);
}

// "defaut": clamped to 0..255 and truncated toward zero; NaN, which compares false with
// both bounds, becomes 0 rather than an undefined cast.
unsigned char clampedByte(double v) {
  if (v > 255) return 255;
  if (!(v >= 0)) return 0;
  return static_cast<unsigned char>(v);
}

// Tap weights at offsets -half..+half, index k + half. Throws on a size or sigma that the
// filter cannot use; returns an empty vector for an unknown method.
std::vector<double> filterWeights(const std::string& methode, int taille, double sigma) {
  if (methode == "moyen") {
    if (taille < 0) throw std::string("ERREUR : taille de filtre moyen negative");
    return std::vector<double>(2 * static_cast<size_t>(taille / 2) + 1, 1.0);
  }
  if (methode == "gaussien") {
    if (taille <= 0 || taille % 2 == 0 || taille > kMaxGaussianTaps)
      throw std::string("ERREUR : taille de filtre gaussien invalide (impaire de 1 a 49 attendue)");
    const double twoSigmaSquared = (sigma + sigma) * sigma;
    if (!(twoSigmaSquared > 0))
      throw std::string("ERREUR : sigma de filtre gaussien nul ou invalide");
    const int half = taille / 2;
    std::vector<double> weights(static_cast<size_t>(taille));
    for (int i = 0; i < taille; ++i) {
      const int d = i - half;
      weights[static_cast<size_t>(i)] = std::exp(-static_cast<double>(d * d) / twoSigmaSquared);
    }
    return weights;
  }
  return {};
}

// Separable filter over row-major planes. Equivalent, value for value, to padding the image by
// edge replication into P, smoothing P's interior columns vertically into T (T keeps P's
// unsmoothed padding columns), then smoothing T horizontally: each output row is built from the
// clamped source rows into one padded line buffer, so nothing is allocated per pixel and every
// inner loop runs along contiguous memory. Each pixel still sums its taps from offset -half to
// +half and divides by the weight sum accumulated in that same order.
class SeparableFilter {
 public:
  SeparableFilter(std::vector<double> weights, int hauteur, int largeur)
      : weights_(std::move(weights)),
        half_(static_cast<std::ptrdiff_t>(weights_.size() / 2)),
        hauteur_(hauteur),
        largeur_(largeur),
        line_(static_cast<size_t>(largeur) + 2 * weights_.size() / 2) {
    double den = 0;
    for (double w : weights_) den = w + den;
    den_ = den;
  }

  // Sample is double or unsigned char: a byte enters every product as the exact double it casts to.
  template <typename Sample>
  void filterRow(const Sample* source, int i, double* output) {
    smoothVertically(source, i);
    padLine(source + static_cast<std::ptrdiff_t>(i) * largeur_);
    smoothHorizontally(output);
  }

 private:
  // Tap at offset k reads source row i - k, clamped to the image (replicated rows).
  template <typename Sample>
  void smoothVertically(const Sample* source, int i) {
    double* centre = line_.data() + half_;
    std::fill(centre, centre + largeur_, 0.0);
    for (std::ptrdiff_t k = -half_; k <= half_; ++k) {
      const double w = weights_[static_cast<size_t>(k + half_)];
      const std::ptrdiff_t row =
          std::clamp<std::ptrdiff_t>(i - k, 0, static_cast<std::ptrdiff_t>(hauteur_) - 1);
      const Sample* sample = source + row * largeur_;
      for (int j = 0; j < largeur_; ++j) centre[j] = w * static_cast<double>(sample[j]) + centre[j];
    }
    for (int j = 0; j < largeur_; ++j) centre[j] = centre[j] / den_;
  }

  // The horizontal taps outside the image read the unsmoothed first and last source pixels.
  template <typename Sample>
  void padLine(const Sample* sourceRow) {
    std::fill(line_.begin(), line_.begin() + half_, static_cast<double>(sourceRow[0]));
    std::fill(line_.begin() + half_ + largeur_, line_.end(),
              static_cast<double>(sourceRow[largeur_ - 1]));
  }

  // Tap at offset k reads line column j - k.
  void smoothHorizontally(double* output) {
    std::fill(output, output + largeur_, 0.0);
    for (std::ptrdiff_t k = -half_; k <= half_; ++k) {
      const double w = weights_[static_cast<size_t>(k + half_)];
      const double* sample = line_.data() + half_ - k;
      for (int j = 0; j < largeur_; ++j) output[j] = w * sample[j] + output[j];
    }
    for (int j = 0; j < largeur_; ++j) output[j] = output[j] / den_;
  }

  std::vector<double> weights_;
  std::ptrdiff_t half_;
  int hauteur_;
  int largeur_;
  double den_;
  std::vector<double> line_;
};

// One pyramid step: the rows of the Gaussian-smoothed source are produced two at a time and
// averaged over 2 x 2 blocks, so the full-size smoothed image is never stored. An odd last row or
// column is dropped. The values are those of filtrage followed by the block average.
template <typename Sample>
__attribute__((always_inline)) inline void smoothAndHalveRows(const Sample* source, int hauteur,
                                                              int largeur,
                                                              std::vector<double> weights,
                                                              double* output) {
  SeparableFilter filter(std::move(weights), hauteur, largeur);
  std::vector<double> haut(static_cast<size_t>(largeur));
  std::vector<double> bas(static_cast<size_t>(largeur));
  const int w = largeur / 2;
  for (int r = 0; r < hauteur / 2; ++r) {
    filter.filterRow(source, 2 * r, haut.data());
    filter.filterRow(source, 2 * r + 1, bas.data());
    double* sortie = output + static_cast<std::ptrdiff_t>(r) * w;
    for (std::size_t c = 0; c < static_cast<std::size_t>(w); ++c)
      sortie[c] = (((haut[2 * c] + bas[2 * c]) + haut[2 * c + 1]) + bas[2 * c + 1]) / 4.0;
  }
}

// The step for double and for byte sources, each also built for AVX2 and chosen at run time:
// the loops only run across pixels, so every variant computes the same sums in the same order.
STABILIZE_AVX2_VARIANT void smoothAndHalve(const double* source, int hauteur, int largeur,
                                           std::vector<double> weights, double* output) {
  smoothAndHalveRows(source, hauteur, largeur, std::move(weights), output);
}

STABILIZE_AVX2_VARIANT void smoothAndHalve(const unsigned char* source, int hauteur, int largeur,
                                           std::vector<double> weights, double* output) {
  smoothAndHalveRows(source, hauteur, largeur, std::move(weights), output);
}

// Smallest and largest byte; both loops vectorise.
std::pair<unsigned char, unsigned char> byteRange(const unsigned char* bytes, int n) {
  unsigned char lowest = 255;
  unsigned char highest = 0;
  for (int k = 0; k < n; ++k) {
    lowest = std::min(lowest, bytes[k]);
    highest = std::max(highest, bytes[k]);
  }
  return {lowest, highest};
}

}  // namespace

CImageDouble::CImageDouble() : hauteur(0), largeur(0), nom("vide"), min(0), max(0) {}

CImageDouble::CImageDouble(int h, int w)
    : hauteur(h),
      largeur(w),
      nom("inconnu"),
      min(0),
      max(0),
      pixels(new double[static_cast<size_t>(h) * static_cast<size_t>(w)]()) {}

CImageDouble::CImageDouble(int h, int w, double* data)
    : hauteur(h), largeur(w), nom("inconnu"), min(0), max(0), pixels(data) {}

CImageDouble::CImageDouble(const CImageNdg& source, const std::string& methode)
    : hauteur(source.lireHauteur()),
      largeur(source.lireLargeur()),
      min(0),
      max(0),
      pixels(new double[source.lireNbPixels()]) {
  convertirDepuis(source, methode);
}

CImageDouble::CImageDouble(const CImageDouble& source)
    : hauteur(source.hauteur),
      largeur(source.largeur),
      nom(source.nom),
      min(source.min),
      max(source.max) {
  if (source.pixels) {
    pixels.reset(new double[lireNbPixels()]);
    std::copy(source.pixels.get(), source.pixels.get() + lireNbPixels(), pixels.get());
  }
}

CImageDouble::CImageDouble(CImageDouble&& source) noexcept
    : hauteur(std::exchange(source.hauteur, 0)),
      largeur(std::exchange(source.largeur, 0)),
      nom(std::exchange(source.nom, "vide")),
      min(std::exchange(source.min, 0.0)),
      max(std::exchange(source.max, 0.0)),
      pixels(std::move(source.pixels)) {}

CImageDouble& CImageDouble::operator=(const CImageDouble& source) {
  if (this == &source) return *this;
  const int n = source.lireNbPixels();
  std::unique_ptr<double[]> copie(new double[n]);
  // A source without an array leaves zeros rather than unset values.
  if (source.pixels) {
    std::copy(source.pixels.get(), source.pixels.get() + n, copie.get());
  } else {
    std::fill(copie.get(), copie.get() + n, 0.0);
  }
  hauteur = source.hauteur;
  largeur = source.largeur;
  nom = source.nom;
  max = source.max;
  min = source.min;
  pixels = std::move(copie);
  return *this;
}

CImageDouble& CImageDouble::operator=(CImageDouble&& source) noexcept {
  if (this == &source) return *this;
  hauteur = std::exchange(source.hauteur, 0);
  largeur = std::exchange(source.largeur, 0);
  nom = std::exchange(source.nom, "vide");
  min = std::exchange(source.min, 0.0);
  max = std::exchange(source.max, 0.0);
  pixels = std::move(source.pixels);
  return *this;
}

void CImageDouble::convertirDepuis(const CImageNdg& source, const std::string& methode) {
  const int n = lireNbPixels();
  const unsigned char* bytes = source.lireData();
  if (methode == "normalise") {
    nom = source.lireNom() + "DN";
    for (int k = 0; k < n; ++k) pixels[k] = bytes[k] / 255.0;
    min = 0;
    max = 1;
  } else if (methode == "cast") {
    nom = source.lireNom() + "DC";
    // The range of bytes is the range of their doubles.
    const auto [lowest, highest] = byteRange(bytes, n);
    for (int k = 0; k < n; ++k) pixels[k] = bytes[k];
    min = lowest;
    max = highest;
  } else if (methode == "integrale1" || methode == "integrale2") {
    const bool carres = methode == "integrale2";
    nom = source.lireNom() + (carres ? "DI2" : "DI1");
    integrale(source, carres);
  } else {
    std::fill(pixels.get(), pixels.get() + n, 0.0);  // an empty name and range 0..0
  }
}

// Summed-area table built from running row sums R: row 0 is R's row 0 and every later row adds
// R's row to the row above. An image without pixels keeps an empty table and range 0..0.
void CImageDouble::integrale(const CImageNdg& source, bool carres) {
  const int n = lireNbPixels();
  if (n == 0) return;
  const unsigned char* bytes = source.lireData();
  for (int i = 0; i < hauteur; ++i) {
    const unsigned char* ligne = bytes + static_cast<std::ptrdiff_t>(i) * largeur;
    double* sortie = &pixels[static_cast<std::ptrdiff_t>(i) * largeur];
    double sommeLigne = 0;
    for (int j = 0; j < largeur; ++j) {
      const double b = ligne[j];
      const double v = carres ? b * b : b;
      sommeLigne = j == 0 ? v : sommeLigne + v;
      sortie[j] = i == 0 ? sommeLigne : sortie[j - largeur] + sommeLigne;
    }
  }
  const double premier = bytes[0];
  min = carres ? premier * premier : premier;
  max = pixels[n - 1];
}

CImageNdg CImageDouble::toNdg(const std::string& methode) const {
  CImageNdg resultat(hauteur, largeur, -1);
  resultat.ecrireBinaire(false);
  resultat.choixPalette("grise");
  resultat.ecrireNom(nom + "2NDG");
  const int n = lireNbPixels();
  unsigned char* sortie = resultat.lireData();
  if (methode == "defaut") {
    for (int k = 0; k < n; ++k) sortie[k] = clampedByte(pixels[k]);
  } else if (methode == "expansion") {
    const double a = 255 / (max - min);
    const double b = -a * min;
    if (!std::isfinite(a) || !std::isfinite(b))
      throw std::string("ERREUR : expansion impossible, la plage min..max de l'image est vide");
    for (int k = 0; k < n; ++k) sortie[k] = expandedByte(pixels[k], a, b);
  } else {
    std::fill(sortie, sortie + n, static_cast<unsigned char>(0));
  }
  return resultat;
}

CImageDouble CImageDouble::filtrage(const std::string& methode, int taille, double sigma) const {
  std::vector<double> weights = filterWeights(methode, taille, sigma);
  // Every pixel is written below unless the method is unknown, which gives zeros.
  CImageDouble resultat = weights.empty()
                              ? CImageDouble(hauteur, largeur)
                              : CImageDouble(hauteur, largeur, new double[lireNbPixels()]);
  resultat.nom = nom + "F";
  resultat.min = std::numeric_limits<double>::max();
  resultat.max = std::numeric_limits<double>::lowest();
  if (weights.empty() || lireNbPixels() == 0) return resultat;

  SeparableFilter filter(std::move(weights), hauteur, largeur);
  for (int i = 0; i < hauteur; ++i) {
    double* ligne = &resultat.pixels[static_cast<std::ptrdiff_t>(i) * largeur];
    filter.filterRow(pixels.get(), i, ligne);
    for (int j = 0; j < largeur; ++j) {
      if (ligne[j] < resultat.min) resultat.min = ligne[j];
      if (ligne[j] > resultat.max) resultat.max = ligne[j];
    }
  }
  return resultat;
}

std::vector<CImageDouble> CImageDouble::pyramide(int nbNiveaux, int taille, double sigma) const& {
  std::vector<CImageDouble> niveaux;
  // A negative count fails here (length_error) and a zero count at at(0) (out_of_range).
  niveaux.resize(static_cast<size_t>(nbNiveaux));
  niveaux.at(0) = *this;
  niveaux.at(0).nom = nom;
  ajouterNiveaux(niveaux, taille, sigma, nom, min, max);
  return niveaux;
}

std::vector<CImageDouble> CImageDouble::pyramide(int nbNiveaux, int taille, double sigma) && {
  const std::string source = nom;
  const double sourceMin = min;
  const double sourceMax = max;
  std::vector<CImageDouble> niveaux;
  niveaux.resize(static_cast<size_t>(nbNiveaux));
  niveaux.at(0) = std::move(*this);
  ajouterNiveaux(niveaux, taille, sigma, source, sourceMin, sourceMax);
  return niveaux;
}

void CImageDouble::ajouterNiveaux(std::vector<CImageDouble>& niveaux, int taille, double sigma,
                                  const std::string& nom, double min, double max) {
  for (size_t n = 1; n < niveaux.size(); ++n) {
    const CImageDouble& precedent = niveaux[n - 1];
    niveaux[n] = reduire(precedent.pixels.get(), precedent.hauteur, precedent.largeur, taille,
                         sigma, nom, min, max);
  }
}

template <typename Sample>
CImageDouble CImageDouble::reduire(const Sample* source, int hauteur, int largeur, int taille,
                                   double sigma, const std::string& nom, double min, double max) {
  std::vector<double> weights = filterWeights("gaussien", taille, sigma);
  const int h = hauteur / 2;
  const int w = largeur / 2;
  const size_t count = static_cast<size_t>(h) * static_cast<size_t>(w);
  CImageDouble niveau(h, w, new double[count]);
  adviseHugePages(niveau.pixels.get(), count * sizeof(double));
  niveau.max = max;
  niveau.min = min;
  niveau.nom = nom;
  if (h * w > 0) smoothAndHalve(source, hauteur, largeur, std::move(weights), niveau.pixels.get());
  return niveau;
}

CImageDouble CImageDouble::niveauPyramide(const CImageNdg& source, int niveau, int taille,
                                          double sigma) {
  if (niveau < 0) throw std::string("ERREUR : niveau de pyramide negatif");
  if (niveau == 0) return CImageDouble(source, "cast");
  const std::string nom = source.lireNom() + "DC";
  const auto [lowest, highest] = byteRange(source.lireData(), source.lireNbPixels());
  CImageDouble resultat = reduire(source.lireData(), source.lireHauteur(), source.lireLargeur(),
                                  taille, sigma, nom, lowest, highest);
  for (int n = 2; n <= niveau; ++n) {
    resultat = reduire(resultat.pixels.get(), resultat.hauteur, resultat.largeur, taille, sigma,
                       nom, lowest, highest);
  }
  return resultat;
}
