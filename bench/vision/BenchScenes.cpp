/*
 * Builds the rendered frames and the throwaway station that the vision benchmarks measure with.
 * Render filters the raw depth frame, while RenderCalibrated applies a caller's filter to a set
 * first aligned to the depth stream. BenchStation owns a fresh temporary folder, gives the vision
 * module an empty camera backend and removes the folder when destroyed.
 */
#include "bench/vision/BenchScenes.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace visionbench {

FramePair Render(const dimcam::Scene& scene, int width, int height,
                 unsigned long long frameNumber) {
  const dimcam::FrameSet frames = dimcam::RenderFrameSet(scene, width, height, frameNumber);
  // Keeps depths from 0.29 m up to 30 mm short of the platform, in metres: with the platform at
  // 1000 mm the far limit is 0.97 m.
  const dimcam::ThresholdFilter filter(0.29f, (scene.platform_distance_mm - 30) / 1000);
  FramePair pair;
  pair.depth = dimcam::DepthFrame(filter.process(frames.get_depth_frame()));
  pair.color = frames.get_color_frame();
  return pair;
}

dimcam::FrameSet RenderRaw(const dimcam::Scene& scene, int width, int height,
                           unsigned long long frameNumber) {
  return dimcam::Align(dimcam::StreamType::Depth)
      .process(dimcam::RenderFrameSet(scene, width, height, frameNumber));
}

FramePair RenderCalibrated(const dimcam::Scene& scene, int width, int height,
                           const dimcam::ThresholdFilter& filter, unsigned long long frameNumber) {
  const dimcam::FrameSet frames = RenderRaw(scene, width, height, frameNumber);
  FramePair pair;
  pair.depth = dimcam::DepthFrame(filter.process(frames.get_depth_frame()));
  pair.color = frames.get_color_frame();
  return pair;
}

namespace {

std::string FreshFolder() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR counts only when set and non-empty; mkdtemp rewrites the XXXXXX in place.
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/dimcore-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

visionmod::Options BenchOptions(const std::string& dir, visionmod::MeasureTimings* timings) {
  visionmod::Options options;
  options.snapshotDir = dir;
  options.camera = [] { return dimcam::MakeEmptyBackend(); };
  options.timings = timings;
  return options;
}

}  // namespace

BenchStation::BenchStation(float platformMm, visionmod::MeasureTimings* timings)
    : dir(FreshFolder()), vision(params, measurement, configuration, BenchOptions(dir, timings)) {
  params.PhotoPath = dir + "/photo.png";
  // Keeps the first depth value and replaces the second with the platform distance.
  configuration.SetDepth({configuration.GetDepth().first, platformMm});
}

BenchStation::~BenchStation() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(dir, ignored);
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace visionbench
