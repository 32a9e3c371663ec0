// The compiled part of the Python package `stabilize` (stabilize/__init__.py holds the rest):
// numpy frames in, the libraries the programs use, numpy arrays and the transform log out.
// Frames are read and written with the interpreter released; the calling thread takes it back
// about ten times a second for Ctrl-C and the progress callback.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/ProgressLine.h"
#include "engine/common/RunFiles.h"
#include "engine/common/TransformChecks.h"
#include "engine/options/EngineOptions.h"
#include "engine/run/Engine.h"
#include "platform/ThreadCount.h"
#include "python/StackRegistration.h"
#include "python/ThreadedFrames.h"
#include "registration/LogLines.h"
#include "registration/TransformLog.h"
#include "registration/TransformLogReader.h"
#include "video/Libav.h"

namespace py = pybind11;

namespace {

// Compares descriptor objects, not names: numpy keeps one descriptor per built-in type in native
// byte order, so an array in the other byte order matches none and is refused. The readers can
// therefore copy a sample's bytes as they are.
std::optional<SampleType> sampleTypeOf(const py::dtype& dtype) {
  if (dtype.is(py::dtype::of<std::uint8_t>())) return SampleType::UInt8;
  if (dtype.is(py::dtype::of<std::uint16_t>())) return SampleType::UInt16;
  if (dtype.is(py::dtype::of<float>())) return SampleType::Float32;
  return std::nullopt;
}

// A 2-D array's view, after the checks the frames' readers make; `name` says which in messages.
FrameView viewOf(const py::array& array, const std::string& name) {
  // Comes first because axes 0 and 1 are read below, and asking for an axis the array lacks would
  // raise an index error instead of this message.
  if (array.ndim() != 2)
    throw py::value_error("ERROR : " + name + ": an array of " + std::to_string(array.ndim()) +
                          " dimensions, not a 2-D frame (rows, columns)");
  const std::optional<SampleType> type = sampleTypeOf(array.dtype());
  if (!type)
    throw py::type_error("ERROR : " + name + ": " + py::str(array.dtype()).cast<std::string>() +
                         " samples; frames hold uint8, uint16 or float32");
  checkFrameSize(name, array.shape(1), array.shape(0));  // a std::string: ValueError
  FrameView view;
  // numpy puts rows first, a format width first. A contiguous float32 array of shape (480, 640)
  // gives width 640, height 480, a row stride of 2560 bytes and a column stride of 4.
  view.format = {static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)), *type};
  // One view type serves reading and writing, so constness is cast away. The pointer is borrowed:
  // the array must outlive the view.
  view.data = static_cast<char*>(const_cast<void*>(array.data()));
  view.rowStride = array.strides(0);
  view.columnStride = array.strides(1);
  return view;
}

std::string frameName(size_t index) { return "frame " + std::to_string(index + 1); }

// Every frame's view, all of the first frame's size and type.
std::vector<FrameView> viewsOf(const std::vector<py::array>& frames) {
  // An empty list is refused here because callers read views[0] without looking. They also take
  // its format for the whole stack, which the comparison below makes true.
  if (frames.empty()) throw py::value_error("ERROR : frames: no frame");
  std::vector<FrameView> views;
  for (size_t i = 0; i < frames.size(); ++i) {
    views.push_back(viewOf(frames[i], frameName(i)));
    if (views[i].format != views[0].format)
      throw py::value_error("ERROR : " + frameName(i) + ": the frame is " +
                            describeFormat(views[i].format) + ", the first frame is " +
                            describeFormat(views[0].format) +
                            "; every frame of a stack must have the first one's size and type");
  }
  return views;
}

// Called with the interpreter released: takes it back to run Python's signal handlers (Ctrl-C
// raises KeyboardInterrupt there) and the progress callback, if any, with (done, total).
void pollInterpreter(const py::object& progress, int done, int total) {
  // Needed for every line here, `progress` being a Python object too. A handler that raises leaves
  // Python's error set and a nonzero result, and error_already_set carries that error on as a C++
  // exception. Python runs signal handlers in its main thread only.
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (!progress.is_none()) progress(done, total);
}

// Runs frames on threads with the interpreter released, polling it as they go.
class PythonRunner {
 public:
  PythonRunner(int threads, const py::object& progress) : threads_(threads), progress_(progress) {}

