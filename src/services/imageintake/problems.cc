// The answer of each reason a picture is refused for: a validation text naming
// the limit or the accepted formats, and an internal error for a failed encoding.
#include "services/imageintake/problems.h"

#include <cstdint>

#include <fmt/format.h>

#include "services/imageintake/imageintake.h"

namespace daze::imageintake {

problem::Problem TooLargeProblem() {
  return problem::Of(problem::kPayloadTooLarge,
                     fmt::format("the image is larger than {} MB", kMaxUploadBytes / (int64_t{1} << 20)));
}

problem::Problem IntakeProblem(const daze::Error& err, std::string_view word) {
  const Error* e = AsError(err);
  if (!e) return problem::Internal(err);
  switch (e->Reason) {
    case Reason::Empty:
      return problem::Validation("the uploaded file is empty");
    case Reason::Corrupt:
      return problem::Validation("the image could not be read; it may be damaged or incomplete");
    case Reason::TooLarge:
      return TooLargeProblem();
    case Reason::UnsupportedFormat:
      return problem::Validation(fmt::format("the {} must be a PNG or JPEG image", word));
    case Reason::DimensionsTooLarge:
      return problem::Validation(fmt::format("the image is larger than {} pixels on a side", kMaxSide));
    case Reason::CropOutOfBounds:
    case Reason::BadBackdrop:
      return problem::Validation(e->Detail);
    case Reason::EncodeFailed:
      break;
  }
  return problem::Internal(err);
}

}  // namespace daze::imageintake
