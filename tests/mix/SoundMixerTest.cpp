// The mix of two stamped sound streams on the recording's sample grid.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "capture/SoundMixer.h"

namespace {

// A mono 16-bit mixer whose output is collected per grid frame; a frame put
// out twice or out of order is a fault.
struct TMixRig {
  explicit TMixRig(int64_t lag, int channels = 1, int bits = 16)
      : Format{44100, channels, bits},
        Mixer(Format, 2, lag, [this](const uint8_t *d, size_t n, int64_t frame) { Take(d, n, frame); }) {}

  void Take(const uint8_t *d, size_t n, int64_t frame) {
    EXPECT_TRUE(Out.empty() || frame == NextOut) << "gap-free and in order: " << frame << " after " << NextOut;
    const size_t bytes = size_t(Format.BitsPerSample / 8), per = bytes * size_t(Format.Channels);
    for (size_t i = 0; i < n / per; ++i) {
      std::vector<int> &f = Out[frame + int64_t(i)];
      for (int c = 0; c < Format.Channels; ++c) {
        const uint8_t *p = d + i * per + size_t(c) * bytes;
        f.push_back(bytes == 2 ? int(int16_t(uint16_t(p[0] | p[1] << 8))) : int(p[0]));
      }
    }
    NextOut = frame + int64_t(n / per);
    ++Emits;
  }
  // `count` frames of a constant value (every channel) on a lane.
  void Add(int lane, int64_t frame, int count, int value) {
    std::vector<int16_t> s(size_t(count * Format.Channels), int16_t(value));
    std::vector<uint8_t> u(s.size(), uint8_t(value));
    if (Format.BitsPerSample == 16)
      Mixer.Add(lane, reinterpret_cast<const uint8_t *>(s.data()), s.size() * 2, frame);
    else
      Mixer.Add(lane, u.data(), u.size(), frame);
  }
  int At(int64_t frame, int channel = 0) const {
    auto it = Out.find(frame);
    return it == Out.end() ? -99999 : it->second[size_t(channel)];
  }

  TSoundMixer::TFormat Format;
  TSoundMixer Mixer;
  std::map<int64_t, std::vector<int>> Out;
  int64_t NextOut = 0;
  int Emits = 0;
};

TEST(SoundMixer, LanesAddOnTheSameGridFrameAndClip) {
  TMixRig rig(1000, 2);
  rig.Add(0, 100, 50, 1000);
  EXPECT_TRUE(rig.Out.empty()) << "waits for the other lane";
  rig.Add(1, 110, 50, 2000);  // began 10 frames later
  // Out: up to where both have delivered (frame 150).
  ASSERT_EQ(rig.Out.size(), 50u);
  EXPECT_EQ(rig.At(100), 1000);   // the first lane alone before the second began
  EXPECT_EQ(rig.At(109, 1), 1000);
  EXPECT_EQ(rig.At(110), 3000);
  EXPECT_EQ(rig.At(149, 1), 3000);
  rig.Add(0, 150, 10, 31000);  // with 2000: over the top
  EXPECT_EQ(rig.At(155), 32767) << "clipped, not wrapped";
  rig.Add(0, 170, 10, -30000);  // a stretch the stamper left as a gap in lane 0
  rig.Add(1, 160, 30, -30000);
  EXPECT_EQ(rig.At(165), -30000);
  EXPECT_EQ(rig.At(175), -32768);
  EXPECT_EQ(rig.NextOut, 180);
}

TEST(SoundMixer, AStalledLaneIsSilenceBeyondTheLagAndItsLateSoundIsDropped) {
  TMixRig rig(100);
  rig.Add(0, 0, 100, 10);
  rig.Add(1, 0, 100, 20);
  ASSERT_EQ(rig.NextOut, 100);
  // Lane 1 stalls: lane 0 goes on, held back by the lag only.
  rig.Add(0, 100, 150, 10);
  EXPECT_EQ(rig.NextOut, 150);
  rig.Add(0, 250, 50, 10);
  EXPECT_EQ(rig.NextOut, 200);
  EXPECT_EQ(rig.At(120), 10);
  // Lane 1 comes back with sound from frame 100 on: what went out stays,
  // the rest is mixed where it belongs.
  rig.Add(1, 100, 200, 20);
  EXPECT_EQ(rig.At(199), 10);
  EXPECT_EQ(rig.At(200), 30);
  EXPECT_EQ(rig.At(299), 30);
  EXPECT_EQ(rig.NextOut, 300);
}

TEST(SoundMixer, AnEndedLaneNoLongerHoldsTheMixBack) {
  TMixRig rig(10000);
  rig.Add(0, 0, 100, 5);
  rig.Add(1, 0, 60, 7);
  EXPECT_EQ(rig.NextOut, 60);
  EXPECT_TRUE(rig.Mixer.EndLane(1));
  EXPECT_EQ(rig.Mixer.LiveLanes(), 1);
  EXPECT_EQ(rig.NextOut, 100) << "at once, without waiting for the lag";
  rig.Add(1, 100, 50, 7);  // nothing more from an ended lane
  rig.Add(0, 100, 50, 5);
  EXPECT_EQ(rig.At(120), 5);
  EXPECT_FALSE(rig.Mixer.EndLane(0)) << "no lane left";
}

TEST(SoundMixer, BeforeAnythingWentOutAnEarlierLaneMovesTheStartBack) {
  TMixRig rig(1000);
  rig.Add(1, 500, 100, 3);
  rig.Add(0, 450, 150, 4);
  EXPECT_EQ(rig.Out.begin()->first, 450);
  EXPECT_EQ(rig.At(460), 4);
  EXPECT_EQ(rig.At(550), 7);
}

TEST(SoundMixer, UnsignedEightBitMixesAroundItsMiddle) {
  TMixRig rig(1000, 1, 8);
  rig.Add(0, 0, 10, 128 + 50);
  rig.Add(1, 0, 10, 128 + 100);
  EXPECT_EQ(rig.At(5), 255) << "clipped at the top";
  rig.Add(0, 10, 10, 128 - 20);
  rig.Add(1, 10, 10, 128);
  EXPECT_EQ(rig.At(15), 108);
}

TEST(SoundMixer, GridFrameOfAStampRoundTrips) {
  for (int rate : {8000, 22050, 44100, 48000})
    for (int64_t n : {int64_t(0), int64_t(1), int64_t(2), int64_t(44099), int64_t(1234567), int64_t(86400) * rate}) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(n));
      EXPECT_EQ(TSoundMixer::FrameOfStamp(TSoundMixer::StampOfFrame(n, rate), rate), n);
    }
}

}  // namespace
