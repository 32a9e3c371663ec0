#pragma once

namespace libNumerics {

// The family of plane transforms a run fits to every frame: a similarity (rotation, uniform zoom
// and translation, 4 parameters) or a full homography (8 parameters). The transfer selection and
// the photometric refinement both work in it.
enum class TransformModel { Similarity, Projective };

}  // namespace libNumerics
