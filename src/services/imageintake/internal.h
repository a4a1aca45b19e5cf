// Pieces shared by the intake operations (imageintake.cc, derive.cc).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/imageintake/imageintake.h"

namespace daze::imageintake::internal {

// Bounds how many full decodes run at once: a 6000 × 6000 picture takes up
// to 288 MB at 16 bits a channel.
class DecodeGate {
 public:
  explicit DecodeGate(int slots);
  // Holds a slot until destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Slot& operator=(Slot&& o) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class DecodeGate;
    explicit Slot(DecodeGate* g) : gate_(g) {}
    DecodeGate* gate_ = nullptr;
  };
  // Waits for a free slot; the context's error when it ends first.
  Result<Slot> Acquire(const Context& ctx);

 private:
  struct State;
  void Release();
  std::shared_ptr<State> st_;
};

// The process's gate: two slots.
DecodeGate& Decodes();

// An intake failure without a cause (`reject`) or with one.
daze::Error Reject(Reason reason, std::string detail);
daze::Error Fail(Reason reason, std::string detail, const daze::Error& cause);

// MaxSide ≥ 1 and an output format of PNG or JPEG; else the failure.
daze::Error CheckProfile(const Profile& p);

// A read-only window onto a square (or any rectangle) of a picture, copying
// nothing: its 0,0 is the picture's dx,dy.
struct OffsetImage {
  const Image* src;
  int dx, dy, w, h;
};

// A new 8-bit non-premultiplied picture of width × height: a plain copy when
// the sizes match, else each target pixel is the truncated average of the
// premultiplied source pixels in its box.
Image Resample(const OffsetImage& src, int width, int height);

// Encodes an 8-bit picture under a profile (PNG as is; JPEG composited over
// opaque white) and reports width × height as its size.
Result<Encoded> Encode(const Profile& p, const Image& img, int width, int height);

}  // namespace daze::imageintake::internal
