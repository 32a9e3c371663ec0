#include "stack/TiffStack.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/MemoryAdvice.h"

// One open libtiff file and the first fault libtiff reported on it (later ones follow from it).
struct TiffHandle {
  // Owned by the handle once opened. Code that closes it early must set it back to null, as
  // finish() does, or the destructor would close it again.
  TIFF* tiff = nullptr;
  char fault[256] = "";

  ~TiffHandle() {
    if (tiff) TIFFClose(tiff);
  }
  // The fault for a message. libtiff words a failed allocation its own ways ("No space for
  // ..."): with the address space exhausted, the failure is thrown as what it is.
  std::string reason() const {
    if (addressSpaceNearlyExhausted()) throw std::bad_alloc();
    return "libtiff: " + libraryReason(fault);
  }
  void clearFault() { fault[0] = '\0'; }
};

namespace {

// `user` is the TiffHandle registered in openTiff(), so that handle must stay at one address while
// the file is open. A message longer than the buffer is cut to 255 characters, and further ones
// are dropped until clearFault().
int keepFirstFault(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  auto* handle = static_cast<TiffHandle*>(user);
  if (handle->fault[0] == '\0')
    std::vsnprintf(handle->fault, sizeof handle->fault, format, arguments);
  return 1;  // handled: the process-wide handlers are not called
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Largest single allocation libtiff may make for us: a whole float frame in one strip, and a
// little more.
constexpr tmsize_t kMaxTiffAllocation = kMaxFramePixels * 4 + (tmsize_t{1} << 20);

// Opens through libtiff with the handle's own fault capture. The process-wide handlers, which
// print to standard error, are silenced too for messages libtiff raises before a file exists.
void openTiff(TiffHandle& handle, const std::string& path, int fd, const char* mode) {
  static std::once_flag silenced;
  // Changes the handlers for the whole process, once, whichever thread opens a file first.
  std::call_once(silenced, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       &TIFFOpenOptionsFree);
  if (!options) failOn(path, "libtiff: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepFirstFault, &handle);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
  // With a descriptor, libtiff works on the file already open and uses the path only as a name. A
  // failed open leaves handle.tiff null, which the callers check.
  handle.tiff = fd < 0 ? TIFFOpenExt(path.c_str(), mode, options.get())
                       : TIFFFdOpenExt(fd, path.c_str(), mode, options.get());
}

// Bounds the tile buffer: 4096 x 4096 samples of 4 bytes are 64 MiB.
constexpr std::uint32_t kMaxTileSide = 4096;

int bytesPerSample(SampleType type) {
  return type == SampleType::UInt8 ? 1 : type == SampleType::UInt16 ? 2 : 4;
}

// Samples as libtiff hands them over (host byte order) into floats, and back.
void decodeSamples(const unsigned char* in, size_t count, SampleType type, float* out) {
  for (size_t k = 0; k < count; ++k) {
    if (type == SampleType::UInt8) {
      out[k] = in[k];
    } else if (type == SampleType::UInt16) {
      std::uint16_t value;
      // Copied rather than read through a cast pointer, since a byte buffer gives no promise of
      // 16-bit alignment.
      std::memcpy(&value, in + 2 * k, 2);
      out[k] = value;
    } else {
      std::memcpy(&out[k], in + 4 * k, 4);
    }
  }
}

void encodeSamples(const float* in, size_t count, SampleType type, unsigned char* out) {
  for (size_t k = 0; k < count; ++k) {
    if (type == SampleType::UInt8) {
      // The cast drops any fraction and is undefined when the whole part lies outside 0 to 255 (0
      // to 65535 for the 16-bit case), so samples must fit the type before they get here.
      out[k] = static_cast<unsigned char>(in[k]);
    } else if (type == SampleType::UInt16) {
      const auto value = static_cast<std::uint16_t>(in[k]);
      std::memcpy(out + 2 * k, &value, 2);
    } else {
      std::memcpy(out + 4 * k, &in[k], 4);
    }
  }
}

// Reads one page; `where` is "PATH: page N" for messages.
class PageReader {
 public:
  PageReader(TiffHandle& handle, std::string where)
      : handle_(handle), tiff_(handle.tiff), where_(std::move(where)) {}

  [[noreturn]] void fail(const std::string& what) const { failOn(where_, what); }
  [[noreturn]] void failWithReason(const std::string& what) const {
    fail(what + " (" + handle_.reason() + ")");
  }

  FrameFormat format() const {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height))
      fail("the image size is missing");
    // These three tags have defaults in the TIFF standard (1 bit, 1 sample, unsigned), so leaving
    // one out is not an error in itself. A page without a bit depth counts as 1-bit and is refused
    // below.
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (samples != 1)
      fail(std::to_string(samples) + " samples per pixel; only grey pages (1 sample) are read");
    if (!TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric) ||
        photometric != PHOTOMETRIC_MINISBLACK)
      fail("photometric interpretation " + std::to_string(photometric) +
           "; only grey pages with black at zero (MinIsBlack) are read");
    FrameFormat format;
    if (sampleFormat == SAMPLEFORMAT_UINT && bits == 8) {
      format.type = SampleType::UInt8;
    } else if (sampleFormat == SAMPLEFORMAT_UINT && bits == 16) {
      format.type = SampleType::UInt16;
    } else if (sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32) {
      format.type = SampleType::Float32;
    } else {
      fail(std::to_string(bits) + "-bit samples of sample format " + std::to_string(sampleFormat) +
           "; only 8- or 16-bit unsigned and 32-bit float samples are read");
    }
    checkFrameSize(where_, width, height);
    format.width = static_cast<int>(width);
    format.height = static_cast<int>(height);
    return format;
  }

