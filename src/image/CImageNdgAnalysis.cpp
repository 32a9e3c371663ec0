#include <array>
#include <cmath>
#include <fstream>
#include <iostream>

#include "image/CImageNdg.h"

namespace {

constexpr int kGrayLevels = 256;
constexpr int kPaletteBytes = 1024;

// Otsu's threshold over lo..hi - 1: the smallest t with the largest between-class variance
// of the pixels at or below t and those above. lo < hi, and every count is at most n.
int otsuThreshold(const std::vector<unsigned long>& h, int lo, int hi, int n) {
  std::array<unsigned long, kGrayLevels> c{};
  unsigned long running = 0;
  for (int k = 0; k < kGrayLevels; ++k) c[k] = running += h[k];

  const double total = n;
  double mean0 = lo;
  double w = c[lo] / total;
  unsigned long weightedAbove = 0;
  for (int j = lo + 1; j <= hi; ++j) weightedAbove += h[j] * static_cast<unsigned long>(j);
  double mean1 = static_cast<double>(weightedAbove) / static_cast<double>(c[hi] - h[lo]);
  double best = ((1 - w) * w * (mean0 - mean1)) * (mean0 - mean1);
  int threshold = lo;
  for (int t = lo + 1; t < hi; ++t) {
    const double ht = static_cast<double>(h[t] * static_cast<unsigned long>(t));
    mean0 = (static_cast<double>(c[t - 1]) * mean0 + ht) / static_cast<double>(c[t]);
    mean1 =
        (static_cast<double>(c[255] - c[t - 1]) * mean1 - ht) / static_cast<double>(c[255] - c[t]);
    w = c[t] / total;
    const double variance = ((1 - w) * w * (mean0 - mean1)) * (mean0 - mean1);
    if (variance > best) {
      best = variance;
      threshold = t;
    }
  }
  return threshold;
}

}  // namespace

std::vector<unsigned long> CImageNdg::histogramme(bool sauvegarde, int pas) const {
  if (pas <= 0) throw std::string("ERREUR : pas d'histogramme invalide (entier positif attendu)");
  // 255 / pas + 1 equals 256 / pas when pas divides 256; otherwise the last bin is narrower
  // and still holds the value 255.
  std::vector<unsigned long> histo(static_cast<size_t>(255 / pas + 1), 0);
  for (int k = 0; k < lireNbPixels(); ++k) ++histo[pixels[k] / pas];
  if (sauvegarde) {
    std::ofstream fichier("../Res/" + nom + ".csv");
    if (!fichier) {
      std::cout << "Impossible d'ouvrir le fichier en ecriture !\n";
    } else {
      for (unsigned long compte : histo) fichier << compte << '\n';
    }
  }
  return histo;
}

Signatures CImageNdg::signatures(const std::vector<unsigned long>& histo) const {
  const int bins = static_cast<int>(histo.size());
  const int n = lireNbPixels();
  Signatures s{};
  s.minimum = 0;
  while (s.minimum < bins && histo[s.minimum] == 0) ++s.minimum;
  s.maximum = bins - 1;
  while (s.maximum > 0 && histo[s.maximum] == 0) --s.maximum;
  if (s.maximum < 0) s.maximum = 0;  // no bins at all

  // A histogram without counts has median, mean and deviation 0; so has an image without
  // pixels, rather than 0 / 0.
  s.mediane = 0;
  if (s.minimum == bins || n == 0) return s;

  // Stops at the last non-empty bin when the counts never reach half the pixels (a
  // histogram of another image).
  const long long half = n / 2;
  int k = s.minimum;
  long long sum = static_cast<long long>(histo[k]);
  while (sum < half && k < s.maximum) sum += static_cast<long long>(histo[++k]);
  s.mediane = k;

  float s1 = 0;
  float s2 = 0;
  for (int k = s.minimum; k <= s.maximum; ++k) {
    const unsigned long kk = static_cast<unsigned long>(k);
    s1 += histo[k] * kk;
    s2 += kk * (kk * histo[k]);
  }
  s.moyenne = s1 / n;
  // Rounding can make a zero variance slightly negative: clamp it instead of taking NaN.
  const float variance = s2 / n - s.moyenne * s.moyenne;
  s.ecartType = variance > 0 ? static_cast<float>(std::sqrt(static_cast<double>(variance))) : 0.0f;
  return s;
}

Signatures CImageNdg::signatures() const { return signatures(histogramme(false, 1)); }

CImageNdg CImageNdg::seuillage(const std::string& methode, int seuilBas, int seuilHaut) const {
  if (binaire) {
    std::cout << "Seuillage image binaire impossible\n";
    return *this;
  }
  CImageNdg resultat(hauteur, largeur, -1);
  resultat.ecrireNom(nom + "S");
  resultat.choixPalette("binaire");
  resultat.ecrireBinaire(true);

  if (methode == "auto") {
    const std::vector<unsigned long> histo = histogramme(false, 1);
    const Signatures s = signatures(histo);
    // An image without pixels has no gray value to split: threshold 0.
    const int n = lireNbPixels();
    seuilBas = n == 0                  ? 0
               : s.minimum < s.maximum ? otsuThreshold(histo, s.minimum, s.maximum, n)
                                       : s.minimum;
    seuilHaut = 255;
  }
  // Bounds outside 0..255 simply select no gray value beyond the range.
  std::array<unsigned char, kGrayLevels> table{};
  for (int v = 0; v < kGrayLevels; ++v) table[v] = seuilBas <= v && v <= seuilHaut ? 1 : 0;
  std::cout << "Seuillage des pixels entre " << seuilBas << " et " << seuilHaut << '\n';

  unsigned char* sortie = resultat.lireData();
  for (int k = 0; k < lireNbPixels(); ++k) sortie[k] = table[pixels[k]];
  return resultat;
}

CImageNdg& CImageNdg::operation(const CImageNdg& autre, const std::string& methode) {
  if (&autre == this || !binaire || !autre.binaire) {
    std::cout << "operation logique uniquement possible entre 2 images binaires\n";
    return *this;
  }
  if (autre.hauteur != hauteur || autre.largeur != largeur) {
    std::cout << "operation logique uniquement possible entre 2 images de meme taille\n";
    return *this;
  }
  binaire = autre.binaire;
  if (!palette) palette = new unsigned char[kPaletteBytes];
  choixPalette("binaire");
  nom = autre.nom + "L";
  const int n = lireNbPixels();
  if (methode == "et") {
    for (int k = 0; k < n; ++k) pixels[k] = pixels[k] != 0 && autre.pixels[k] != 0 ? 1 : 0;
  } else if (methode == "ou") {
    for (int k = 0; k < n; ++k) pixels[k] = pixels[k] != 0 || autre.pixels[k] != 0 ? 1 : 0;
  }
  return *this;
}

CImageNdg CImageNdg::extractLigne() const {
  if (!binaire) {
    std::cout << "Extraction de ligne sur une image non binaire impossible\n";
    return *this;
  }
  CImageNdg resultat(hauteur, largeur, 0);
  resultat.ecrireNom(nom + "Line");
  resultat.ecrireBinaire(binaire);
  // A column without any set pixel stays 0 throughout.
  for (int j = 0; j < largeur; ++j) {
    for (int i = 0; i < hauteur; ++i) {
      if ((*this)(i, j) != 0) {
        resultat(i, j) = 1;
        break;
      }
    }
  }
  return resultat;
}
