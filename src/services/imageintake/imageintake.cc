// The intake's reasons and errors, the gate that bounds decodes at once,
// resampling, encoding to a profile, fitting, and the normalisation of an upload.
#include "services/imageintake/imageintake.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "services/imageintake/internal.h"

namespace daze::imageintake {

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// new Reason without a text. The return after it catches a number outside the enum.
std::string_view ReasonText(Reason r) {
  switch (r) {
    case Reason::Empty: return "empty";
    case Reason::TooLarge: return "too_large";
    case Reason::UnsupportedFormat: return "unsupported_format";
    case Reason::Corrupt: return "corrupt";
    case Reason::DimensionsTooLarge: return "dimensions_too_large";
    case Reason::CropOutOfBounds: return "crop_out_of_bounds";
    case Reason::BadBackdrop: return "bad_backdrop";
    case Reason::EncodeFailed: return "encode_failed";
  }
  return "unknown";
}

const Error* AsError(const daze::Error& err) { return As<Error>(err); }

bool Rect::Valid(int width, int height) const {
  // The sums are taken in 64 bits because X + Size may exceed an int. The far edge may touch the
  // border: in a picture 100 wide, X = 68 with Size = 32 gives 100 and is valid, while X = 69 is
  // not.
  return Size >= kMinCropSide && X >= 0 && Y >= 0 && int64_t{X} + Size <= width && int64_t{Y} + Size <= height;
}

namespace internal {

struct DecodeGate::State {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu; the count of slots that Acquire may still hand out.
  int free = 0;
};

// At least one slot, since with none Acquire would wait until its context ended.
DecodeGate::DecodeGate(int slots) : st_(std::make_shared<State>()) { st_->free = std::max(slots, 1); }

DecodeGate::Slot& DecodeGate::Slot::operator=(Slot&& o) noexcept {
  if (this != &o) {
    // The slot already held goes back before the new one is taken over; without this it would stay
    // counted as used for good. The self-assignment test above keeps a slot from releasing itself.
    if (gate_) gate_->Release();
    gate_ = std::exchange(o.gate_, nullptr);
  }
  return *this;
}

DecodeGate::Slot::~Slot() {
  if (gate_) gate_->Release();
}

// The returned Slot keeps a plain pointer to this gate, so the gate must outlive its slots.
Result<DecodeGate::Slot> DecodeGate::Acquire(const Context& ctx) {
  // The callback holds its own reference to the state, so it does not depend on the gate still
  // being there.
  auto st = st_;
  // Wakes the waiters when the context ends.
  auto reg = ctx.OnCancel([st](const daze::Error&) {
    // With the mutex held, the notification cannot fall between a waiter's look at ctx.Err() and
    // its wait, where it would be lost.
    std::lock_guard<std::mutex> lock(st->mu);
    st->cv.notify_all();
  });
  // Taken only after the callback is registered: a callback run on the spot would otherwise lock
  // the same mutex twice on one thread.
  std::unique_lock<std::mutex> lock(st->mu);
  for (;;) {
    // Tested before the count, so an ended context gets its error even when a slot is free. The
    // loop repeats both tests after every wake-up, spurious ones included.
    if (daze::Error err = ctx.Err()) return err;
    if (st->free > 0) break;
    st->cv.wait(lock);
  }
  --st->free;
  return Slot(this);
}

void DecodeGate::Release() {
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    ++st_->free;
  }
  // Notified outside the lock, so the woken thread does not run straight into a mutex that is
  // still held.
  st_->cv.notify_one();
}

DecodeGate& Decodes() {
  static DecodeGate* gate = new DecodeGate(2);  // lives for the process
  return *gate;
}

daze::Error Reject(Reason reason, std::string detail) {
  // The text is formatted first because the next line moves detail away. Reject(Reason::Empty, "no
  // image data") reads "imageintake: empty: no image data".
  std::string text = fmt::format("imageintake: {}: {}", ReasonText(reason), detail);
  return daze::Error::WithPayload(std::move(text), Error{reason, std::move(detail)});
}

daze::Error Fail(Reason reason, std::string detail, const daze::Error& cause) {
  std::string text = fmt::format("imageintake: {}: {}: {}", ReasonText(reason), detail, cause.message());
  return daze::Error::WithPayload(std::move(text), Error{reason, std::move(detail)}, {cause});
}

daze::Error CheckProfile(const Profile& p) {
  // WebP can be an input but not an output: Encode has no case for it.
  if (p.MaxSide < 1 || (p.Format != Format::PNG && p.Format != Format::JPEG)) {
    return Reject(Reason::EncodeFailed, "no image profile was named");
  }
  return {};
}

namespace {

// Averages premultiplied values, so a transparent pixel adds no colour: opaque red beside fully
// transparent green gives half-transparent red, with no green in it. The output has 8 bits a
// channel whatever Depth is.
template <int Depth>
Image ResampleDepth(const OffsetImage& s, int width, int height) {
  using Sample = std::conditional_t<Depth == 16, uint16_t, uint8_t>;
  auto row = [&](int y) {
    // The cast comes before the offset, so dx counts pixels of four samples at either depth.
    return reinterpret_cast<const Sample*>(s.src->Row8(y + s.dy)) + 4 * static_cast<size_t>(s.dx);
  };
  auto premultiplied = [](const Sample* p) {
    if constexpr (Depth == 16) {
      return Premultiply16(p);
    } else {
      return Premultiply8(p);
    }
  };
  Image out = Image::New(width, height, 8);
  if (out.empty()) return out;

  // Equal sizes need no sums, but each pixel still passes through the conversion, which brings
  // 16-bit sources down to 8 bits.
  if (s.w == width && s.h == height) {
    for (int y = 0; y < height; y++) {
      const Sample* in = row(y);
      uint8_t* o = out.Row8(y);
      for (int x = 0; x < width; x++) {
        const RGBA64 c = premultiplied(in + 4 * static_cast<size_t>(x));
        SetNRGBA(o + 4 * static_cast<size_t>(x), c.r, c.g, c.b, c.a);
      }
    }
    return out;
  }

  // Box bounds of every target column, computed once.
  std::vector<int> x0(width), x1(width);
  for (int tx = 0; tx < width; tx++) {
    // Neighbouring boxes share a bound, so scaling down skips no source column and counts none
    // twice: 5 columns into 2 give 0 to 2 and 2 to 5, the end excluded.
    x0[tx] = static_cast<int>(int64_t{tx} * s.w / width);
    x1[tx] = static_cast<int>(int64_t{tx + 1} * s.w / width);
    // When enlarging, a box can come out empty: 2 columns into 4 give 0 to 0 for the first.
    // Widening it to one column keeps the divisor below from being zero.
    if (x1[tx] <= x0[tx]) x1[tx] = x0[tx] + 1;
  }
  // One target row of four sums per column, reused for every row. Sums of 16-bit values can
  // outgrow 32 bits once a box holds more than 65537 pixels.
  std::vector<uint64_t> sums(static_cast<size_t>(width) * 4);
  for (int ty = 0; ty < height; ty++) {
    const int y0 = static_cast<int>(int64_t{ty} * s.h / height);
    int y1 = static_cast<int>(int64_t{ty + 1} * s.h / height);
    if (y1 <= y0) y1 = y0 + 1;
    std::fill(sums.begin(), sums.end(), 0);
    // Source rows in order; each row is walked left to right once.
    for (int y = y0; y < y1; y++) {
      const Sample* in = row(y);
      uint64_t* acc = sums.data();
      for (int tx = 0; tx < width; tx++, acc += 4) {
        for (int x = x0[tx]; x < x1[tx]; x++) {
          const RGBA64 c = premultiplied(in + 4 * static_cast<size_t>(x));
          acc[0] += c.r;
          acc[1] += c.g;
          acc[2] += c.b;
          acc[3] += c.a;
        }
      }
    }
    uint8_t* o = out.Row8(ty);
    const uint64_t* acc = sums.data();
    for (int tx = 0; tx < width; tx++, acc += 4) {
      // The box's area in source pixels, at least 1 because both spans are.
      const uint64_t n = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1[tx] - x0[tx]);
      SetNRGBA(o + 4 * static_cast<size_t>(tx), static_cast<uint32_t>(acc[0] / n), static_cast<uint32_t>(acc[1] / n),
               static_cast<uint32_t>(acc[2] / n), static_cast<uint32_t>(acc[3] / n));
    }
  }
  return out;
}

}  // namespace

