#pragma once

// The simulated camera's randomness: every draw follows from the scene's seed, the frame number and
// the pixel only, so a scene renders the same on every run and every machine.

#include <cstddef>
#include <cstdint>

namespace dimcam {

// A well-mixed 64-bit number from any input (SplitMix64's finaliser).
inline std::uint64_t MixBits(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The key of the draws made afresh for every frame.
inline std::uint64_t FrameDrawKey(std::uint64_t seed, unsigned long long frameNumber) {
  return MixBits(MixBits(seed ^ 0x5ca1ab1e0ddba11ULL) ^ (frameNumber * 0x2545f4914f6cdd1dULL));
}

// The key of the draws fixed per pixel and seed (the projector's pattern).
inline std::uint64_t PatternDrawKey(std::uint64_t seed) {
  return MixBits(seed ^ 0x7e57ab1edeadbeefULL);
}

// Draw `salt` of pixel i under a key; different salts give independent draws.
inline std::uint64_t PixelDraw(std::uint64_t key, std::size_t i, std::uint64_t salt) {
  return MixBits(key + i * 0x9e3779b97f4a7c15ULL + salt);
}

// A Gaussian sample from the top kGaussBits bits of a draw, through a table of standard normal
// quantiles at (i + 0.5) / 2^kGaussBits.
constexpr int kGaussBits = 12;
const float* GaussTable();
inline float GaussOf(const float* table, std::uint64_t r) { return table[r >> (64 - kGaussBits)]; }

// A uniform number in [0, 1) from the top 53 bits of a draw.
inline double UniformOf(std::uint64_t r) {
  return static_cast<double>(r >> 11) / 9007199254740992.0;
}

}  // namespace dimcam
