// The station's entry point: builds the one settings record from the environment, the
// configuration file and the command line, and hands it with the shared records to the station.
#include <cstdio>
#include <iostream>

#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/HttpSettings.h"
#include "core/Measurement.h"
#include "core/Startup.h"
#include "station/Environment.h"
#include "station/PowerOff.h"
#include "station/Station.h"
#include "station/StopSignals.h"

int main(int argc, char** argv) {
  // Whole lines reach a pipe or the journal as they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  station::Settings settings;
  settings.environment = station::ReadEnvironment();
  if (!station::PowerOffCommandUsable(settings.environment.powerOffCommand, std::cerr)) return 1;

  // The only place the process-wide records are fetched; everything below is handed them.
  CoreParams& params = *CoreParams::getInstance();
  Measurement& measurement = *Measurement::getInstance();
  Configuration& configuration = *Configuration::getInstance();
  if (!core::ReadConfiguration(core::kConfigFilePath, &params, &configuration, std::cout)) {
    return 0;  // an unusable configuration file ends the station with status 0, nothing started
  }
  // The page is asked for in the file: a table it cannot use is an error, not a station without it.
  if (!core::ReadHttpSettings(core::kConfigFilePath, &settings.http, std::cout)) return 1;
  settings.words = core::ParseCommandLine(argc, argv, &params, std::cout);
  station::InstallStopSignalHandlers(params);

  return station::Station(settings, params, measurement, configuration).Run();
}