// The window must lie inside the picture and the target sides must be positive; neither is checked
// here. An unusable source gives an empty picture, which Encode reports as a failure.
Image Resample(const OffsetImage& src, int width, int height) {
  if (src.src == nullptr || src.src->empty() || src.w < 1 || src.h < 1) return Image();
  return src.src->depth() == 16 ? ResampleDepth<16>(src, width, height) : ResampleDepth<8>(src, width, height);
}

Result<Encoded> Encode(const Profile& p, const Image& img, int width, int height) {
  auto out_of_memory = [] { return daze::Error::New("out of memory"); };
  switch (p.Format) {
    case Format::PNG: {
      // An empty picture is how a failed allocation in Resample arrives here, hence the cause
      // given.
      if (img.empty()) return Fail(Reason::EncodeFailed, "image could not be re-encoded as PNG", out_of_memory());
      auto bytes = EncodePNG(img);
      if (!bytes) return Fail(Reason::EncodeFailed, "image could not be re-encoded as PNG", bytes.error());
      return Encoded{std::move(*bytes), "image/png", width, height};
    }
    case Format::JPEG: {
      const char* failed = "image could not be re-encoded as JPEG";
      if (img.empty()) return Fail(Reason::EncodeFailed, failed, out_of_memory());
      Result<std::string> bytes = std::string();
      if (img.Opaque()) {
        // Source-over onto opaque white leaves an opaque picture as it is.
        bytes = EncodeJPEG(img, kJPEGQuality);
      } else {
        Image canvas = Image::New(img.width(), img.height(), 8);
        if (canvas.empty()) return Fail(Reason::EncodeFailed, failed, out_of_memory());
        // JPEG has no alpha channel, so see-through parts must be blended onto something; the
        // white has to be in place before the picture goes over it.
        Fill(canvas, 255, 255, 255, 255);
        CompositeOver(canvas, img);
        bytes = EncodeJPEG(canvas, kJPEGQuality);
      }
      if (!bytes) return Fail(Reason::EncodeFailed, failed, bytes.error());
      return Encoded{std::move(*bytes), "image/jpeg", width, height};
    }
    default:
      return Reject(Reason::EncodeFailed, "no image profile was named");
  }
}

}  // namespace internal