  // The page's data must lie inside the file, and uncompressed data must cover the raster: a
  // forged header cannot make us allocate what the file cannot fill.
  void checkExtent(const FrameFormat& format) const {
    // Asks about the descriptor libtiff holds, not the path, so the size belongs to the file being
    // read even if the path has been replaced since.
    struct stat status;
    if (::fstat(TIFFFileno(tiff_), &status) != 0) fail("cannot be examined");
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    const bool tiled = TIFFIsTiled(tiff_) != 0;
    const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tiff_) : TIFFNumberOfStrips(tiff_);
    for (std::uint32_t k = 0; k < chunks; ++k) {
      const std::uint64_t offset = TIFFGetStrileOffset(tiff_, k);
      const std::uint64_t bytes = TIFFGetStrileByteCount(tiff_, k);
      // Written as a subtraction because offset + bytes could wrap around in 64 bits; the first
      // test keeps the subtraction from wrapping. In a file of 1000 bytes, offset 900 with 200
      // bytes fails, as only 100 remain.
      if (offset > fileSize || bytes > fileSize - offset)
        fail("truncated: its data lies past the end of the file");
    }
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t raster = static_cast<std::uint64_t>(format.width) *
                                 static_cast<std::uint64_t>(format.height) *
                                 bytesPerSample(format.type);
    // Only uncompressed data has a size known in advance: 1000 x 1000 samples of 16 bits need
    // 2,000,000 bytes. A compressed page may rightly be smaller than its raster.
    if (compression == COMPRESSION_NONE && raster > fileSize)
      fail("truncated: the file is shorter than the raster");
  }

  void read(Frame& frame) const {
    if (TIFFIsTiled(tiff_)) {
      readTiles(frame);
    } else {
      readStrips(frame);
    }
  }

 private:
  // Row by row, so that a page stored as one strip needs no second buffer of its size.
  void readStrips(Frame& frame) const {
    std::vector<unsigned char> row(static_cast<size_t>(frame.width()) *
                                   bytesPerSample(frame.type()));
    // TIFFReadScanline is given no buffer size and writes as many bytes as libtiff derives from
    // the tags, so a mismatch would overrun or underfill the row.
    if (TIFFScanlineSize64(tiff_) != row.size()) fail("the row size is inconsistent");
    for (int y = 0; y < frame.height(); ++y) {
      // Rows are requested in rising order, which compressed strips need because they decode
      // sequentially.
      if (TIFFReadScanline(tiff_, row.data(), static_cast<std::uint32_t>(y), 0) != 1)
        failWithReason("row " + std::to_string(y + 1) + " cannot be read");
      decodeSamples(row.data(), static_cast<size_t>(frame.width()), frame.type(), frame.row(y));
    }
  }

  void readTiles(Frame& frame) const {
    const std::uint32_t width = static_cast<std::uint32_t>(frame.width());
    const std::uint32_t height = static_cast<std::uint32_t>(frame.height());
    const int sampleBytes = bytesPerSample(frame.type());
    // Zero stands for a missing tag and is caught by the range check below, before it could stall
    // the loops that advance by the tile size.
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
    // Writers use tiles of a few hundred pixels; a larger one would only be a forged allocation.
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > kMaxTileSide || tileHeight > kMaxTileSide)
      fail("tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
           " pixels; tiles of 1 to " + std::to_string(kMaxTileSide) + " pixels a side are read");
    const size_t tileRowBytes = static_cast<size_t>(tileWidth) * sampleBytes;
    const auto tileBytes = static_cast<tmsize_t>(tileRowBytes * tileHeight);
    std::vector<unsigned char> buffer(static_cast<size_t>(tileBytes));
    for (std::uint32_t top = 0; top < height; top += tileHeight) {
      for (std::uint32_t left = 0; left < width; left += tileWidth) {
        const std::uint32_t tile = TIFFComputeTile(tiff_, left, top, 0, 0);
        // Tiles at the right and bottom edges are stored at full size with padding, so every tile
        // must yield the full byte count.
        if (TIFFReadEncodedTile(tiff_, tile, buffer.data(), tileBytes) != tileBytes)
          failWithReason("tile " + std::to_string(tile) + " cannot be read");
        // Cuts the padding off edge tiles. With a frame 600 wide and tiles of 256, the third tile
        // starts at column 512 and only 88 of its columns are copied; the source still advances by
        // a full tile row.
        const std::uint32_t rows = std::min(tileHeight, height - top);
        const std::uint32_t columns = std::min(tileWidth, width - left);
        for (std::uint32_t r = 0; r < rows; ++r)
          decodeSamples(buffer.data() + r * tileRowBytes, columns, frame.type(),
                        frame.row(static_cast<int>(top + r)) + left);
      }
    }
  }

  TiffHandle& handle_;
  TIFF* tiff_;
  std::string where_;
};