  // The returned function keeps `this`, and progress_ is a reference, so both this object and the
  // caller's `progress` must outlive every use of it. Nothing here sets stop_ back to false
  // between calls.
  FrameRunner runner() {
    return [this](int count, const std::function<void(int)>& work) {
      runOnFrames(count, threads_, stop_, work,
                  [&](int done) { pollInterpreter(progress_, done, count); });
    };
  }

 private:
  int threads_;
  const py::object& progress_;
  std::atomic<bool> stop_{false};
};

// The options stabilize-video takes, by its own parser: `arguments` are what follows IN and OUT.
EngineOptions engineOptions(const std::vector<std::string>& arguments) {
  // argv[0] holds the program's name as in main(), so IN is argv[1]. The pointers borrow the
  // characters of `arguments`, which must stay unchanged through the call.
  std::vector<const char*> argv = {"stabilize-video"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return parseEngineOptions(static_cast<int>(argv.size()), argv.data());
}

py::array_t<double> matrices(const std::vector<libNumerics::Homography>& transforms) {
  // The shape is (frames, 3, 3); no transforms give (0, 3, 3), not an error.
  py::array_t<double> array(
      {static_cast<py::ssize_t>(transforms.size()), py::ssize_t{3}, py::ssize_t{3}});
  auto out = array.mutable_unchecked<3>();
  for (size_t k = 0; k < transforms.size(); ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        out(static_cast<py::ssize_t>(k), i, j) = transforms[k].mat()(i, j);
  return array;
}

libNumerics::Homography homographyOf(const py::detail::unchecked_reference<double, 3>& in,
                                     py::ssize_t k) {
  libNumerics::Homography h;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h.mat()(i, j) = in(k, i, j);
  return h;
}

// For kinds other than mean and median, reference.frames is not looked at. Equal numbers pass:
// mean:8 is accepted for 8 frames and refused for 7.
void checkAccumulatedReference(const ReferenceChoice& reference, size_t frames) {
  const bool accumulated =
      reference.kind == ReferenceKind::Mean || reference.kind == ReferenceKind::Median;
  if (accumulated && reference.frames > static_cast<int>(frames))
    throw py::value_error(std::string("ERROR : reference ") +
                          (reference.kind == ReferenceKind::Mean ? "mean:" : "median:") +
                          std::to_string(reference.frames) + " needs as many frames; there are " +
                          std::to_string(frames));
}

// Only width and height have to match: readFrame makes a copy in floats, so a float32 reference
// passes for uint8 frames.
Frame referenceFrameOf(const py::array& image, const FrameFormat& format) {
  const FrameView view = viewOf(image, "reference");
  if (view.format.width != format.width || view.format.height != format.height)
    throw py::value_error("ERROR : reference: the reference is " +
                          std::to_string(view.format.width) + " x " +
                          std::to_string(view.format.height) + ", the frames are " +
                          std::to_string(format.width) + " x " + std::to_string(format.height));
  return readFrame(view);
}

// Takes the pixels that are 0 in `excluded` (uint8, the frames' size) out of `mask` as well.
void excludePixels(const py::array& excluded, const FrameFormat& format, CImageNdg& mask) {
  const FrameView view = viewOf(excluded, "mask");
  if (view.format != FrameFormat{format.width, format.height, SampleType::UInt8})
    throw py::value_error("ERROR : mask: " + describeFormat(view.format) + ", the frames are " +
                          describeFormat(format));
  const Frame samples = readFrame(view);
  // The mask can only lose pixels: a nonzero sample leaves it as it was and cannot bring back a
  // pixel that was already 0.
  for (int y = 0; y < format.height; ++y)
    for (int x = 0; x < format.width; ++x)
      if (samples.at(y, x) == 0) mask(y, x) = 0;
}

StackRegistrationSettings settingsFor(const EngineOptions& options,
                                      const std::vector<FrameView>& views,
                                      const std::optional<py::array>& referenceImage,
                                      const std::optional<py::array>& mask) {
  const FrameFormat& format = views[0].format;
  StackRegistrationSettings settings;
  settings.alignment = options.alignment;
  settings.reference = options.stack.reference;
  // Checks the reference the options name, before an image can replace it: mean:10 with 8 frames
  // is refused even when a reference image is given.
  checkAccumulatedReference(options.stack.reference, views.size());
  if (referenceImage) {
    settings.reference.kind = ReferenceKind::File;
    settings.referenceImage = referenceFrameOf(*referenceImage, format);
  }
  // The mask from the options comes first and the array's zeros are then taken out of it, so a
  // pixel stays only if both leave it in.
  settings.mask = maskFor(options.run.maskPath, format.height, format.width);
  if (mask) excludePixels(*mask, format, settings.mask);
  return settings;
}

// What register() makes its Registration of.
py::dict registrationDict(const StackRegistration& result, std::optional<std::uint64_t> seed) {
  // Turns the per-frame records into columns, entry k of each belonging to frame k: 5 frames give
  // a (5, 3, 3) array of transforms, two lists of 5 strings and six arrays of 5 numbers. It
  // creates Python objects, so the interpreter must be held.
  const size_t count = result.frames.size();
  std::vector<libNumerics::Homography> transforms;
  std::vector<std::string> status, refine;
  py::array_t<long long> keypoints(count), matches(count), kept(count), inliers(count);
  py::array_t<double> rms(count), correlation(count);
  for (size_t k = 0; k < count; ++k) {
    const FrameRegistration& registration = result.frames[k].alignment.registration;
    transforms.push_back(registration.frameToReference);
    status.emplace_back(treatmentName(registration.treatment));
    refine.push_back(result.frames[k].alignment.refine);
    const auto i = static_cast<py::ssize_t>(k);
    keypoints.mutable_at(i) = registration.keypoints;
    matches.mutable_at(i) = registration.matches;
    kept.mutable_at(i) = registration.keptMatches;
    inliers.mutable_at(i) = registration.inliers;
    rms.mutable_at(i) = registration.rmsError;
    correlation.mutable_at(i) = result.frames[k].correlation;
  }
  py::dict out;
  out["transforms"] = matrices(transforms);
  out["status"] = status;
  out["refine"] = refine;
  out["keypoints"] = keypoints;
  out["matches"] = matches;
  out["kept"] = kept;
  out["inliers"] = inliers;
  out["rms"] = rms;
  out["correlation"] = correlation;
  out["seed"] = seed;
  out["warnings"] = result.warnings;
  return out;
}

// register_frames(frames, arguments, reference_image, mask, progress): `arguments` are
// stabilize-video's (IN, OUT, --seed, --band, ...); reference_image and mask (uint8, 0 where no
// keypoint is taken) may be None.
py::dict registerFrames(const std::vector<py::array>& frames,
                        const std::vector<std::string>& arguments,
                        const std::optional<py::array>& referenceImage,
                        const std::optional<py::array>& mask, const py::object& progress) {
  // The views point into numpy's memory, which `frames` keeps alive for the whole call. Reading
  // the arrays' shapes, the reference image and the mask is done before the interpreter is
  // released.
  const std::vector<FrameView> views = viewsOf(frames);
  const EngineOptions options = engineOptions(arguments);
  const StackRegistrationSettings settings = settingsFor(options, views, referenceImage, mask);
  PythonRunner runner(options.run.threads, progress);
  StackRegistration result;
  {
    // The scope ends before registrationDict(), which needs the interpreter again; `result` is
    // declared outside so that it survives the scope.
    py::gil_scoped_release released;
    result = registerStack(views, settings, runner.runner());
  }
  return registrationDict(result, options.alignment.seed);
}

// The transforms as alignments: warped[k] says whether frame k is resampled or copied.
std::vector<FrameAlignment> alignmentsOf(const py::array_t<double>& transforms,
                                         const std::vector<bool>& warped) {
  const auto in = transforms.unchecked<3>();
  std::vector<FrameAlignment> alignments(warped.size());
  for (size_t k = 0; k < warped.size(); ++k) {
    FrameRegistration& registration = alignments[k].registration;
    registration.frameToReference = homographyOf(in, static_cast<py::ssize_t>(k));
    // Two treatments are enough here: Registered stands for any frame to resample, TooFewMatches
    // for any to copy, whatever status its registration gave it.
    registration.treatment = warped[k] ? FrameTreatment::Registered : FrameTreatment::TooFewMatches;
    // Goes through the nine elements row by row: e = 5 is row 1, column 2. Copied frames are
    // checked as well, and the invertibility test below sees finite numbers only.
    for (int e = 0; e < 9; ++e)
      if (!std::isfinite(registration.frameToReference.mat()(e / 3, e % 3)))
        throw py::value_error("ERROR : transforms: the transform of " + frameName(k) +
                              " is not finite");
    if (warped[k] && !invertibleTransform(registration.frameToReference))
      throw py::value_error("ERROR : transforms: the transform of " + frameName(k) +
                            " is not invertible");
  }
  return alignments;
}

BorderMode borderOf(const std::string& border) {
  if (border == "black") return BorderMode::Black;
  if (border == "nan") return BorderMode::Nan;
  if (border == "crop") return BorderMode::Crop;
  throw py::value_error("ERROR : border takes black, nan or crop, not \"" + border + "\"");
}

// The (rows, columns) a warp with `border` gives; refuses what cannot be warped.
py::tuple warpShape(const std::vector<py::array>& frames, const py::array_t<double>& transforms,
                    const std::vector<bool>& warped, const std::string& border) {
  const std::vector<FrameView> views = viewsOf(frames);
  const BorderMode mode = borderOf(border);
  // Integer samples have no NaN to hold, so this border is limited to float32.
  if (mode == BorderMode::Nan && views[0].format.type != SampleType::Float32)
    throw py::value_error(std::string("ERROR : border nan needs float32 frames; these are ") +
                          sampleTypeName(views[0].format.type) + " (use black or crop)");
  const PixelRect area = outputArea(alignmentsOf(transforms, warped), views[0].format, mode);
  if (area.width == 0)
    throw py::value_error(
        "ERROR : no pixel is covered by every frame, so border crop leaves nothing (use black "
        "or nan)");
  // Rows first, as in numpy's shapes: an area 630 wide and 470 high gives (470, 630).
  return py::make_tuple(area.height, area.width);
}

void warpFrames(const std::vector<py::array>& frames, const py::array_t<double>& transforms,
                const std::vector<bool>& warped, const std::string& border,
                const std::vector<py::array>& outputs, int threads, const py::object& progress) {
  // Works out the area as warpShape() does, so outputs allocated with the shape it returned for
  // the same arguments, and with the frames' type, pass the check below. The py::array parameters
  // refer to the caller's arrays without copying them, so the warp writes straight into those.
  const std::vector<FrameView> views = viewsOf(frames);
  const BorderMode mode = borderOf(border);
  const std::vector<FrameAlignment> alignments = alignmentsOf(transforms, warped);
  const PixelRect area = outputArea(alignments, views[0].format, mode);
  std::vector<FrameView> targets = viewsOf(outputs);
  // viewsOf() has already made the outputs alike, so comparing the first covers them all.
  if (targets[0].format != FrameFormat{area.width, area.height, views[0].format.type})
    throw py::value_error("ERROR : out: its frames are " + describeFormat(targets[0].format) +
                          ", the warp gives " +
                          describeFormat({area.width, area.height, views[0].format.type}));
  PythonRunner runner(threadCount(threads), progress);
  // Nothing below touches Python except the polls, which take the interpreter back themselves. The
  // destructor regains it on return and also when warpStack throws.
  py::gil_scoped_release released;
  warpStack(views, alignments, targets, area, mode, runner.runner());
}

py::dict readLog(const std::string& path) {
  // The frames are split into parallel lists, entry k of rows, lines, transforms and correlation
  // belonging together. A frame without a correlation keeps its place as None, so the indexes stay
  // aligned.
  const TransformLogContents contents = readTransformLog(path);
  std::vector<libNumerics::Homography> transforms;
  std::vector<std::string> rows;
  std::vector<int> lines;
  std::vector<std::optional<double>> correlations;
  for (const LoggedFrame& frame : contents.frames) {
    transforms.push_back(frame.frameToReference);
    rows.push_back(frame.text);
    lines.push_back(frame.line);
    correlations.push_back(frame.correlation);
  }
  py::dict out;
  out["format"] = contents.format;
  out["header"] = contents.header;
  out["rows"] = rows;
  out["lines"] = lines;
  out["transforms"] = matrices(transforms);
  out["correlation"] = correlations;
  // Width first, unlike the (rows, columns) of warpShape().
  out["frame_size"] = py::make_tuple(contents.frameWidth, contents.frameHeight);
  return out;
}

// Reverses treatmentName() by trying each treatment in turn, so there is no second table of names
// to keep in step. A new treatment has to be added to this list, or its name is refused.
FrameTreatment treatmentNamed(const std::string& name) {
  for (const FrameTreatment treatment :
       {FrameTreatment::Reference, FrameTreatment::Registered, FrameTreatment::Refitted,
        FrameTreatment::TooFewMatches, FrameTreatment::NoSoundTransform, FrameTreatment::FitFailed,
        FrameTreatment::Held})
    if (name == treatmentName(treatment)) return treatment;
  throw py::value_error("ERROR : status \"" + name + "\" is none the log knows");
}

// write_log(path, frame_size, seed, status, refine, counts, rms, transforms, correlation):
// counts holds each frame's keypoints, matches, kept and inliers; seed and correlations may be
// None.
void writeLog(const std::string& path, std::pair<int, int> frameSize,
              std::optional<std::uint64_t> seed, const std::vector<std::string>& status,
              const std::vector<std::string>& refine, const std::vector<std::array<int, 4>>& counts,
              const std::vector<double>& rms, const py::array_t<double>& transforms,
              const std::vector<std::optional<double>>& correlation) {
  const auto matrices = transforms.unchecked<3>();
  const int frames = static_cast<int>(status.size());
  TransformLog log(path, 1, frames, seed, FrameSize{frameSize.first, frameSize.second}, true);
  for (int k = 0; k < frames; ++k) {
    const auto i = static_cast<size_t>(k);
    FrameRegistration registration;
    // An unknown status throws here, before finish() is reached.
    registration.treatment = treatmentNamed(status[i]);
    registration.frameToReference = homographyOf(matrices, k);
    registration.keypoints = counts[i][0];
    registration.matches = counts[i][1];
    registration.keptMatches = counts[i][2];
    registration.inliers = counts[i][3];
    registration.rmsError = rms[i];
    log.record(k + 1, frameNumberName(k + 1), registration, refine[i], correlation[i]);
  }
  log.finish("");
}

// The engine's progress, as its last frame counted it; read by the polling thread.
std::atomic<int> videoFramesDone{0};
// Atomic because the engine's side stores the counts while the polling thread reads them; at
// namespace scope because countVideoFrames() is given nothing but the two numbers.
std::atomic<int> videoFramesTotal{0};

void countVideoFrames(int done, int total) {
  videoFramesDone.store(done);
  videoFramesTotal.store(total);
}

// Runs stabilize-video with `arguments` (IN, OUT and options) until it ends, Ctrl-C or an
// exception from `progress` stopping it. One run at a time: the engine reports progress to one
// observer.
void runVideo(const std::vector<std::string>& arguments, const py::object& progress) {
  static std::mutex oneRun;
  const EngineOptions options = engineOptions(arguments);
  if (options.help) throw py::value_error("ERROR : --help is the program's own");
  silenceLibraryLog();
  std::atomic<bool> stop{false};
  // Released before the lock is taken: a call waiting for the lock with the interpreter held would
  // block the polls of the running video, and neither could go on. On leaving, the mutex is
  // unlocked first and the interpreter taken back after it.
  py::gil_scoped_release released;
  const std::lock_guard<std::mutex> lock(oneRun);
  // Clears the last run's counts before a poll can read them; until the engine reports, the
  // callback gets (0, 0).
  countVideoFrames(0, 0);
  setProgressObserver(countVideoFrames);
  try {
    // The whole engine run is handed over as one frame for one thread, leaving the calling thread
    // to poll. The poll ignores the count it is passed, which tells of that single frame only, and
    // gives the engine's own numbers.
    runOnFrames(
        1, 1, stop, [&](int) { runEngine(options, stop); },
        [&](int) { pollInterpreter(progress, videoFramesDone.load(), videoFramesTotal.load()); });
  } catch (...) {
    // Removed on failure as on success, while the lock is still held, so that this cannot take
    // away the observer of the run that comes next.
    setProgressObserver(nullptr);
    throw;
  }
  setProgressObserver(nullptr);
}

}  // namespace

PYBIND11_MODULE(_stabilize, module) {
  module.doc() = "The compiled part of stabilize: see the stabilize package";
  // The library's messages are thrown as strings; pybind11 hands translators the exception by
  // value.
  py::register_exception_translator([](std::exception_ptr failure) {  // NOLINT(performance-*)
    try {
      // An exception of another type leaves the translator uncaught, which makes pybind11 try the
      // next one; py::value_error and the like reach its own that way.
      if (failure) std::rethrow_exception(failure);
    } catch (const std::string& message) {
      PyErr_SetString(PyExc_ValueError, message.c_str());
    }
  });
  // No argument names or defaults are declared, so Python must pass every argument by position, in
  // the order of the C++ parameters. The optional ones and `progress` take None.
  module.def("register_frames", &registerFrames);
  module.def("warp_shape", &warpShape);
  module.def("warp_frames", &warpFrames);
  module.def("read_log", &readLog);
  module.def("write_log", &writeLog);
  module.def("run_video", &runVideo);
}