namespace {

struct Size {
  int w, h;
};

// Fits width × height into maxWidth × maxHeight keeping the aspect; never
// enlarges.
Size FitWithin(int width, int height, int max_width, int max_height) {
  if (width <= max_width && height <= max_height) return {width, height};
  // The tighter side decides: 4000 × 3000 into 1024 × 1024 takes 0.256 rather than 0.341 and gives
  // 1024 × 768.
  const double scale = std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
  int w = static_cast<int>(width * scale + 0.5);
  int h = static_cast<int>(height * scale + 0.5);
  // Very long pictures would round to nothing: 6000 × 1 into 128 × 128 gives a height of 0, raised
  // to 1 here.
  return {std::clamp(w, 1, max_width), std::clamp(h, 1, max_height)};
}

}  // namespace

// The cheap tests run first, so a refused upload neither waits for a decode slot nor allocates
// pixels.
Result<Encoded> Normalize(const Context& ctx, const Profile& profile, std::string_view data) {
  using internal::Fail;
  using internal::Reject;
  DAZE_RETURN_IF_ERROR(internal::CheckProfile(profile));
  if (data.empty()) return Reject(Reason::Empty, "no image data");
  if (static_cast<int64_t>(data.size()) > kMaxUploadBytes) {
    return Reject(Reason::TooLarge, fmt::format("image is {} bytes, limit is {}", data.size(), kMaxUploadBytes));
  }
  const Format format = Sniff(data);
  // WebP is recognised in either case but passes only where the profile allows it, as kScreenshot
  // does and kAvatar does not.
  if (format == Format::Unknown || (format == Format::WebP && !profile.AcceptWebP)) {
    return Reject(Reason::UnsupportedFormat, profile.AcceptWebP ? "only PNG, JPEG, and WebP images are accepted"
                                                                : "only PNG and JPEG images are accepted");
  }
  auto header = ReadHeader(format, data);
  if (!header) return Fail(Reason::Corrupt, "image header could not be read", header.error());
  if (header->width < 1 || header->height < 1) return Reject(Reason::Corrupt, "image reports a zero dimension");
  if (header->width > kMaxSide || header->height > kMaxSide) {
    return Reject(Reason::DimensionsTooLarge, fmt::format("image is {}x{} px, limit is {} px per side", header->width,
                                                          header->height, kMaxSide));
  }

  // The slot is held until the decoded picture is gone.
  DAZE_ASSIGN_OR_RETURN(internal::DecodeGate::Slot slot, internal::Decodes().Acquire(ctx));
  auto decoded = Decode(format, data);
  if (!decoded) return Fail(Reason::Corrupt, "image could not be decoded", decoded.error());
  Image img = std::move(*decoded);
  const Size fit = FitWithin(img.width(), img.height(), profile.MaxSide, profile.MaxSide);
  Image scaled = internal::Resample({&img, 0, 0, img.width(), img.height()}, fit.w, fit.h);
  // The scaled picture has its own pixels, so the full-size one is dropped before encoding and the
  // encoder's memory does not come on top of it.
  img = Image();
  return internal::Encode(profile, scaled, fit.w, fit.h);
}

}  // namespace daze::imageintake
