#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>

// What the scale's last weight frame said, and the zero offset (tare) subtracted from every
// reading. Weights are in kilograms.
//
// Frame: byte 0 bit 7 stable ("weighing finished"), bit 6 zero indication, bit 5 weight
// indication; byte 1 discreteness code; bytes 2..4 a 23-bit little-endian magnitude in scale steps
// with the sign in bit 7 of byte 4.
//
// Not synchronised: the weighing worker owns one and hands out copies.
// Frozen: the record's documented name, misspelling included (also WeightningFinished).
class WeightningData {
 public:
  static constexpr int kFrameSize = 5;
  // Bits 0 to 4 of byte 0: the scale leaves them clear, so a frame with any of them set is noise.
  static constexpr unsigned char kUnusedBits = 0x1F;
  using Frame = std::array<unsigned char, kFrameSize>;

  WeightningData() = default;
  WeightningData(const WeightningData&) = default;
  WeightningData& operator=(const WeightningData&) = default;

  // Takes one frame of kFrameSize bytes.
  void parse(const unsigned char* received);
  // The last stable weight minus the zero offset; 0 while the scale is not stable. Prints
  // "Scales real weight: W with calibration: C" when stable.
  // Frozen: the documented name, and the line that log readers look for.
  float getRealWeight() const;
  float getRealWeight(std::ostream& out) const;
  // Makes the current stable weight the zero offset and prints "Calibrating scales with new
  // coeff: C on weight W"; false (nothing changes) while the scale is not stable.
  // Frozen: the line; operators and the station's tests look for it after a CALIBRATE.
  bool setZero();
  bool setZero(std::ostream& out);

  // Read-only views of the decoded frame, for diagnostics and tests.
  int discreteness() const { return WeightsDiscreteness; }
  bool negative() const { return WeightNegative; }
  int sourceWeight() const { return SourceWeight; }
  bool zeroIndication() const { return IsZeroIndication; }
  bool weightIndication() const { return IsWeightIndication; }
  float calibrationDifference() const { return CalibrationDifference; }
  // The last stable weight without the zero offset (0 while the scale is not stable).
  float grossWeight() const { return countRealWeight(); }

  bool WeightningFinished = false;

  // Kept by the weighing worker beside the frame, so that one copy tells how fresh it is: when the
  // last frame was taken (none yet: empty), how many answers were dropped for being short, how
  // many because more bytes followed the fifth at once (two answers run together), and how many
  // whole frames because bits that the scale leaves clear were set (noise on the line).
  std::optional<std::chrono::steady_clock::time_point> LastFrameTime;
  uint64_t GoodFrames = 0;  // whole frames taken
  uint64_t ShortFrames = 0;
  uint64_t RunTogetherFrames = 0;
  uint64_t InvalidFrames = 0;
  // The last answer when it was a whole, clean frame: a frame is taken only when the next answer
  // agrees with it, so that one frame of noise never becomes the weight.
  std::optional<Frame> PendingFrame;

 private:
  float countRealWeight() const;

  float CalibrationDifference = 0;
  int WeightsDiscreteness = 0;
  bool WeightNegative = false;
  int SourceWeight = 0;
  bool IsZeroIndication = false;
  bool IsWeightIndication = false;
};

// Scale steps per kilogram for a discreteness code, or 0 when the code has no divisor (the
// magnitude is then the weight as it stands).
int DiscretenessDivisor(int code);
