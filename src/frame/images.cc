// The "file" part of the uploads of the office logo and the party photos.
#include <array>

#include <fmt/format.h>

#include "frame/images.h"
#include "frame/uploads.h"
#include "services/imageintake/problems.h"

namespace daze::frame {

problem::OrProblem<std::string> readImagePart(http::MultipartReader& body) {
  problem::OrProblem<http::Part*> found = fileFormPart(body);
  if (!found.ok()) return found.problem();
  http::Part* part = *found;
  // One byte beyond the limit tells an oversized picture; the rest is
  // read and dropped without being held.
  std::string data;
  std::array<char, 64 << 10> buf{};
  bool too_large = false;
  while (true) {
    Result<size_t> n = part->Read(buf.data(), buf.size());
    if (!n.ok()) return problem::Validation(fmt::format("reading part \"file\": {}", n.error().message()));
    if (*n == 0) break;
    if (too_large) continue;
    data.append(buf.data(), *n);
    if (static_cast<int64_t>(data.size()) > kImageUploadLimit) {
      too_large = true;
      data.clear();
      data.shrink_to_fit();
    }
  }
  if (too_large) return imageintake::TooLargeProblem();
  return data;
}

}  // namespace daze::frame