std::string pageName(const std::string& path, int page) {
  return path + ": page " + std::to_string(page + 1);
}

}  // namespace

TiffStackReader::TiffStackReader(const std::string& path)
    : path_(path), tiff_(std::make_unique<TiffHandle>()) {
  // Read, not mapped: pages of a mapped file stay resident until the whole stack is read, so a
  // long stack would hold itself in memory.
  openTiff(*tiff_, path_, -1, "rm");
  if (!tiff_->tiff) failOn(path_, "cannot be opened as a TIFF file (" + tiff_->reason() + ")");
  // libtiff counts up to the first page it cannot reach and says why only to its error handler:
  // a file cut short or damaged there would otherwise read as a shorter stack.
  tiff_->clearFault();
  const tdir_t pages = TIFFNumberOfDirectories(tiff_->tiff);
  pageCount_ = static_cast<int>(std::min<tdir_t>(pages, 1u << 30));
  if (tiff_->fault[0] != '\0')
    failOn(pageName(path_, pageCount_),
           "cannot be reached: the file is cut short or damaged (" + tiff_->reason() + ")");
  if (pageCount_ == 0) failOn(path_, "holds no page");
  format_ = PageReader(*tiff_, pageName(path_, 0)).format();
}

TiffStackReader::~TiffStackReader() = default;

bool TiffStackReader::next(Frame& frame) {
  if (nextPage_ >= pageCount_) return false;
  tiff_->clearFault();
  const std::string where = pageName(path_, nextPage_);
  PageReader page(*tiff_, where);
  // Page 1's directory is current from the open; reading another one for it would skip to page 2.
  if (nextPage_ > 0 && TIFFReadDirectory(tiff_->tiff) != 1) page.failWithReason("cannot be read");
  const FrameFormat format = page.format();
  if (format != format_)
    page.fail("the page is " + describeFormat(format) + ", page 1 is " + describeFormat(format_) +
              "; every page of a stack must have the first one's size and type");
  // Has to precede the resize below, which allocates whatever size the header declares.
  page.checkExtent(format);
  frame.format = format;
  frame.samples.resize(static_cast<size_t>(format.width) * static_cast<size_t>(format.height));
  page.read(frame);
  // Advances only on success, whereas libtiff's own position moved with TIFFReadDirectory. After a
  // throw the two may disagree, which is why reading cannot go on.
  ++nextPage_;
  return true;
}

Frame readTiffFrame(const std::string& path) {
  TiffStackReader reader(path);
  if (reader.pageCount() != 1)
    failOn(path, "holds " + std::to_string(reader.pageCount()) +
                     " pages; a frame file must hold one (open a stack by its own path)");
  Frame frame;
  // The result can be ignored: with exactly one page, the first call either reads it or throws.
  reader.next(frame);
  return frame;
}

// The temporary file, and libtiff writing into it; destroyed in reverse order, so the file is
// closed before the temporary is removed.
struct TiffStackWriter::Output {
  explicit Output(const std::string& path)
      : temporary(path, AtomicFile::Existing::Replaced, AtomicFile::Sweep::None) {}
  AtomicFile temporary;
  TiffHandle handle;
};

namespace {

// Past this a classic TIFF's 32-bit offsets no longer reach: the margin covers the directories.
constexpr std::uint64_t kClassicTiffLimit = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 26);

}  // namespace

