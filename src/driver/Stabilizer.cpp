#include "driver/Stabilizer.h"

#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

#include "driver/FrameLoop.h"
#include "driver/FrameSequence.h"
#include "driver/LogTarget.h"
#include "image/CImageNdg.h"
#include "image/PgmReader.h"
#include "platform/ErrorMessage.h"
#include "platform/TemporaryFiles.h"
#include "registration/FrameAligner.h"
#include "registration/RunFiles.h"
#include "registration/TransformLog.h"

namespace {

void saveOutput(CImageNdg& output, int index, const std::string& outputDirectory) {
  output.ecrireNom(frameStem(outputFileName(index)));  // the writer appends ".pgm"
  output.sauvegardePGM("P2", outputDirectory);
}

// Frames after the reference may vanish or break while the run goes on: a message that does
// not say which file it is about gets the file appended.
template <class Action>
auto withFileNamed(const std::string& path, const Action& action) {
  try {
    return action();
  } catch (const std::string& message) {
    if (message.find(path) != std::string::npos) throw;
    throw message + " (" + path + ")";
  }
}

// Later stages read the mask and the reference geometry at this frame's coordinates; checking
// the header first also keeps an oversized frame from being read at all.
CImageNdg loadFrameOfReferenceSize(const std::string& path, const CImageNdg& reference) {
  PgmImage pixels = readPgm(path, "pgm", [&](const PgmHeader& header) {
    if (header.height != reference.lireHauteur() || header.width != reference.lireLargeur())
      throw std::string("ERROR : " + path + " is " + std::to_string(header.width) + " x " +
                        std::to_string(header.height) + " but the reference frame is " +
                        std::to_string(reference.lireLargeur()) + " x " +
                        std::to_string(reference.lireHauteur()));
  });
  CImageNdg frame(pixels.height, pixels.width, -1);
  std::memcpy(frame.lireData(), pixels.pixels.get(), static_cast<size_t>(frame.lireNbPixels()));
  return frame;
}

}  // namespace

namespace {

void stabilizeSequence(const std::string& inputDirectory, const RunOptions& options,
                       const RunPaths& paths, TransformLog* log) {
  const RunParameters parameters = readParameters(paths.parameterFile);
  const FrameSequence sequence = findSequence(inputDirectory);
  Progress progress(sequence.size(), log && log->writesToStandardOutput() ? std::cerr : std::cout);

  const std::string referenceName = frameFileName(sequence.first);
  CImageNdg reference(inputDirectory + referenceName, "pgm");
  const CImageNdg mask = readMask(paths.maskFile, reference.lireHauteur(), reference.lireLargeur());
  const AlignmentOptions alignment{parameters, options.seed, options.refine};
  const FrameAligner aligner(reference, mask, alignment,
                             static_cast<std::uint64_t>(std::time(nullptr)));

  // Said only once start-up has succeeded, so a failed run still prints its one message.
  for (const std::string& warning :
       sequenceWarnings(inputDirectory, sequence, paths.outputDirectory))
    std::cerr << warning << std::endl;
  removeStaleTemporaries(paths.outputDirectory);
  saveOutput(reference, sequence.first, paths.outputDirectory);  // later only its size is read
  if (log)
    log->recordReference(sequence.first, referenceName, aligner.reference().features.size(),
                         aligner.referenceRefine());
  progress.frameDone(referenceName);

  const int team = teamSize(omp_get_num_procs(), std::getenv("OMP_NUM_THREADS"));
  runFrameLoop(sequence.first + 1, sequence.last, team, [&](int index) {
    const std::string fileName = frameFileName(index);
    const std::string path = inputDirectory + fileName;
    const CImageNdg frame =
        withFileNamed(path, [&] { return loadFrameOfReferenceSize(path, reference); });
    const FrameAlignment aligned = aligner.align(frame, index + options.indexOffset);
    const FrameRegistration& registration = aligned.registration;
    CImageNdg output = stabilizedFrame(frame, registration);
    withFileNamed(paths.outputDirectory + outputFileName(index), [&] {
      saveOutput(output, index, paths.outputDirectory);
      return 0;
    });
    if (log) log->record(index, fileName, registration, aligned.refine);
    if (!registration.warped()) progress.warning(unregisteredWarning(fileName, registration));
    progress.frameDone(fileName);
  });
}

}  // namespace

void runStabilization(const std::string& inputDirectory, const RunOptions& options) {
  const RunPaths paths;
  std::unique_ptr<TransformLog> log;
  if (!options.logPath.empty()) {
    refuseLogOverRunFiles(options.logPath, inputDirectory, paths);
    // The sequence is not known yet: the reference's row sets where the table starts.
    log = std::make_unique<TransformLog>(options.logPath, 1, kLastFrameIndex, options.seed);
  }
  try {
    stabilizeSequence(inputDirectory, options, paths, log.get());
  } catch (...) {
    if (log) {
      try {
        log->finish(errorMessage(std::current_exception()));
      } catch (...) {
        // The run's own error is the one to report.
      }
    }
    throw;
  }
  if (log) log->finish("");
}
