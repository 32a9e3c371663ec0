#include "driver/Stabilizer.h"

#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "driver/FrameLoop.h"
#include "driver/FrameSequence.h"
#include "driver/Reference.h"
#include "driver/Registration.h"
#include "driver/RunFiles.h"
#include "image/CImageNdg.h"
#include "image/PgmReader.h"
#include "image/PgmWriter.h"

namespace {

void saveOutput(CImageNdg& output, const std::string& fileName,
                const std::string& outputDirectory) {
  output.ecrireNom(frameStem(fileName) + "_stab");
  output.sauvegardePGM("P2", outputDirectory);
}

// The frame aligned with the reference, or an exact copy when it cannot be registered.
CImageNdg stabilizedFrame(const CImageNdg& frame, const ReferenceState& reference,
                          int transformChoice) {
  libNumerics::Homography frameToReference;
  if (!estimateFrameToReference(frame, reference, transformChoice, frameToReference)) return frame;
  return warpFrame(frame, frameToReference.inverse());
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

void runStabilization(const std::string& inputDirectory, const RunPaths& paths) {
  const RunParameters parameters = readParameters(paths.parameterFile);
  const FrameSequence sequence = findSequence(inputDirectory);
  Progress progress(sequence.size());

  const std::string referenceName = frameFileName(sequence.first);
  CImageNdg reference(inputDirectory + referenceName, "pgm");
  const ReferenceState referenceState = prepareReference(
      reference, readMask(paths.maskFile, reference.lireHauteur(), reference.lireLargeur()),
      parameters.countBand);

  // Said only once start-up has succeeded, so a failed run still prints its one message.
  for (const std::string& warning :
       sequenceWarnings(inputDirectory, sequence, paths.outputDirectory))
    std::cerr << warning << std::endl;
  removeStaleTemporaryFiles(paths.outputDirectory);
  saveOutput(reference, referenceName, paths.outputDirectory);  // later only its size is read
  progress.frameDone(referenceName);

  const int team = teamSize(omp_get_num_procs(), std::getenv("OMP_NUM_THREADS"));
  runFrameLoop(sequence.first + 1, sequence.last, team, [&](int index) {
    const std::string fileName = frameFileName(index);
    const std::string path = inputDirectory + fileName;
    const CImageNdg frame =
        withFileNamed(path, [&] { return loadFrameOfReferenceSize(path, reference); });
    CImageNdg output = stabilizedFrame(frame, referenceState, parameters.transformChoice);
    const std::string outputPath = paths.outputDirectory + frameStem(fileName) + "_stab.pgm";
    withFileNamed(outputPath, [&] {
      saveOutput(output, fileName, paths.outputDirectory);
      return 0;
    });
    progress.frameDone(fileName);
  });
}
