/*
 * Converts between grey PNG files and frames of float samples, with libpng doing the coding.
 * Reading goes from the open file to the header, then through the size checks to a byte raster
 * that is turned into floats; writing runs the same path backwards into a temporary file. The
 * calls that parse or write PNG data sit in free functions that return false on a fault. The
 * reader and writer classes own the libpng structures and buffers and turn that false into an
 * exception, so nothing is thrown through libpng's own frames.
 */
#include "stack/PngFrame.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/AtomicFile.h"

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// libpng reports a fault by calling the error function, which must not return: the message is
// kept here and control goes back to the setjmp of the step that was running. The steps below
// hold no object with a destructor, so the jump skips none.
struct PngFault {
  char message[200] = "";
};

// The jump needs a live setjmp, so a libpng call that can fail belongs inside one of the step
// functions. A longer message is cut to 199 characters.
void onPngError(png_structp png, png_const_charp message) {
  auto* fault = static_cast<PngFault*>(png_get_error_ptr(png));
  std::snprintf(fault->message, sizeof fault->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings concern ancillary chunks that are ignored anyway.
void onPngWarning(png_structp, png_const_charp) {}

// Deflate never expands data more than 1032 times, so a raster larger than that many times the
// file cannot be in it.
constexpr long long kDeflateMaxRatio = 1032;

struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  size_t rowBytes = 0;  // after the transformations below
};

bool isGrey(int colourType) {
  return colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
}

// For a colour file it returns true with rowBytes still 0, and the caller must refuse the file by
// its colourType before using the layout.
bool readLayout(png_structp png, png_infop info, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  // This is the depth stored in the file, so it stays 1, 2 or 4 even though the rows arrive with 8
  // bits.
  layout->bitDepth = png_get_bit_depth(png, info);
  layout->colourType = png_get_color_type(png, info);
  if (!isGrey(layout->colourType)) return true;
  // Expansion also scales: a 4-bit 3 becomes 51, a 1-bit 1 becomes 255.
  if (layout->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (layout->colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  // Applies the requests above to info; without it rowBytes would describe the stored rows. A
  // 16-bit grey + alpha row of 100 pixels goes from 400 bytes to 200.
  png_read_update_info(png, info);
  layout->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool readRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Reads on to the end chunk, so damage after the last row is reported too.
  png_read_end(png, info);
  return true;
}

// Serves one read. It keeps a reference to the path and does not own the file, so both must
// outlive it. libpng holds the address of fault_, which is why copying is ruled out.
class PngReader {
 public:
  PngReader(const std::string& path, std::FILE* file) : path_(path) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fault_, onPngError, onPngWarning);
    if (png_) info_ = png_create_info_struct(png_);
    // Covers a failure of either creation. The destructor does not run when a constructor throws,
    // so the read structure is freed here.
    if (!info_) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      failOn(path_, "libpng: out of memory");
    }
    png_init_io(png_, file);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  Frame read(long long fileSize) {
    PngLayout layout;
    if (!readLayout(png_, info_, &layout)) failOnFault();
    if (!isGrey(layout.colourType))
      failOn(path_, "a colour PNG; only grey PNG frames are read (convert to grey first)");
    checkFrameSize(path_, layout.width, layout.height);
    // Each row also carries a filter byte.
    const long long raster =
        static_cast<long long>(layout.height) * (static_cast<long long>(layout.rowBytes) + 1);
    // An 8-bit frame of 1000 x 1000 has a raster of 1000 x 1001 = 1001000 bytes, so a file of 969
    // bytes is refused and one of 970 passes.
    if (raster > fileSize * kDeflateMaxRatio)
      failOn(path_, "the file is too short for the raster its header declares");
    const int bytesPerSample = layout.bitDepth == 16 ? 2 : 1;
    std::vector<unsigned char> bytes(layout.height * layout.rowBytes);
    std::vector<png_bytep> rows(layout.height);
    // The rows lie end to end without padding, so sample k of the frame starts at byte k, or 2k
    // for 16 bits.
    for (png_uint_32 y = 0; y < layout.height; ++y) rows[y] = &bytes[y * layout.rowBytes];
    if (!readRows(png_, info_, rows.data())) failOnFault();

    Frame frame = makeFrame(path_, {static_cast<int>(layout.width), static_cast<int>(layout.height),
                                    bytesPerSample == 2 ? SampleType::UInt16 : SampleType::UInt8});
    // Bytes 0x12 0x34 give 0x1234 = 4660. A float holds every 16-bit integer exactly.
    for (size_t k = 0; k < frame.samples.size(); ++k)
      frame.samples[k] = static_cast<float>(
          bytesPerSample == 2 ? (bytes[2 * k] << 8) | bytes[2 * k + 1] : bytes[k]);
    return frame;
  }

 private:
  [[noreturn]] void failOnFault() const {
    failOn(path_, "libpng: " + libraryReason(fault_.message));
  }

  const std::string& path_;
  PngFault fault_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The caller owns the pixel buffer and row table, so they are still released normally after a
// jump.
bool writeRows(png_structp png, png_infop info, const PngLayout& layout, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

class PngWriter {
 public:
  explicit PngWriter(const std::string& path) : path_(path) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &fault_, onPngError, onPngWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!info_) {
      png_destroy_write_struct(&png_, nullptr);
      failOn(path_, "libpng: out of memory");
    }
  }
  ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Big-endian samples, as PNG stores them.
  void write(const Frame& frame, std::FILE* file) {
    PngLayout layout;
    layout.width = static_cast<png_uint_32>(frame.width());
    layout.height = static_cast<png_uint_32>(frame.height());
    // Any type but UInt16 is written as 8 bits, so float frames must be refused beforehand.
    layout.bitDepth = frame.type() == SampleType::UInt16 ? 16 : 8;
    const int bytesPerSample = layout.bitDepth / 8;
    layout.rowBytes = static_cast<size_t>(frame.width()) * bytesPerSample;
    std::vector<unsigned char> bytes(layout.height * layout.rowBytes);
    // The buffer is sized from the format, so samples must not hold more than width x height
    // values.
    for (size_t k = 0; k < frame.samples.size(); ++k) {
      // The cast drops a fraction (12.9 becomes 12) and is undefined for NaN or for -1 and below,
      // so writePngFrame calls checkSamplesFitType first.
      const unsigned value = static_cast<unsigned>(frame.samples[k]);
      if (bytesPerSample == 2) {
        bytes[2 * k] = static_cast<unsigned char>(value >> 8);
        bytes[2 * k + 1] = static_cast<unsigned char>(value & 0xFF);
      } else {
        bytes[k] = static_cast<unsigned char>(value);
      }
    }
    std::vector<png_bytep> rows(layout.height);
    for (png_uint_32 y = 0; y < layout.height; ++y) rows[y] = &bytes[y * layout.rowBytes];
    png_init_io(png_, file);
    if (!writeRows(png_, info_, layout, rows.data()))
      failOn(path_, "could not be written (libpng: " + libraryReason(fault_.message) + ")");
  }

 private:
  const std::string& path_;
  PngFault fault_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

Frame readPngFrame(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) failOn(path, std::string("cannot be opened (") + std::strerror(errno) + ")");
  struct stat status;
  // Examines the open descriptor, not the path, so the size belongs to the very file being read;
  // the raster check depends on it.
  if (::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
    failOn(path, "is not a regular file");
  return PngReader(path, file.get()).read(static_cast<long long>(status.st_size));
}

void writePngFrame(const std::string& path, const Frame& frame) {
  if (frame.type() == SampleType::Float32)
    failOn(path, "a float frame cannot be written as PNG (integers only): write a TIFF");
  // Done before the temporary is created, so a refused frame leaves the output path untouched.
  checkSamplesFitType(path, frame);
  AtomicFile temporary(path, AtomicFile::Existing::Replaced, AtomicFile::Sweep::None);
  FilePtr out(::fdopen(temporary.fd(), "wb"), &std::fclose);
  if (!out) failOn(path, std::string("cannot be created (") + std::strerror(errno) + ")");
  // From here the stream owns the descriptor and closes it; releasing it earlier would leak it if
  // fdopen failed.
  temporary.release();
  PngWriter(path).write(frame, out.get());
  // Closing flushes the last buffered bytes, so a full disk may show up only here. The stream is
  // released from its pointer first so that it is not closed twice.
  if (std::fclose(out.release()) != 0)
    failOn(path, std::string("could not be written (") + std::strerror(errno) + ")");
  // Reached only after a successful close, so an incomplete file never replaces the output.
  temporary.commit();
}
