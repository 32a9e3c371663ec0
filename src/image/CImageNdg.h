#pragma once

#include <string>
#include <vector>

// Summary statistics of a histogram; the values are bin indices.
struct Signatures {
  int minimum;
  int maximum;
  int mediane;
  float moyenne;
  float ecartType;
};

// 8-bit grayscale image: row-major bytes (row i, column j at i * largeur + j) and a
// 256-entry palette of (blue, green, red, 0). The only class that touches image files.
// Errors are thrown as std::string messages.
class CImageNdg {
 public:
  CImageNdg();
  // valeur -1 leaves the pixels unset for callers that overwrite them all.
  CImageNdg(int hauteur, int largeur, int valeur = -1);
  // Reads a P2 or P5 file; the only accepted format is "pgm".
  CImageNdg(const std::string& nomFichier, const std::string& format);
  CImageNdg(const CImageNdg& source);
  CImageNdg& operator=(const CImageNdg& source);
  ~CImageNdg();

  int lireHauteur() const { return hauteur; }
  int lireLargeur() const { return largeur; }
  int lireNbPixels() const { return hauteur * largeur; }
  unsigned char* lireData() const { return pixels; }
  std::string lireNom() const { return nom; }
  void ecrireNom(std::string nouveauNom) { nom = std::move(nouveauNom); }
  bool lireBinaire() const { return binaire; }
  void ecrireBinaire(bool b) { binaire = b; }

  // No bounds check: callers write pixels through these even on a const image.
  unsigned char& operator()(int i, int j) const { return pixels[i * largeur + j]; }
  unsigned char& operator()(int i) const { return pixels[i]; }

  const unsigned char* lirePalette() const { return palette; }
  CImageNdg& choixPalette(const std::string& nomPalette);

  // Writes "../Res/" + name + ".pgm"; "P5" selects raw bytes, anything else plain text.
  void sauvegardePGM(const std::string& format) const;
  // Writes repertoire + name + ".pgm"; format must be "P2" or "P5".
  void sauvegardePGM(const std::string& format, const std::string& repertoire) const;

  // Analysis operations (not used by the stabilization pipeline).
  std::vector<unsigned long> histogramme(bool sauvegarde = false, int pas = 1) const;
  Signatures signatures(const std::vector<unsigned long>& histo) const;
  Signatures signatures() const;
  CImageNdg seuillage(const std::string& methode = "auto", int seuilBas = 128,
                      int seuilHaut = 255) const;
  CImageNdg& operation(const CImageNdg& autre, const std::string& methode = "et");
  CImageNdg extractLigne() const;

 private:
  void allocate(int h, int w);
  void release();

  int hauteur;
  int largeur;
  bool binaire;
  std::string nom;
  unsigned char* pixels;
  unsigned char* palette;
};
