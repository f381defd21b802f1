/*
 * Builds the page server over pointers to the page's own records and the caller's shared ones,
 * starts it listening, and only once it listens tees standard output and error into the console
 * tail; Stop undoes this in reverse order.
 */
#include "station/Page.h"

#include <iostream>
#include <string>

namespace station {
namespace {

web::PageServer::Options ServerOptions(const core::HttpSettings& settings) {
  web::PageServer::Options options;
  options.host = settings.host;
  options.port = settings.port;
  options.hosts = settings.hosts;
  return options;
}

std::string Address(const std::string& host, int port) {
  // A host containing a colon is taken as IPv6 and bracketed: "::1" with port 8080 gives
  // "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

Page::Page(const core::HttpSettings& settings, CoreParams& params, Configuration& configuration,
           core::ResultFeed& results, const trade::SoftwareIdentity& software,
           const core::AuditTrail* audit)
    : settings_(settings),
      server_(
          [&] {
            web::Records records;
            records.params = &params;
            records.configuration = &configuration;
            records.results = &results;
            records.pictures = &pictures;
            records.scale = &scale;
            records.metrics = &metrics;
            records.console = &console;
            // The server gets the control queue only when [http] control is on, the same rule
            // control() applies.
            records.control = settings.control ? &control_ : nullptr;
            records.softwareVersion = software.version;
            records.softwareSha256 = software.sha256;
            records.audit = audit;
            records.tradeLog = &tradeLog;
            return records;
          }(),
          ServerOptions(settings)) {}

Page::~Page() { Stop(); }

bool Page::Start(std::ostream& out) {
  std::string error;
  if (!server_.Start(&error)) {
    out << "WEB: Cannot listen on " + Address(settings_.host, settings_.port) + ": " + error +
               "; the station does not start\n";
    return false;
  }
  out << "WEB: The station's page is at http://" + Address(settings_.host, server_.port()) + "/\n";
  stdoutTee_ = std::make_unique<ConsoleTee>(std::cout, console);
  stderrTee_ = std::make_unique<ConsoleTee>(std::cerr, console);
  return true;
}

void Page::Stop() {
  // The queue is closed before the server stops so that no control request waits on it; the tees
  // go last, standard error before standard output.
  control_.Close();
  server_.Stop();
  stderrTee_.reset();
  stdoutTee_.reset();
}

}  // namespace station
