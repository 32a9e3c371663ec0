// stack_convert: copies a stack into another form, sample type or level scale, e.g. a folder of
// PGM frames into one 16-bit multi-page TIFF:
//   stack_convert 'frames/image%04d.pgm' stack.tif --type 16 --scale 257
// Each sample becomes round(v * scale + offset), clamped to the new type's range (float samples
// are neither rounded nor clamped); a line on standard error counts the samples clamped.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "stack/FrameSource.h"

namespace {

// Streams a stack from a source to a sink one frame at a time, passing each sample through a
// linear map on the way. The command line is checked completely before the input is opened, and
// the sink is created from the input's format with only the sample type replaced. Errors are
// thrown as strings and end in main with exit status 1, while clamped samples only cause a
// warning.
const char kUsage[] =
    "Usage: stack_convert IN OUT [--type 8|16|float] [--scale A] [--offset B]\n"
    "IN: a .tif stack, a folder or a pattern of PNG, TIFF or PGM frames; OUT: a .tif stack or a\n"
    "frame pattern. The type is IN's unless --type names another.\n";

struct Conversion {
  std::string in;
  std::string out;
  // Empty when --type is not given, which keeps the input's type.
  std::string type;
  double scale = 1;
  double offset = 0;
};

double number(const std::string& name, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Refuses text without a number, trailing characters as in "12x", and nan or infinity, including
  // a value too large for a double such as 1e999.
  if (end == text || *end != '\0' || !std::isfinite(value))
    throw std::string("ERROR : " + name + " takes a number, not \"" + text + "\"");
  return value;
}

Conversion parse(int argc, char** argv) {
  Conversion c;
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool valued = argument == "--type" || argument == "--scale" || argument == "--offset";
    // Checked once for all three options, so the ++i below stays within argv. The value is taken
    // as it comes, which lets --offset -5 work despite the dash.
    if (valued && i + 1 >= argc) throw std::string("ERROR : " + argument + " needs a value");
    if (argument == "--type") {
      c.type = argv[++i];
    } else if (argument == "--scale") {
      c.scale = number(argument, argv[++i]);
    } else if (argument == "--offset") {
      c.offset = number(argument, argv[++i]);
    } else if (names < 2 && !argument.empty() && argument[0] != '-') {
      (names++ == 0 ? c.in : c.out) = argument;
    } else {
      throw std::string("ERROR : unexpected argument \"" + argument + "\"\n") + kUsage;
    }
  }
  // Fewer than two names shows the usage text; a third name was already refused in the loop.
  if (names != 2) throw std::string(kUsage);
  if (!c.type.empty() && c.type != "8" && c.type != "16" && c.type != "float")
    throw std::string("ERROR : --type takes 8, 16 or float, not \"" + c.type + "\"");
  return c;
}

// parse admits just these three names or an empty one, so the last return covers the case without
// --type.
SampleType typeOf(const std::string& name, SampleType input) {
  if (name == "8") return SampleType::UInt8;
  if (name == "16") return SampleType::UInt16;
  if (name == "float") return SampleType::Float32;
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Conversion c = parse(argc, argv);
    const std::unique_ptr<FrameSource> source = openFrameSource(c.in);
    FrameFormat format = source->format();
    format.type = typeOf(c.type, format.type);
    const std::unique_ptr<FrameSink> sink = createFrameSink(c.out, format, source->frameCount());
    const double maximum = sampleTypeMaximum(format.type);
    long long clamped = 0;
    Frame frame;
    while (source->next(frame)) {
      // The frame arrives labelled with the input's type and must match the format the sink was
      // created with.
      frame.format.type = format.type;
      for (float& v : frame.samples) {
        const double value = static_cast<double>(v) * c.scale + c.offset;
        // Float output skips both rounding and clamping, so it adds nothing to the count.
        if (format.type == SampleType::Float32) {
          v = static_cast<float>(value);
          continue;
        }
        // Halves round away from zero. Clamping follows rounding, so -0.4 becomes zero and is not
        // counted, while -0.6 becomes -1, is raised to 0 and counts. With --type 16 --scale 257,
        // 255 gives 65535, the top of the range.
        const double whole = std::round(value);
        const double kept = whole < 0 ? 0 : (whole > maximum ? maximum : whole);
        // The comparison adds 1 exactly when the limit changed the rounded value.
        clamped += kept != whole;
        v = static_cast<float>(kept);
      }
      sink->write(frame);
    }
    // Comes after the last frame; an error thrown earlier skips it and goes straight to the
    // handler.
    sink->finish();
    if (clamped > 0)
      std::cerr << "WARNING : " << clamped << " samples clamped to the "
                << sampleTypeName(format.type) << " range" << std::endl;
    return 0;
  } catch (const std::string& message) {
    std::cerr << message << std::endl;
  }
  return 1;
}
