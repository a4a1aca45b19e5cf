// Tests of image intake under hostile input: every cut and flipped byte of the fixtures,
// at most two decodes at once, and Pillow reading what is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

#include "base/core/errors.h"
#include "services/imageintake/imageintake.h"
#include "services/imageintake/internal.h"
#include "support.h"

namespace daze::imageintake {
namespace {

using namespace testing;

const Context kRobustCtx = Context::Background();

// Every cut and every single flipped byte of every fixture ends in a result
// or an intake failure: never a crash, a hang or a failure of another kind.
TEST(Mutation, CutsAndFlippedBytesGiveAResultOrAnError) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::string original = Fixture(name);
    std::vector<std::string> variants;
    for (size_t n = 0; n < original.size(); n++) variants.push_back(original.substr(0, n));
    for (size_t i = 0; i < original.size(); i++) {
      for (unsigned char mask : {0x01, 0x80, 0xff}) {
        std::string v = original;
        v[i] = static_cast<char>(v[i] ^ mask);
        variants.push_back(std::move(v));
      }
    }
    int failures = 0;
    for (const std::string& v : variants) {
      auto normalized = Normalize(kRobustCtx, kScreenshot, v);
      if (normalized.ok()) {
        Redecode(*normalized);
      } else {
        ASSERT_NE(AsError(normalized.error()), nullptr) << normalized.error().message();
        failures++;
      }
      auto stored = DecodeStored(kRobustCtx, v);
      if (!stored.ok()) {
        ASSERT_NE(AsError(stored.error()), nullptr) << stored.error().message();
      }
    }
    // Every cut short of the whole file loses pixel data.
    EXPECT_GE(failures, static_cast<int>(original.size()) / 2);
  }
}

TEST(DecodeGate, AtMostTwoDecodesAtOnce) {
  const std::string png = SolidPNG(40, 30);
  auto& gate = internal::Decodes();
  auto first = gate.Acquire(kRobustCtx);
  auto second = gate.Acquire(kRobustCtx);
  ASSERT_TRUE(first.ok() && second.ok());

  // With both slots taken, a decode waits until its context ends...
  auto [ctx, cancel] = WithCancel(kRobustCtx);
  Result<Encoded> waited = daze::Error::New("not run");
  std::thread waiter([&, ctx = ctx] { waited = Normalize(ctx, kAvatarSource, png); });
  cancel();
  waiter.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(Is(waited.error(), ErrCanceled)) << waited.error().message();
  // Checks that need no pixels come before the wait.
  EXPECT_EQ(ReasonOf(DecodeStored(ctx, "")), "empty: no image data");

  // ...or until a slot is free again.
  Result<Image> decoded = daze::Error::New("not run");
  std::thread later([&] { decoded = DecodeStored(kRobustCtx, png); });
  *first = internal::DecodeGate::Slot();  // gives the slot back
  later.join();
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->width(), 40);
}

// Pillow (Debian's python3-pil), another decoder, reads what we write: both
// formats, with transparency in the PNG.
TEST(CrossCheck, PillowReadsOurOutput) {
  auto jpeg = Normalize(kRobustCtx, kAvatarSource, Fixture("orient6.jpg"));
  auto png = Normalize(kRobustCtx, kLogoSource, Fixture("rgba.png"));
  ASSERT_TRUE(jpeg.ok() && png.ok());
  // A directory of its own: parallel runs must not share the files.
  std::string dir = ::testing::TempDir() + "pillow-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::map<std::string, const Encoded*> outputs = {{"out.jpg", &*jpeg}, {"out.png", &*png}};
  for (const auto& [file, e] : outputs) std::ofstream(dir + "/" + file, std::ios::binary) << e->Bytes;
  const std::string script = dir + "/pillow_check.py";
  std::ofstream(script) << R"(
import sys
from PIL import Image
for name in sys.argv[2:]:
    im = Image.open(sys.argv[1] + "/" + name)
    im.load()
    rgba = im.convert("RGBA")
    w, h = im.size
    pts = [(2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3)]
    print(name, im.format, im.mode, w, h, " ".join("%d,%d,%d,%d" % rgba.getpixel(p) for p in pts))
)";
  FILE* p = popen(("/usr/bin/python3 " + script + " " + dir + " out.jpg out.png 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  for (const auto& [file, e] : outputs) std::remove((dir + "/" + file).c_str());
  std::remove(script.c_str());
  rmdir(dir.c_str());
  ASSERT_EQ(status, 0) << out;

  std::istringstream lines(out);
  for (const auto& [file, e] : outputs) {
    SCOPED_TRACE(file);
    std::string name, format, mode;
    int w = 0, h = 0;
    lines >> name >> format >> mode >> w >> h;
    EXPECT_EQ(name, file);
    EXPECT_EQ(format, file == "out.jpg" ? "JPEG" : "PNG");
    EXPECT_EQ(mode, file == "out.jpg" ? "RGB" : "RGBA");
    EXPECT_EQ(w, e->Width);
    EXPECT_EQ(h, e->Height);
    Image ours = Redecode(*e);
    ASSERT_FALSE(ours.empty());
    const std::pair<int, int> pts[] = {{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}};
    for (auto [x, y] : pts) {
      std::string px;
      lines >> px;
      Pixel theirs{};
      ASSERT_EQ(std::sscanf(px.c_str(), "%hhu,%hhu,%hhu,%hhu", &theirs[0], &theirs[1], &theirs[2], &theirs[3]), 4)
          << out;
      EXPECT_TRUE(Near(At(ours, x, y), theirs, 1)) << x << "," << y << " ours " << Show(At(ours, x, y)) << " theirs "
                                                   << Show(theirs);
    }
  }
}

}  // namespace
}  // namespace daze::imageintake