TiffStackWriter::TiffStackWriter(const std::string& path, const FrameFormat& format,
                                 int expectedPages)
    : path_(path), format_(format) {
  checkFrameSize(path_, format_.width, format_.height);
  // The raster bytes of all expected pages, in 64 bits. For 2048 x 2048 pages of 16 bits (8 MiB
  // each), 504 pages equal the classic limit and still use "w"; 505 switch to "w8". An expected
  // count below 1 is treated as 1.
  const std::uint64_t bytes = static_cast<std::uint64_t>(std::max(expectedPages, 1)) *
                              static_cast<std::uint64_t>(format_.width) *
                              static_cast<std::uint64_t>(format_.height) *
                              bytesPerSample(format_.type);
  output_ = std::make_unique<Output>(path_);
  openTiff(output_->handle, path_, output_->temporary.fd(), bytes > kClassicTiffLimit ? "w8" : "w");
  if (!output_->handle.tiff) failOn(path_, "cannot be created (" + output_->handle.reason() + ")");
  // Until this line the temporary still owns the descriptor, so a failed open above leaves it to
  // be closed there. From here on a second owner would mean closing it twice.
  output_->temporary.release();  // libtiff closes the descriptor
}

TiffStackWriter::~TiffStackWriter() = default;

void TiffStackWriter::write(const Frame& frame) {
  if (!output_) failOn(path_, "the stack was already finished or failed");
  const std::string where = pageName(path_, pagesWritten_);
  // The format and sample checks come before any libtiff call, so a frame refused by them adds
  // nothing to the file.
  if (frame.format != format_)
    failOn(where, "the frame is " + describeFormat(frame.format) + ", the stack is " +
                      describeFormat(format_));
  checkSamplesFitType(where, frame);
  TIFF* tiff = output_->handle.tiff;
  const auto fail = [&](const std::string& what) {
    // The reason must be copied before the reset, which destroys the handle holding it, closes the
    // file and removes the temporary. The empty output_ then makes later calls fail at once.
    const std::string reason = output_->handle.reason();
    output_.reset();
    failOn(path_, "could not be written (page " + std::to_string(pagesWritten_ + 1) + ": " + what +
                      ", " + reason + ")");
  };
  const std::uint16_t sampleFormat =
      format_.type == SampleType::Float32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
  const int sampleBytes = bytesPerSample(format_.type);
  output_->handle.clearFault();
  // Set for every page, since each one has a directory of its own. TIFFSetField is variadic, so
  // the compiler cannot convert the values and the casts must give the type each tag expects. The
  // chain stops at the first refusal.
  const bool fieldsSet =
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(format_.width)) == 1 &&
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(format_.height)) == 1 &&
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * sampleBytes)) == 1 &&
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(1)) == 1 &&
      TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, sampleFormat) == 1 &&
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_MINISBLACK)) ==
          1 &&
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG)) ==
          1 &&
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_NONE)) == 1;
  // The default strip height depends on the fields above.
  const std::uint32_t rowsPerStrip = TIFFDefaultStripSize(tiff, 0);
  if (!fieldsSet || TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) != 1)
    fail("the page's tags were refused");

  const size_t width = static_cast<size_t>(format_.width);
  // Holds one full strip and is reused. The last strip may be shorter: 10 rows at 4 per strip are
  // written as 4, 4 and 2.
  std::vector<unsigned char> buffer(rowsPerStrip * width * sampleBytes);
  std::uint32_t strip = 0;
  for (int row = 0; row < format_.height; row += static_cast<int>(rowsPerStrip), ++strip) {
    const size_t rows = std::min<size_t>(rowsPerStrip, static_cast<size_t>(format_.height - row));
    const auto bytes = static_cast<tmsize_t>(rows * width * sampleBytes);
    // Encodes several rows in one call, which relies on the frame's rows lying one after the other
    // without gaps.
    encodeSamples(frame.row(row), rows * width, format_.type, buffer.data());
    if (TIFFWriteEncodedStrip(tiff, strip, buffer.data(), bytes) != bytes)
      fail("strip " + std::to_string(strip));
  }
  // Ends this page and leaves libtiff ready for the next one's tags.
  if (TIFFWriteDirectory(tiff) != 1) fail("its directory");
  ++pagesWritten_;
}

void TiffStackWriter::finish() {
  if (!output_) failOn(path_, "the stack was already finished or failed");
  if (pagesWritten_ == 0) {
    output_.reset();
    failOn(path_, "no frame to write: a TIFF needs at least one page");
  }
  const bool flushed = TIFFFlush(output_->handle.tiff) == 1;
  const std::string reason = output_->handle.reason();
  TIFFClose(output_->handle.tiff);
  output_->handle.tiff = nullptr;
  if (!flushed) {
    output_.reset();
    failOn(path_, "could not be written (" + reason + ")");
  }
  output_->temporary.commit();
  output_.reset();
}
