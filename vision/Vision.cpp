#include "vision/Vision.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "core/Handshake.h"
#include "vision/CameraSetup.h"
#include "vision/Console.h"
#include "vision/Snapshots.h"

namespace visionmod {
namespace {

// The dimensions every measurement answers without a camera.
constexpr float kMockX = 123000;
constexpr float kMockY = 456000;
constexpr float kMockZ = 789000;

void ReadOneLineOfStandardInput() {
  if (std::scanf("a") < 0) {
    // End of input: nobody at the console to confirm.
  }
}

}  // namespace

Vision::Vision(CoreParams& params, Measurement& measurement, Configuration& configuration,
               Options options)
    : params_(params),
      measurement_(measurement),
      configuration_(configuration),
      snapshotDir_(SnapshotDir(options.snapshotDir)),
      camera_(std::move(options.camera)),
      cameraSettings_(options.cameraSettings),
      timings_(options.timings),
      waitForOperator_(options.waitForOperator ? std::move(options.waitForOperator)
                                               : ReadOneLineOfStandardInput),
      pictures_(options.pictures),
      metrics_(options.metrics),
      audit_(options.audit),
      trade_(options.trade),
      pipe_(dimcam::Context(CameraBackend(camera_))) {}

// Members go in reverse order of declaration; releasing the pipeline ends the streaming.
Vision::~Vision() = default;

void Vision::Run(bool disable_lidar) {
  try {
    if (disable_lidar) {
      RunMock();
    } else {
      RunCamera();
    }
    return;
  } catch (const dimcam::Error& e) {
    // Frozen: "RealSense" whichever camera backend failed; operators' log filters look for it.
    std::cerr << "RealSense error calling " + e.get_failed_function() + "(" + e.get_failed_args() +
                     "):\n    " + e.what() + "\n";
  } catch (const std::exception& e) {
    std::cerr << std::string(e.what()) + "\n";
  }
  // The request being served stays unanswered; the station stops once the operator confirmed.
  waitForOperator_();
}

void Vision::StoreResult(const MeasureResult& result) {
  measurement_.x = result.x;
  measurement_.y = result.y;
  measurement_.z = result.z;
  measurement_.MEASURE_ERROR_HANDS_DETECTED = result.handsDetected;
  measurement_.MEASURE_ERROR_EMPTY_X = result.x == 0;
  measurement_.MEASURE_ERROR_EMPTY_Y = result.y == 0;
  measurement_.MEASURE_ERROR_EMPTY_Z = result.z == 0;
}

bool Vision::CopyMockPicture() {
  {
    // Line by line, as it always was: a picture whose last byte is not a line end gains one.
    std::ifstream in_file(params_.MockPngFile, std::ios::binary);
    std::ofstream out_file(params_.MockPngFile2, std::ios::binary | std::ios::trunc);
    if (in_file.is_open() && out_file.is_open()) {
      std::string line;
      while (std::getline(in_file, line)) out_file << line << "\n";
      // Frozen: with its space before the line end, as operators' log filters match it.
      std::cout << kVision + "Copy Finished \n";
    } else {
      std::cout << kVision + "Cannot read mock file\n";
    }
  }
  if (std::rename(params_.MockPngFile2.c_str(), params_.PhotoPath.c_str()) != 0) {
    // Stops the station: without its picture no measurement can be answered.
    std::cout << kVision + "Error in renaming\n";
    return false;
  }
  return true;
}

void Vision::RunMock() {
  std::cout << kVision + "Start Mock Lidar\n";
  core::Handshake calibrated(measurement_.is_calibrated);
  core::Handshake measured(measurement_.is_measured);
  while (!params_.APPLICATION_STOP_REQUEST) {
    if (calibrated.Asked()) calibrated.Answer();
    if (measured.Asked()) {
      if (!CopyMockPicture()) return;
      MeasureResult fixed;
      fixed.x = kMockX;
      fixed.y = kMockY;
      fixed.z = kMockZ;
      StoreResult(fixed);
      measured.Answer();
    }
    core::PauseCycle(params_.APPLICATION_STOP_REQUEST);
  }
}

}  // namespace visionmod
