#pragma once

// The camera layer in one include.
#include "camera/Backend.h"
#include "camera/BackendChoice.h"
#include "camera/DescribedBackend.h"
#include "camera/Device.h"
#include "camera/DeviceHandler.h"
#include "camera/Frame.h"
#include "camera/Pipeline.h"
#include "camera/Processing.h"
#include "camera/RealSense.h"
#include "camera/SensorHandler.h"
#include "camera/StreamHandler.h"
#include "camera/Types.h"
#include "camera/sim/FrameGenerator.h"
#include "camera/sim/Scene.h"
#include "camera/sim/SceneFile.h"
#include "camera/sim/SimulatedBackend.h"
