#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/CImageNdg.h"

// Grayscale image of doubles: row-major pixels (row i, column j at i * largeur + j), a name
// and a recorded value range. `min` and `max` are set by each constructor and operation by
// its own rule; writing pixels through operator() leaves them as they are.
// Errors are thrown as std::string messages.
class CImageDouble {
 public:
  // 0 x 0, named "vide", range 0..0, no pixel array.
  CImageDouble();
  // hauteur x largeur zeros, named "inconnu", range 0..0.
  CImageDouble(int hauteur, int largeur);
  // Takes ownership of `data` (released with delete[]); its values are left untouched.
  CImageDouble(int hauteur, int largeur, double* data);
  // From an 8-bit image: "normalise" (b / 255, suffix "DN"), "cast" (b, "DC"), "integrale1"
  // (summed-area table, "DI1"), "integrale2" (summed-area table of b squared, "DI2").
  // Any other methode gives zeros with an empty name and range 0..0.
  CImageDouble(const CImageNdg& source, const std::string& methode);
  CImageDouble(const CImageDouble& source);
  CImageDouble(CImageDouble&& source) noexcept;
  // Always leaves the target with an array, of zero elements for a 0 x 0 source.
  CImageDouble& operator=(const CImageDouble& source);
  CImageDouble& operator=(CImageDouble&& source) noexcept;
  ~CImageDouble() = default;

  int lireHauteur() const { return hauteur; }
  int lireLargeur() const { return largeur; }
  int lireNbPixels() const { return hauteur * largeur; }
  double lireMin() const { return min; }
  double lireMax() const { return max; }
  void ecrireMin(double valeur) { min = valeur; }
  void ecrireMax(double valeur) { max = valeur; }
  std::string lireNom() const { return nom; }
  void ecrireNom(std::string nouveauNom) { nom = std::move(nouveauNom); }

  // No bounds check: callers write pixels through these even on a const image.
  double& operator()(int k) const { return pixels[k]; }
  double& operator()(int i, int j) const { return pixels[i * largeur + j]; }

  // To 8 bits, suffix "2NDG": "defaut" clamps to 0..255 and truncates; "expansion" maps the
  // recorded min..max onto 0..255 (truncated, modulo 256, unclamped) and throws when that
  // range is empty; any other methode gives zeros.
  CImageNdg toNdg(const std::string& methode) const;

  // Separable smoothing with replicated borders, suffix "F": "moyen" (box of 2 * (taille / 2)
  // + 1 taps, taille >= 0) or "gaussien" (odd taille 1..49, sigma != 0). Any other methode
  // gives zeros. Throws on a taille or sigma outside those ranges.
  CImageDouble filtrage(const std::string& methode, int taille, double sigma) const;
  // nbNiveaux levels: level 0 is a copy, each later level the previous one smoothed with
  // filtrage("gaussien", taille, sigma) then averaged over 2 x 2 blocks (odd row or column
  // dropped). Every level carries the name and recorded range of this image.
  std::vector<CImageDouble> pyramide(int nbNiveaux, int taille, double sigma) const&;
  // The same levels from a temporary image, which becomes level 0 without being copied.
  std::vector<CImageDouble> pyramide(int nbNiveaux, int taille, double sigma) &&;
  // Level `niveau` of CImageDouble(source, "cast").pyramide(niveau + 1, taille, sigma): the same
  // values, name and range, without the full-resolution doubles, since the first reduction reads
  // the bytes. Throws on a negative niveau.
  static CImageDouble niveauPyramide(const CImageNdg& source, int niveau, int taille, double sigma);

  // Analysis operations (not used by the stabilization pipeline).
  // 1 where seuilBas <= v <= seuilHaut, else 0; suffix "S", range 0..1.
  CImageDouble seuillage(double seuilBas, double seuilHaut) const;
  // Chamfer distance of every foreground pixel (v > 0) to the background, unit steps,
  // 4-connected for "V4" and 8-connected otherwise; the frame around the image counts as
  // background (valeurBord 0) or as a pixel of value valeurBord. Suffix "DF", range = the
  // smallest and largest distance (0..0 for an image without pixels).
  CImageDouble distance(const std::string& methode, double valeurBord) const;
  // 1 at every pixel v > 0 that no pixel of its window (clipped to the image) exceeds;
  // suffix "ML", range 0..1.
  CImageDouble maxiLocaux(int hauteurFenetre, int largeurFenetre) const;
  // Straight-line accumulator over the pixels v > 0: (int)(2R) rows of rho + R, 180 columns
  // of theta in degrees, R = sqrt(2) * max(hauteur / 2, largeur / 2). Votes whose row falls
  // outside the accumulator (possible for odd sizes) are dropped. Range 0..largest count.
  CImageDouble planHough() const;
  // Labels 1, 2, ... at the local maxima of a Hough accumulator that reach seuil, named
  // "lignes", range 0..number of lines; prints the (theta, rho) list when afficher is true.
  CImageDouble extractionLignes(int hauteurFenetre, int largeurFenetre, double seuil,
                                bool afficher) const;
  // Central differences with replicated borders, dr along the rows and dc along the
  // columns: "norme", "angle" (atan2(dc, dr) in degrees), "vx" (dr), "vy" (dc). Any other
  // methode gives zeros named "inconnu".
  CImageDouble vecteurGradient(const std::string& methode) const;

 private:
  void convertirDepuis(const CImageNdg& source, const std::string& methode);
  void integrale(const CImageNdg& source, bool carres);
  // Fills levels 1 .. size - 1 from level 0, with the name and range of the pyramid's source.
  static void ajouterNiveaux(std::vector<CImageDouble>& niveaux, int taille, double sigma,
                             const std::string& nom, double min, double max);
  // The next pyramid level of a hauteur x largeur plane of doubles or bytes.
  template <typename Sample>
  static CImageDouble reduire(const Sample* source, int hauteur, int largeur, int taille,
                              double sigma, const std::string& nom, double min, double max);

  int hauteur;
  int largeur;
  std::string nom;
  double min;
  double max;
  std::unique_ptr<double[]> pixels;
};
