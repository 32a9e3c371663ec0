/*
 * Owns an 8-bit image as two raw arrays, the pixels and a 256-entry colour palette, and covers its
 * creation, copying, loading from PGM and saving to PGM. The constructors that take a size or a
 * file start with the grey palette, while a default image holds null for both arrays. Assignment
 * frees the old arrays through release() before allocate() sets new pixels and dimensions, and the
 * destructor ends with the same release(). Saving passes on the pixels and dimensions but not the
 * palette.
 */
#include "image/CImageNdg.h"

#include <cstring>

#include "image/PgmReader.h"
#include "image/PgmWriter.h"
#include "platform/MemoryAdvice.h"

namespace {

// 256 entries of 4 bytes each.
constexpr int kPaletteBytes = 1024;

// Entries are stored blue, green, red, then a zero byte. A name matching none of the branches
// keeps the grey ramp, where all three equal k.
void fillPalette(unsigned char* palette, const std::string& nom) {
  // Label colours of binary images: 0 stays black, labels 1, 2, 3... cycle through 8 colours.
  static const unsigned char kLabels[8][3] = {{255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                                              {255, 255, 0}, {0, 255, 255},  {255, 0, 255},
                                              {0, 128, 255}, {128, 255, 128}};
  for (int k = 0; k < 256; ++k) {
    unsigned char* entry = palette + std::ptrdiff_t{4} * k;
    unsigned char blue = static_cast<unsigned char>(k);
    unsigned char green = blue;
    unsigned char red = blue;
    if (nom == "rouge") {
      blue = green = 0;
    } else if (nom == "verte") {
      blue = red = 0;
    } else if (nom == "bleue") {
      green = red = 0;
    } else if (nom == "binaire") {
      // Adding 7 is subtracting 1 modulo 8: k = 1 gives row 0 and k = 9 gives (9 + 7) % 8 = 0
      // again. k = 0 would land on row 7, so it is forced to black below.
      const unsigned char* label = kLabels[(k + 7) % 8];
      blue = k == 0 ? 0 : label[0];
      green = k == 0 ? 0 : label[1];
      red = k == 0 ? 0 : label[2];
    }
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
    entry[3] = 0;
  }
}

}  // namespace

CImageNdg::CImageNdg()
    : hauteur(0), largeur(0), binaire(false), nom("vide"), pixels(nullptr), palette(nullptr) {}

CImageNdg::CImageNdg(int h, int w, int valeur)
    : hauteur(0), largeur(0), binaire(false), nom("inconnu"), pixels(nullptr), palette(nullptr) {
  allocate(h, w);
  palette = new unsigned char[kPaletteBytes];
  choixPalette("grise");
  // -1 means leave the pixels uninitialised; other values keep their low byte, so 256 fills with
  // 0.
  if (valeur != -1) std::memset(pixels, valeur & 0xFF, static_cast<size_t>(lireNbPixels()));
}

CImageNdg::CImageNdg(const std::string& nomFichier, const std::string& format)
    : hauteur(0), largeur(0), binaire(false), pixels(nullptr), palette(nullptr) {
  PgmImage image = readPgm(nomFichier, format);
  // Drops the last four characters whatever they are, keeping any directory: "a/b.pgm" becomes
  // "a/b".
  nom = nomFichier.size() >= 4 ? nomFichier.substr(0, nomFichier.size() - 4) : std::string();
  hauteur = image.height;
  largeur = image.width;
  pixels = image.pixels.release();
  palette = new unsigned char[kPaletteBytes];
  choixPalette("grise");
}

CImageNdg::CImageNdg(const CImageNdg& source)
    : hauteur(source.hauteur),
      largeur(source.largeur),
      binaire(source.binaire),
      nom(source.nom),
      pixels(nullptr),
      palette(nullptr) {
  if (source.palette) {
    palette = new unsigned char[kPaletteBytes];
    std::memcpy(palette, source.palette, kPaletteBytes);
  }
  if (source.pixels) {
    pixels = new unsigned char[static_cast<size_t>(lireNbPixels())];
    std::memcpy(pixels, source.pixels, static_cast<size_t>(lireNbPixels()));
  }
}

CImageNdg& CImageNdg::operator=(const CImageNdg& source) {
  // Without this test, release() would free the very arrays about to be copied.
  if (this == &source) return *this;
  binaire = source.binaire;
  nom = source.nom;
  release();
  allocate(source.hauteur, source.largeur);
  palette = new unsigned char[kPaletteBytes];
  if (source.palette) {
    std::memcpy(palette, source.palette, kPaletteBytes);
  } else {
    choixPalette("grise");  // a source without palette leaves a defined one
  }
  if (source.pixels) std::memcpy(pixels, source.pixels, static_cast<size_t>(lireNbPixels()));
  return *this;
}

CImageNdg::~CImageNdg() { release(); }

// Overwrites the pixel pointer without freeing it, so it must hold nothing owned on entry. The new
// pixels are uninitialised.
void CImageNdg::allocate(int h, int w) {
  // Widened before the product, which in int would overflow from 2^31 pixels on.
  const size_t count = static_cast<size_t>(h) * static_cast<size_t>(w);
  pixels = new unsigned char[count];
  adviseHugePages(pixels, count);
  hauteur = h;
  largeur = w;
}

void CImageNdg::release() {
  delete[] pixels;
  delete[] palette;
  pixels = nullptr;
  palette = nullptr;
}

CImageNdg& CImageNdg::choixPalette(const std::string& nomPalette) {
  // Writes all 1024 bytes, so the palette must already be allocated.
  fillPalette(palette, nomPalette);
  return *this;
}

void CImageNdg::sauvegardePGM(const std::string& format) const {
  // The one-argument form accepts any text: only "P5" selects the raw variant.
  sauvegardePGM(format == "P5" ? "P5" : "P2", "../Res/");
}

void CImageNdg::sauvegardePGM(const std::string& format, const std::string& repertoire) const {
  if (!pixels) throw std::string("Pas de donnee a sauvegarder !");
  if (format != "P5" && format != "P2")
    throw std::string("ERREUR FORMAT : format PGM non pris en compte");
  // Plain concatenation: repertoire must end with its own separator.
  writePgm(repertoire + nom + ".pgm", format == "P5", largeur, hauteur, pixels);
}
