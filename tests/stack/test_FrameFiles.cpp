/*
 * Exercises reading and writing of image frames as PGM, PNG and TIFF, mostly through real files in
 * temporary folders. Valid input comes from a seeded random frame, from bytes assembled by hand or
 * from libtiff itself; it is read back through a frame source, a stack reader or a single-file
 * read and compared sample by sample. Damaged or unsuitable input must end in an exception whose
 * text starts with "ERROR : " and the offending path or pattern, so many checks compare messages.
 * For sinks the order is create, write, then finish(), and the tests look into the folder between
 * those steps to see what is left there.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/TemporaryFiles.h"
#include "stack/FrameFiles.h"
#include "stack/FramePattern.h"
#include "stack/FrameSource.h"
#include "stack/PgmFrame.h"
#include "stack/PngFrame.h"
#include "stack/StackFixtures.h"
#include "stack/TiffStack.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// Sorted because a directory iterator promises no order. Hidden files and subfolders are listed
// too, and the sink tests depend on that: a leftover temporary shows up as an extra name.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// With a start position of 0, rfind can match at the very beginning and nowhere else, so a prefix
// found further into the text does not count.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

struct RoundTrip {
  // Becomes the suffix of the test's name, so it may hold only characters GoogleTest accepts
  // there, and must differ from the other cases' names.
  const char* name;
  const char* output;  // beside the temporary folder's "out/"; a pattern or a TIFF stack
  SampleType type;
  bool readFolder;  // read back through the folder rather than the output path itself
};

class StackRoundTripTest : public testing::TestWithParam<RoundTrip> {};

// Three frames written through a sink and read back through a source: same count, format and
// bits, and nothing but the outputs left in the folder.
TEST_P(StackRoundTripTest, WrittenFramesReadBackUnchanged) {
  TempDirectory dir;
  // The sink does not make missing folders; it refuses an output whose folder does not exist, so
  // "out" must be there first.
  std::filesystem::create_directory(dir / "out");
  const std::string output = dir / (std::string("out/") + GetParam().output);
  // Width and height differ, and the width is odd, so swapped dimensions or a row padded to an
  // even size would change the samples read back.
  const FrameFormat format{37, 23, GetParam().type};
  std::vector<Frame> frames;
  // A different seed for each frame makes a repeated, dropped or reordered page fail the
  // comparison.
  for (unsigned seed = 1; seed <= 3; ++seed) frames.push_back(randomStackFrame(format, seed));

  auto sink = createFrameSink(output, format, 3);
  for (const Frame& frame : frames) sink->write(frame);
  // Must come before the output is opened: a TIFF stack appears under its own name only once
  // finish() has run.
  sink->finish();

  auto source = openFrameSource(GetParam().readFolder ? dir / "out" : output);
  ASSERT_EQ(source->frameCount(), 3);
  EXPECT_EQ(source->format(), format);
  Frame read;
  for (const Frame& frame : frames) {
    ASSERT_TRUE(source->next(read));
    // Compares the floats' bits, since the float frames hold a NaN, which would be unequal to
    // itself under ==.
    EXPECT_TRUE(sameSamples(read, frame));
  }
  // Running out of frames is reported by returning false, not by an exception.
  EXPECT_FALSE(source->next(read));
  // Temporaries carry a name that starts with a dot, so one left behind after finish() is caught
  // here.
  for (const std::string& name : filesIn(dir / "out")) EXPECT_NE(name[0], '.') << name;
}

// Float samples appear with TIFF alone because the PNG and PGM outputs refuse them. The names also
// vary the spelling of the extension (tif, tiff, TIF) and the number's form; in "frame%%_%05d.pgm"
// the doubled sign stands for one, so number 1 gives "frame%_00001.pgm".
INSTANTIATE_TEST_SUITE_P(
    Types, StackRoundTripTest,
    testing::Values(RoundTrip{"TiffStack8", "stack.tif", SampleType::UInt8, false},
                    RoundTrip{"TiffStack16", "stack.tiff", SampleType::UInt16, false},
                    RoundTrip{"TiffStackFloat", "stack.TIF", SampleType::Float32, false},
                    RoundTrip{"TiffPatternFloat", "f_%03d.tif", SampleType::Float32, false},
                    RoundTrip{"TiffFolder16", "f%d.tiff", SampleType::UInt16, true},
                    RoundTrip{"PngFolder8", "f_%04d.png", SampleType::UInt8, true},
                    RoundTrip{"PngPattern16", "f_%04d.png", SampleType::UInt16, false},
                    RoundTrip{"PgmFolder8", "%d.pgm", SampleType::UInt8, true},
                    RoundTrip{"PgmPattern16", "frame%%_%05d.pgm", SampleType::UInt16, false}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Known bytes in, known samples out: the 16-bit files' byte order and the plain format.
struct KnownFile {
  const char* name;
  const char* file;
  // A function rather than a string, so the content is built when the test runs and not while the
  // cases are being registered.
  std::function<std::string()> bytes;
  SampleType type;
  std::vector<float> samples;  // 2 x 2
};

class KnownFileTest : public testing::TestWithParam<KnownFile> {};

TEST_P(KnownFileTest, GivesTheSamplesItHolds) {
  TempDirectory dir;
  writeFile(dir / GetParam().file, GetParam().bytes());
  const Frame frame = readFrameFile(dir / GetParam().file);
  EXPECT_EQ(frame.format, (FrameFormat{2, 2, GetParam().type}));
  // Exact equality is right here: no case holds a NaN, and samples must come through unscaled.
  EXPECT_EQ(frame.samples, GetParam().samples);
}

// The 16-bit samples are stored high byte first: 01 02 is 1 * 256 + 2 = 258 and 12 34 is 18 * 256
// + 52 = 4660. Strings holding zero bytes pass their length, or they would end at the first one;
// the raw PGM is 13 header bytes plus 4 samples of 2 bytes, 21 in all. A maximum of 4095 does not
// fit in 8 bits, so the frame is 16-bit, yet 300 stays 300 and is not stretched to the full range.
INSTANTIATE_TEST_SUITE_P(
    Files, KnownFileTest,
    testing::Values(
        KnownFile{"PgmRaw16BigEndian",
                  "a.pgm",
                  [] { return std::string("P5\n2 2\n65535\n\x01\x02\xff\xff\0\0\x12\x34", 21); },
                  SampleType::UInt16,
                  {258, 65535, 0, 4660}},
        KnownFile{"PgmPlain16WithComments",
                  "a.pgm",
                  [] { return std::string("P2 # 12-bit camera\n2 2\n4095\n0 4095\n  17\n300"); },
                  SampleType::UInt16,
                  {0, 4095, 17, 300}},
        KnownFile{"PgmPlain8",
                  "a.pgm",
                  [] { return std::string("P2 2 2 255 1 2 3 255"); },
                  SampleType::UInt8,
                  {1, 2, 3, 255}},
        KnownFile{"Png16BigEndian",
                  "a.png",
                  [] {
                    // Each row is a filter byte 0 followed by two 2-byte samples, 5 bytes, so the
                    // two rows take 10.
                    return pngFile(2, 2, 16, 0,
                                   std::string("\0\x01\x02\xff\xff\0\0\0\x12\x34", 10));
                  },
                  SampleType::UInt16,
                  {258, 65535, 0, 4660}},
        KnownFile{"PngGreyAlphaLosesAlpha",
                  "a.png",
                  [] {
                    // Colour type 4 stores a grey byte and an alpha byte per pixel. The alpha must
                    // be dropped, not multiplied in: the second pixel is 09 with alpha 00 and
                    // still reads as 9, and the third is 0b with alpha 80 and reads as 11.
                    return pngFile(2, 2, 8, 4,
                                   std::string("\0\x07\xff\x09\0\0\x0b\x80\xfe\x01", 10));
                  },
                  SampleType::UInt8,
                  {7, 9, 11, 254}},
        KnownFile{"TiffFloat",
                  "a.tif",
                  [] {
                    TiffPage page;
                    page.bits = 32;
                    page.sampleFormat = 3;
                    const float values[4] = {-1.5f, 0.25f, 1e30f, 7.0f};
                    // Copies the floats as they lie in memory. The file built around them is
                    // marked little-endian, so this holds on a little-endian machine.
                    page.data.assign(reinterpret_cast<const char*>(values), sizeof values);
                    return tiffFile({page});
                  },
                  SampleType::Float32,
                  {-1.5f, 0.25f, 1e30f, 7.0f}}),
    [](const testing::TestParamInfo<KnownFile>& info) { return std::string(info.param.name); });

// A tiled, deflate-compressed 16-bit stack whose tiles overhang the image, as microscopes write.
TEST(TiffStackReaderTest, ReadsTiledCompressedPages) {
  TempDirectory dir;
  const std::string path = dir / "tiled.tif";
  // Neither side is a multiple of the 16-pixel tile. A page takes 3 x 2 tiles; the last column
  // starts at 32 and has 8 real columns, the last row starts at 16 and has 5 real rows.
  const FrameFormat format{40, 21, SampleType::UInt16};
  const std::vector<Frame> frames{randomStackFrame(format, 5), randomStackFrame(format, 6)};
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (const Frame& frame : frames) {
    // The tags are set again for each page because TIFFWriteDirectory starts the next page with a
    // fresh directory.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 21);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint16_t> tile(16 * 16);
    for (int top = 0; top < 21; top += 16) {
      for (int left = 0; left < 40; left += 16) {
        // Fills a whole tile even where it passes the right or bottom edge: the overhang is
        // written as 0, and reading frame.at() there would run outside the image. The reader must
        // leave this padding out.
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            tile[y * 16 + x] = top + y < 21 && left + x < 40
                                   ? static_cast<std::uint16_t>(frame.at(top + y, left + x))
                                   : 0;
        // TIFFComputeTile takes x before y, hence left before top. The size is in bytes, 256
        // samples * 2 = 512, and a failed write returns -1.
        ASSERT_GT(TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, 0), tile.data(),
                                       tile.size() * 2),
                  0);
      }
    }
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  // The file has to be closed before the reader opens it, so that everything libtiff still buffers
  // is on disk.
  TIFFClose(tiff);

  TiffStackReader reader(path);
  EXPECT_EQ(reader.pageCount(), 2);
  Frame read;
  for (const Frame& frame : frames) {
    ASSERT_TRUE(reader.next(read));
    EXPECT_TRUE(sameSamples(read, frame));
  }
  EXPECT_FALSE(reader.next(read));
}

// The odd page is the third, so opening succeeds with a count of 3 and the first two reads pass.
// The mismatch is raised only when page 3 itself is read. One case differs in width, the other in
// sample size.
TEST(TiffStackReaderTest, RefusesAPageUnlikeTheFirstNamingThePage) {
  TempDirectory dir;
  TiffPage small;
  TiffPage wide = small;
  wide.width = 3;
  TiffPage sixteen = small;
  sixteen.bits = 16;
  for (const auto& [odd, expected] :
       {std::pair{wide, "the page is 3 x 2 8-bit, page 1 is 2 x 2 8-bit"},
        std::pair{sixteen, "the page is 2 x 2 16-bit, page 1 is 2 x 2 8-bit"}}) {
    const std::string path = dir / "mixed.tif";
    writeFile(path, tiffFile({small, small, odd}));
    auto source = openFrameSource(path);
    EXPECT_EQ(source->frameCount(), 3);
    Frame frame;
    EXPECT_TRUE(source->next(frame));
    EXPECT_TRUE(source->next(frame));
    const std::string message = thrownMessage([&] { source->next(frame); });
    EXPECT_EQ(message, "ERROR : " + path + ": page 3: " + expected +
                           "; every page of a stack must have the first one's size and type");
  }
}

// A 20-page 16-bit stack as libtiff writes it (each page's data, then its directory), in
// strips of 4 rows, uncompressed or deflated.
std::string libtiffStack(const std::string& path, std::uint16_t compression) {
  const FrameFormat format{32, 24, SampleType::UInt16};
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  // The EXPECT forms are used here because the ASSERT forms return without a value and so do not
  // compile in a function that returns a string.
  EXPECT_NE(tiff, nullptr);
  for (unsigned page = 0; page < 20; ++page) {
    // Random samples hardly shrink when deflated, so the compressed stack stays long enough for
    // the cuts to land in many different pages.
    const Frame frame = randomStackFrame(format, page);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 24);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // 24 rows in strips of 4 give 6 strips per page, so a page's data is spread over several
    // offsets and a cut can fall between them.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<std::uint16_t> row(32);
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 32; ++x) row[x] = static_cast<std::uint16_t>(frame.at(y, x));
      EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
    EXPECT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  TIFFClose(tiff);
  return readFile(path);
}

// The same pages as a writer that puts each directory before its data (tifffile does).
std::string directoryFirstStack() {
  // The page's data is left empty, so tiffFile fills in 32 * 24 * 2 = 1536 zero bytes. With 126
  // bytes of directory a page takes 1662, and the stack is 8 + 20 * 1662 = 33248 bytes long.
  TiffPage page;
  page.width = 32;
  page.height = 24;
  page.bits = 16;
  return tiffFile(std::vector<TiffPage>(20, page));
}

// A stack cut short anywhere, or whose chain of pages is broken, is refused naming a page,
// whether that is found on opening or on reading: it never reads as a shorter stack.
TEST(TiffStackReaderTest, TruncatedOrBrokenStackIsRefusedNamingThePage) {
  TempDirectory dir;
  const std::string path = dir / "cut.tif";
  // The order matters: the broken link below is made from the third entry, whose layout is known
  // byte by byte.
  std::vector<std::pair<std::string, std::string>> stacks{
      {"plain", libtiffStack(dir / "plain.tif", COMPRESSION_NONE)},
      {"deflate", libtiffStack(dir / "deflate.tif", COMPRESSION_ADOBE_DEFLATE)},
      {"directory first", directoryFirstStack()}};
  std::vector<std::pair<std::string, std::string>> damaged;
  for (const auto& [name, whole] : stacks) {
    // The fractions spread the cuts over the file. For the directory-first stack, 0.30 keeps 9974
    // bytes; page 6 runs from 8318 to 9980, so its directory is whole but its data lacks 6 bytes.
    for (const double kept : {0.30, 0.41, 0.55, 0.68, 0.8, 0.93, 0.99})
      damaged.emplace_back(name + " cut at " + std::to_string(kept),
                           whole.substr(0, static_cast<size_t>(kept * whole.size())));
  }
  // The link from page 1 to page 2 pointing past the end of the file.
  std::string broken = stacks[2].second;
  // The first page's link follows the 8-byte file header, the 2-byte entry count and 10 entries of
  // 12 bytes, which puts it at byte 130. This must follow any change to the entries tiffFile
  // writes.
  const size_t firstLink = 8 + 2 + 12 * 10;
  // Four bytes of 7f make an offset of about 2.1 billion, far beyond the 33248 bytes there are.
  // The length is unchanged, so nothing but the link is wrong.
  broken.replace(firstLink, 4, std::string(4, '\x7f'));
  damaged.emplace_back("broken link", broken);

  for (const auto& [name, bytes] : damaged) {
    writeFile(path, bytes);
    const std::string message = thrownMessage([&] {
      TiffStackReader reader(path);
      Frame frame;
      // Reads on until the stack ends or throws, so that damage in a late page is reached as well.
      while (reader.next(frame)) {
      }
    });
    EXPECT_TRUE(startsWith(message, "ERROR : " + path + ": page ")) << name << ": " << message;
  }
  // The undamaged stacks must open with all 20 pages; otherwise the refusals above could come from
  // how the stacks are built instead of from the damage.
  for (const auto& [name, whole] : stacks) {
    writeFile(path, whole);
    TiffStackReader reader(path);
    EXPECT_EQ(reader.pageCount(), 20) << name;
  }
}

struct MalformedFile {
  const char* name;
  const char* file;
  std::function<std::string()> bytes;
  const char* expected;  // part of the message
};

class MalformedFrameFileTest : public testing::TestWithParam<MalformedFile> {};

// Every reader refuses with one line naming the file, and allocates nothing it cannot fill.
TEST_P(MalformedFrameFileTest, IsRefusedWithAMessageNamingTheFile) {
  TempDirectory dir;
  const std::string path = dir / GetParam().file;
  writeFile(path, GetParam().bytes());
  // The frame itself is discarded: what counts is the message, which must begin with the path and
  // contain the case's own reason.
  const std::string message = thrownMessage([&] { readFrameFile(path); });
  EXPECT_TRUE(startsWith(message, "ERROR : " + path + ": ")) << message;
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
}

std::string validPng() {
  TempDirectory dir;
  writePngFrame(dir / "a.png", randomStackFrame({8, 8, SampleType::UInt16}, 3));
  return readFile(dir / "a.png");
}

// 64 x 64 random 16-bit samples are 8192 bytes of data, well above the 5000 bytes that the
// truncated-directory case keeps.
std::string validTiff16() {
  TempDirectory dir;
  writeFrameFile(dir / "a.tif", randomStackFrame({64, 64, SampleType::UInt16}, 3));
  return readFile(dir / "a.tif");
}

// The data is a single byte on purpose. Empty data would make tiffFile allocate the declared size,
// 20 GB for 100000 x 100000 at 16 bits. The expected messages are about the tags, so the reader
// has to check those before it looks at the length of the data.
TiffPage tiffPage(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                  std::uint16_t sampleFormat, std::uint16_t photometric, std::uint16_t samples) {
  TiffPage page;
  page.width = width;
  page.height = height;
  page.bits = bits;
  page.sampleFormat = sampleFormat;
  page.photometric = photometric;
  page.samplesPerPixel = samples;
  page.data = "x";
  return page;
}

// Most cases break one rule and expect the message for it. The short rasters miss by one: 7 of 8
// bytes in the raw file, 2 of 3 numbers in the plain one. Samples are counted from 0, so in "7
// 1001" the one above 1000 is sample 1. The 10000 x 10000 PNG is not refused for its size, unlike
// the 100000 x 100000 one, but because so small a file cannot hold the raster its header declares.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFrameFileTest,
    testing::Values(
        MalformedFile{"PgmZeroMaximum", "a.pgm", [] { return std::string("P5 2 2 0\nabcd"); },
                      "the maximum value is 0, not 1 to 65535"},
        MalformedFile{"PgmMaximum70000", "a.pgm", [] { return std::string("P2 1 1 70000\n69999"); },
                      "the maximum value is 70000, not 1 to 65535"},
        MalformedFile{"PgmShortRaw16", "a.pgm",
                      [] { return std::string("P5 2 2 65535\n\1\2\3\4\5\6\7"); },
                      "the raster is shorter than the header declares"},
        MalformedFile{"PgmShortPlain", "a.pgm", [] { return std::string("P2 3 1 9 1 2"); },
                      "the raster is shorter than the header declares"},
        MalformedFile{"PgmHugeSize", "a.pgm",
                      [] { return std::string("P5 100000 100000 65535\n\1\2"); },
                      "image of 100000 x 100000 pixels exceeds the limit"},
        MalformedFile{"PgmSampleAboveMaximum", "a.pgm",
                      [] { return std::string("P2 2 1 1000 7 1001"); },
                      "sample 1 exceeds the maximum value 1000"},
        MalformedFile{"PgmOtherMagic", "a.pgm", [] { return std::string("P6 1 1 255\nabc"); },
                      "not a PGM file"},
        MalformedFile{"PngBadCrc", "a.png",
                      [] {
                        std::string bytes = validPng();
                        const size_t idat = bytes.find("IDAT");
                        // A PNG chunk stores its length in the 4 bytes before its type, high byte
                        // first. The last two are enough here, since an 8 x 8 16-bit raster is
                        // only 136 bytes before compression.
                        const size_t length = (static_cast<unsigned char>(bytes[idat - 2]) << 8) |
                                              static_cast<unsigned char>(bytes[idat - 1]);
                        // The CRC follows the 4 type bytes and the data. Exclusive-or with a
                        // non-zero value is certain to change the byte, whatever it was.
                        bytes[idat + 4 + length] ^= 0x5A;  // the chunk's CRC
                        return bytes;
                      },
                      "libpng: IDAT: CRC error"},
        MalformedFile{"PngTruncated", "a.png", [] { return validPng().substr(0, 60); }, "libpng: "},
        MalformedFile{"PngColour", "a.png",
                      [] { return pngFile(1, 1, 8, 2, std::string("\0abc", 4)); },
                      "a colour PNG; only grey PNG frames are read"},
        MalformedFile{"PngHugeSize", "a.png", [] { return pngFile(100000, 100000, 16, 0, "x"); },
                      "image of 100000 x 100000 pixels exceeds the limit"},
        MalformedFile{"PngRasterBeyondTheFile", "a.png",
                      [] { return pngFile(10000, 10000, 8, 0, "x"); },
                      "too short for the raster its header declares"},
        MalformedFile{"TiffTruncatedData", "a.tif",
                      [] {
                        TiffPage page;
                        page.width = page.height = 64;
                        page.bits = 16;
                        const std::string bytes = tiffFile({page});
                        // The directory comes first in this layout and stays whole; only the
                        // 8192-byte strip loses its last 100 bytes, so the file opens and the
                        // fault is found in page 1's data.
                        return bytes.substr(0, bytes.size() - 100);
                      },
                      "page 1: truncated: its data lies past the end of the file"},
        MalformedFile{"TiffTruncatedDirectory", "a.tif",
                      [] { return validTiff16().substr(0, 5000); },
                      "cannot be opened as a TIFF file (libtiff: "},
        MalformedFile{"TiffHugeSize", "a.tif",
                      [] { return tiffFile({tiffPage(100000, 100000, 16, 1, 1, 1)}); },
                      "page 1: image of 100000 x 100000 pixels exceeds the limit"},
        MalformedFile{"TiffRgb", "a.tif", [] { return tiffFile({tiffPage(2, 2, 8, 1, 2, 3)}); },
                      "page 1: 3 samples per pixel; only grey pages"},
        MalformedFile{"TiffSigned16", "a.tif",
                      [] { return tiffFile({tiffPage(2, 2, 16, 2, 1, 1)}); },
                      "page 1: 16-bit samples of sample format 2; only 8- or 16-bit unsigned"},
        MalformedFile{"TiffWhiteIsZero", "a.tif",
                      [] { return tiffFile({tiffPage(2, 2, 8, 1, 0, 1)}); },
                      "page 1: photometric interpretation 0; only grey pages with black at zero"},
        MalformedFile{"TiffTwoPagesAsOneFrame", "a.tif",
                      [] {
                        // Both pages are valid and would do as a stack; they are refused because a
                        // frame file stands for a single image.
                        return tiffFile({TiffPage(), TiffPage()});
                      },
                      "holds 2 pages; a frame file must hold one"}),
    [](const testing::TestParamInfo<MalformedFile>& info) { return std::string(info.param.name); });

// The width is a minimum: 7 becomes 0007, while 123456 keeps its six digits. Each doubled percent
// sign gives one. The refused patterns include a width without a leading zero, a zero without a
// width, two numbers, a lone sign at the end, and "f_%%d.png", which holds no number at all.
TEST(FramePatternTest, ExpandsOneNumberAndRefusesEveryOtherConversion) {
  EXPECT_EQ(FramePattern("f_%04d.png").path(7), "f_0007.png");
  EXPECT_EQ(FramePattern("f_%04d.png").path(123456), "f_123456.png");
  EXPECT_EQ(FramePattern("100%%/%d%%.tif").path(12), "100%/12%.tif");
  for (const char* refused : {"f_%s.png", "f_%x.png", "f_%5d.png", "f_%-4d.png", "f_%d_%d.png",
                              "f_%%d.png", "f_%", "f_%0d.png", "f_%n.png", "f_%04ld.png"}) {
    // The braces are needed: with parentheses the statement would declare a new variable called
    // refused instead of building a pattern from the string.
    const std::string message = thrownMessage([&] { FramePattern{refused}; });
    EXPECT_TRUE(startsWith(message, std::string("ERROR : ") + refused + ": ")) << message;
    EXPECT_NE(message.find("a frame pattern holds one %d or %0Nd"), std::string::npos) << message;
  }
}

TEST(FrameSourceTest, PatternRunsFromZeroOrOneToTheFirstGap) {
  TempDirectory dir;
  const Frame frame = randomStackFrame({4, 3, SampleType::UInt8}, 1);
  // Number 4 is missing, so counting from 1 stops after 3 and file 5 is not reached.
  for (int index : {1, 2, 3, 5}) writePgmFrame(dir / ("f" + std::to_string(index) + ".pgm"), frame);
  EXPECT_EQ(openFrameSource(dir / "f%d.pgm")->frameCount(), 3);
  // Once f0 exists the run starts there and takes in 0, 1, 2 and 3, still ending at the gap.
  writePgmFrame(dir / "f0.pgm", frame);
  EXPECT_EQ(openFrameSource(dir / "f%d.pgm")->frameCount(), 4);
  EXPECT_EQ(thrownMessage([&] { openFrameSource(dir / "g%d.pgm"); }),
            "ERROR : " + (dir / "g%d.pgm") + ": no frame: neither " + (dir / "g0.pgm") + " nor " +
                (dir / "g1.pgm") + " exists");
}

TEST(FrameSourceTest, FolderReadsFramesInNaturalOrderAndSkipsHiddenAndOtherFiles) {
  TempDirectory dir;
  // Listed in the order expected back. Digits compare as numbers, so f2 precedes f10, and f010b
  // follows f10 because 010 equals 10 and the rest decides. Plain text order would put f010b first
  // and f10 before f2.
  const std::vector<std::string> names{"f1.png", "f2.png", "f10.png", "f010b.png", "g.png"};
  std::vector<Frame> frames;
  for (size_t k = 0; k < names.size(); ++k) {
    frames.push_back(randomStackFrame({5, 4, SampleType::UInt16}, static_cast<unsigned>(k)));
    writePngFrame(dir / names[k], frames.back());
  }
  // These three must be passed over without being opened as frames: a hidden name whose content is
  // no PNG, another extension, and a folder that merely ends in .png.
  writeFile(dir / ".f0.png", "hidden");
  writeFile(dir / "notes.txt", "not a frame");
  std::filesystem::create_directory(dir / "sub.png");
  auto source = openFrameSource(dir.path());
  ASSERT_EQ(source->frameCount(), 5);
  Frame read;
  for (const Frame& frame : frames) {
    ASSERT_TRUE(source->next(read));
    EXPECT_TRUE(sameSamples(read, frame));
  }
}

TEST(FrameSourceTest, RefusesMixedKindsEmptyFoldersAndFramesUnlikeTheFirst) {
  TempDirectory dir;
  std::filesystem::create_directory(dir / "mixed");
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory(dir / "sizes");
  const Frame frame = randomStackFrame({4, 3, SampleType::UInt8}, 1);
  writePgmFrame(dir / "mixed/a1.pgm", frame);
  writePngFrame(dir / "mixed/a2.png", frame);
  EXPECT_EQ(
      thrownMessage([&] { openFrameSource(dir / "mixed"); }),
      "ERROR : " + (dir / "mixed") +
          ": mixes PGM and PNG frames (a1.pgm, a2.png); keep one kind of frame file per folder");
  EXPECT_EQ(thrownMessage([&] { openFrameSource(dir / "empty"); }),
            "ERROR : " + (dir / "empty") + ": holds no PNG, TIFF or PGM frame");
  writePgmFrame(dir / "sizes/a1.pgm", frame);
  // Same size as a1 but 16-bit. Opening the folder does not reveal this; the second read does, and
  // its message names the file.
  writePgmFrame(dir / "sizes/a2.pgm", randomStackFrame({4, 3, SampleType::UInt16}, 1));
  auto source = openFrameSource(dir / "sizes");
  Frame read;
  EXPECT_TRUE(source->next(read));
  EXPECT_TRUE(startsWith(
      thrownMessage([&] { source->next(read); }),
      "ERROR : " + (dir / "sizes/a2.pgm") + ": the frame is 4 x 3 16-bit, the first frame"));
  // No such file was written, yet the message concerns the kind of path: a lone PNG name is
  // neither a folder, a pattern nor a stack.
  EXPECT_TRUE(startsWith(thrownMessage([&] { openFrameSource(dir / "a.png"); }),
                         "ERROR : " + (dir / "a.png") + ": not a stack"));
}

TEST(FrameSinkTest, RefusesFloatToIntegerFilesBeforeWritingAnything) {
  TempDirectory dir;
  const FrameFormat floats{4, 3, SampleType::Float32};
  for (const char* pattern : {"f%d.png", "f%d.pgm"}) {
    const std::string message = thrownMessage([&] { createFrameSink(dir / pattern, floats, 1); });
    EXPECT_NE(message.find("a float stack cannot be written as"), std::string::npos) << message;
  }
  EXPECT_NE(thrownMessage([&] {
              writePngFrame(dir / "a.png", randomStackFrame(floats, 1));
            }).find("a float frame cannot be written as PNG"),
            std::string::npos);
  // A fixed PNG name is refused even for a single frame. The samples are float as well, so the
  // kind of output is judged before the sample type.
  EXPECT_TRUE(startsWith(thrownMessage([&] { createFrameSink(dir / "out.png", floats, 1); }),
                         "ERROR : " + (dir / "out.png") + ": not a stack output"));
  // Hidden names are listed too, so this also shows that no temporary was left by the refused
  // calls.
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Nothing appears at the output path until finish(), and an abandoned or failed stack leaves
// neither the file nor its temporary.
// A stack output first removes what killed runs left in its folder: their unlocked temporaries.
TEST(FrameSinkTest, RemovesTemporariesOfKilledRunsInItsFolder) {
  TempDirectory dir;
  for (const char* output : {"out_%03d.png", "out.tif"}) {
    std::string temporary;
    // Stands in for a run in progress on out_001.png: the call gives back an open descriptor that
    // holds the lock and stores the file's name in temporary. Closing the descriptor releases the
    // lock but leaves the file.
    const int fd = createLockedTemporary(dir / "out_001.png", temporary);
    ASSERT_GE(fd, 0);
    ::close(fd);  // as a killed run's
    // The sink is dropped at once with no frame written. In the second round the leftover belongs
    // to a PNG output and the new one is a TIFF, so cleaning covers the folder and not just the
    // sink's own names.
    createFrameSink(dir / output, {4, 4, SampleType::UInt8}, 1, 1);
    EXPECT_FALSE(std::filesystem::exists(temporary)) << output;
  }
}

TEST(FrameSinkTest, TiffStackAppearsOnlyWhenFinished) {
  TempDirectory dir;
  const FrameFormat format{6, 5, SampleType::UInt16};
  {
    // The block ends without finish(), so the sink's destructor has to remove the temporary; the
    // check after the block relies on that.
    auto sink = createFrameSink(dir / "stack.tif", format, 2);
    sink->write(randomStackFrame(format, 1));
    EXPECT_FALSE(std::filesystem::exists(dir / "stack.tif"));
    EXPECT_EQ(filesIn(dir.path()).size(), 1u);  // the hidden temporary
  }
  EXPECT_TRUE(filesIn(dir.path()).empty());
  {
    auto sink = createFrameSink(dir / "stack.tif", format, 2);
    sink->write(randomStackFrame(format, 1));
    const std::string message = thrownMessage([&] {
      // One page is already written, so the refused frame is reported as page 2.
      sink->write(randomStackFrame({6, 5, SampleType::UInt8}, 1));
    });
    EXPECT_EQ(message, "ERROR : " + (dir / "stack.tif") +
                           ": page 2: the frame is 6 x 5 8-bit, the stack is 6 x 5 16-bit");
    Frame outOfRange = randomStackFrame(format, 2);
    // One more than a 16-bit sample can hold. Samples are floats in memory, so the value exists
    // there and must be refused rather than wrapped to 0. The sink still checks frames after the
    // earlier refusal.
    outOfRange.samples[7] = 65536.0f;
    EXPECT_NE(thrownMessage([&] { sink->write(outOfRange); }).find("sample 7 is 65536"),
              std::string::npos);
  }
  EXPECT_TRUE(filesIn(dir.path()).empty());
  const std::string missing = dir / "no/such/folder/stack.tif";
  // Fails on creation, before a frame is computed for nothing. The text in the brackets is not
  // compared, only what comes before it.
  EXPECT_TRUE(startsWith(thrownMessage([&] { createFrameSink(missing, format, 1); }),
                         "ERROR : " + missing + ": cannot be written ("));
}

}  // namespace
