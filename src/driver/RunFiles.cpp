/*
 * Reads the two small text files that configure a run: the parameter choices and the keypoint
 * mask. Both readers throw std::string messages, so callers catch that type. The mask goes through
 * a tokenizer that pulls one integer at a time, and readMask consumes those integers in (row,
 * column) pairs until the end of the file.
 */
#include "driver/RunFiles.h"

#include <cstdio>
#include <fstream>
#include <limits>

namespace {

const char kParametersMissing[] = "ERROR READING PARAMETERS : couldn't find stab_param.dat";
const char kParametersContents[] = "ERROR READING PARAMETERS : stab_param.dat contents";
const char kMaskMissing[] = "ERROR READING PARAMETERS : couldn't find mask.dat";
const char kMaskEmpty[] = "ERROR READING PARAMETERS : mask.dat is empty";

int readChoice(std::istream& in, int lowest, int highest) {
  int value = 0;
  if (!(in >> value) || value < lowest || value > highest) throw std::string(kParametersContents);
  return value;
}

[[noreturn]] void maskFault(const std::string& what) {
  throw std::string("ERROR READING PARAMETERS : mask.dat " + what);
}

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Streams the integers of the mask file one by one, so a file of any size needs no buffer.
class IntegerReader {
 public:
  explicit IntegerReader(std::FILE* file) : file_(file) {}

  bool sawAnyCharacter() const { return sawAny_; }

  // Returns false at the end of the file; throws on a token that is not a whole number.
  bool next(long long& value) {
    int c = skipSpaces();
    if (c == EOF) return false;
    std::string token;
    while (c != EOF && !isSpace(c)) {
      // Storing stops at 32 characters, so a huge token costs no memory; the rest is still
      // consumed, and the full 32 marks the token as rejected below.
      if (token.size() < 32) token.push_back(static_cast<char>(c));
      c = getc_unlocked(file_);
    }
    size_t digits = token[0] == '-' || token[0] == '+' ? 1 : 0;
    if (digits == token.size() || token.size() == 32 ||
        token.find_first_not_of("0123456789", digits) != std::string::npos)
      maskFault("holds \"" + token + "\", which is not a whole number");
    // 18 digits fit in a long long whatever their value, so std::stoll below cannot overflow.
    if (token.size() - digits > 18) maskFault("holds \"" + token + "\", which is out of range");
    value = std::stoll(token);
    return true;
  }

 private:
  int skipSpaces() {
    int c = getc_unlocked(file_);
    // Set by whitespace too: a file of blanks is not empty and gives a mask that excludes nothing.
    if (c != EOF) sawAny_ = true;
    while (isSpace(c)) c = getc_unlocked(file_);
    return c;
  }

  std::FILE* file_;
  bool sawAny_ = false;
};

}  // namespace

RunParameters readParameters(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::string(kParametersMissing);
  RunParameters parameters;
  in.ignore(127, '\n');
  parameters.countBand = readChoice(in, 0, 2);  // checked before anything more is read
  // The first skip finishes the line the count band stands on, the second skips the next label.
  in.ignore(127, '\n');
  in.ignore(127, '\n');
  parameters.transformChoice = readChoice(in, 0, 1);
  return parameters;
}

CImageNdg readMask(const std::string& path, int height, int width) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::string(kMaskMissing);
  // Closes the file on every way out, including the throws from maskFault and the reader.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  CImageNdg mask(height, width, 127);
  IntegerReader reader(file);
  long long row = 0;
  long long column = 0;
  while (reader.next(row)) {
    if (!reader.next(column)) maskFault("ends with a row value that has no column");
    // A pair outside the frame is a mask made for another frame size: say so rather than guess.
    if (row < 0 || row >= height || column < 0 || column >= width)
      maskFault("names pixel (row " + std::to_string(row) + ", column " + std::to_string(column) +
                "), outside the " + std::to_string(width) + " x " + std::to_string(height) +
                " frame");
    mask(static_cast<int>(row), static_cast<int>(column)) = 0;
  }
  // Tested before emptiness, since a failed first read also returns EOF and would be reported as
  // an empty file.
  if (std::ferror(file)) maskFault("could not be read");
  if (!reader.sawAnyCharacter()) throw std::string(kMaskEmpty);
  return mask;
}
