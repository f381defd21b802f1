#include "web/PageServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "web/Documents.h"
#include "web/GuardedServer.h"
#include "web/HostNames.h"
#include "web/PageAssets.h"

namespace web {
namespace {

std::string Dump(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void Json(httplib::Response& res, const nlohmann::json& doc, int status = 200) {
  res.status = status;
  res.set_content(Dump(doc), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
  Json(res, nlohmann::json{{"error", why}}, status);
}

GuardedServer::Limits LimitsOf(const PageServer::Options& options) {
  GuardedServer::Limits limits;
  limits.threads = options.threads;
  limits.waiting = options.waitingConnections;
  limits.maxHead = options.maxHead;
  // A chunked body brings its chunks' sizes too.
  limits.maxRequest = options.maxHead + options.maxBody + options.maxBody / 8 + 64;
  limits.requestTimeout = options.requestTimeout;
  limits.ioTimeout = options.ioTimeout;
  limits.keepAliveMax = 100;
  return limits;
}

// How often a control request looks whether its client is still there.
constexpr std::chrono::milliseconds kClientCheck{200};

}  // namespace

class PageServer::Impl {
 public:
  Impl(Records records, Options options)
      : records_(records),
        options_(std::move(options)),
        names_{options_.host, options_.hosts},
        server_(LimitsOf(options_)) {}

  bool Start(int* port, std::string* error) {
    Configure();
    // Bound here, on the caller's thread: a port in use is known before the station starts.
    errno = 0;
    int bound = options_.port;
    if (options_.port == 0) {
      bound = server_.bind_to_any_port(options_.host);
    } else if (!server_.bind_to_port(options_.host, options_.port)) {
      bound = -1;
    }
    if (bound <= 0) {
      *error = errno != 0 ? std::strerror(errno) : "cannot bind";
      return false;
    }
    *port = bound;
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      listened_ = true;
    });
    // A stop before the library marks itself running would not reach it.
    while (!server_.is_running() && !listened_) std::this_thread::yield();
    return true;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    server_.Shutdown();
    thread_.join();
  }

 private:
  void Configure() {
    server_.set_payload_max_length(options_.maxBody);
    // What the answers' Keep-Alive header says; GuardedServer keeps to it.
    server_.set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(options_.ioTimeout).count());
    server_.set_keep_alive_max_count(100);
    // The library's default also sets SO_REUSEPORT, with which a second station on the same port
    // would share it silently instead of failing to start.
    server_.set_socket_options([](int sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Nothing from the station may be framed by another site, sniffed into another type, or kept
    // by a cache: every answer is the station's state now.
    server_.set_default_headers({{"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Referrer-Policy", "no-referrer"}});
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      switch (GuardedServer::RequestFailure()) {
        case GuardedServer::Failure::HeadTooLarge:
          res.status = 431;
          break;
        case GuardedServer::Failure::RequestTooLarge:
          res.status = 413;
          break;
        case GuardedServer::Failure::TooSlow:
          res.status = 408;
          break;
        case GuardedServer::Failure::None:
          break;
      }
      // The rest of a request the library did not read whole would be taken for the next one.
      if (res.status == 400 || res.status == 408 || res.status == 413 || res.status == 414 ||
          res.status == 431) {
        GuardedServer::CloseAfterAnswer();
      }
      if (res.body.empty()) {
        const char* why = res.status == 400   ? "bad request"
                          : res.status == 404 ? "no such page"
                          : res.status == 408 ? "request too slow"
                          : res.status == 413 ? "request too large"
                          : res.status == 414 ? "request line too long"
                          : res.status == 431 ? "request headers too large"
                                              : "refused";
        Refuse(res, res.status, why);
      }
    });
    // Before anything else: a request that names another site is that site's, even when its name
    // leads here.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!req.has_header("Host")) {
        Refuse(res, 400, "the request names no host");
        GuardedServer::CloseAfterAnswer();
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string host = req.get_header_value("Host");
      if (!HostAllowed(host, names_)) {
        Refuse(res, 421,
               "this station does not answer to the name " + host +
                   " ([http] hosts lists the names it answers to)");
        GuardedServer::CloseAfterAnswer();
        return httplib::Server::HandlerResponse::Handled;
      }
      // The library reads no body of the other methods, and it would be taken for the next request.
      const std::string length = req.get_header_value("Content-Length");
      const bool body =
          req.has_header("Transfer-Encoding") || length.find_first_not_of('0') != std::string::npos;
      if (body && req.method != "POST" && req.method != "PUT" && req.method != "PATCH") {
        Refuse(res, 400, "a " + req.method + " request carries no body");
        GuardedServer::CloseAfterAnswer();
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                     std::exception_ptr) { Refuse(res, 500, "internal error"); });

    for (const Asset& asset : PageAssets()) {
      const std::string path = asset.path;
      server_.Get(path == "/index.html" ? "/" : path,
                  [asset](const httplib::Request&, httplib::Response& res) {
                    res.set_content(std::string(asset.data, asset.size), asset.type);
                    res.set_header("Content-Security-Policy",
                                   "default-src 'self'; img-src 'self' blob:; "
                                   "frame-ancestors 'none'");
                  });
    }
    server_.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
      if (records_.pictures != nullptr) records_.pictures->Look();
      Json(res, StatusDocument(records_, records_.control != nullptr));
    });
    server_.Get("/api/last", [this](const httplib::Request&, httplib::Response& res) {
      std::optional<core::PublishedResult> last;
      if (records_.results != nullptr) last = records_.results->Last();
      if (!last) return Refuse(res, 404, "no result yet");
      Json(res, LastDocument(*last));
    });
    server_.Get("/api/parameters", [this](const httplib::Request&, httplib::Response& res) {
      Json(res, ParametersDocument(records_.configuration->GetAll()));
    });
    server_.Get("/api/console", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json lines = nlohmann::json::array();
      if (records_.console != nullptr) {
        for (const std::string& line : records_.console->Lines()) lines.push_back(line);
      }
      Json(res, nlohmann::json{{"lines", lines}});
    });
    server_.Get(R"(/api/pictures/(color|depth|result)\.jpg)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  ServePicture(req.matches[1], res);
                });
    server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(MetricsText(records_), "text/plain; version=0.0.4; charset=utf-8");
    });
    for (const char* command : {"measure", "calibrate"}) {
      const std::string name = command;
      server_.Post("/api/" + name,
                   [this, name](const httplib::Request& req, httplib::Response& res) {
                     Control(name, req, res);
                   });
    }
  }

  void ServePicture(const std::string& which, httplib::Response& res) {
    if (records_.pictures == nullptr) return Refuse(res, 404, "no pictures");
    records_.pictures->Look();
    // One shared copy, taken under the record's lock and sent without it.
    std::string jpeg;
    if (which == "result") {
      const auto result = records_.pictures->LatestResult();
      if (result) jpeg = result->jpeg;
    } else {
      const auto set = records_.pictures->Latest();
      if (set) jpeg = which == "color" ? set->colorJpeg : set->depthJpeg;
    }
    if (jpeg.empty()) return Refuse(res, 503, "no picture yet");
    res.set_content(std::move(jpeg), "image/jpeg");
  }

  void Control(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    if (records_.control == nullptr) {
      return Refuse(res, 403, "control is off ([http] control = true turns it on)");
    }
    // A page of another site cannot add this header without the station's consent (which it
    // never gives), so a browser on the station's network cannot be made to measure.
    if (req.get_header_value("X-Dimcore-Control") != "1") {
      return Refuse(res, 403, "the header X-Dimcore-Control: 1 is missing");
    }
    // A page of another site that was allowed to add the header (it never is) is still refused.
    if (req.has_header("Origin") && !OriginAllowed(req.get_header_value("Origin"), names_)) {
      return Refuse(res, 403,
                    "requests from the page " + req.get_header_value("Origin") + " are refused");
    }
    const std::string command = name == "measure" ? "MEASURE" : "CALIBRATE";
    const auto ticket = records_.control->Submit(command);
    if (!ticket) {
      if (records_.control->Closed()) {
        return Refuse(res, 503, "the command server has ended; the station takes no more requests");
      }
      return Refuse(res, 503, "the station is busy with other requests");
    }
    // Waits in steps, so that a request whose client has gone is taken back before the server
    // carries it out for nobody.
    const auto deadline = std::chrono::steady_clock::now() + options_.controlTimeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const std::optional<std::string> response =
          ticket->Wait(std::max(std::chrono::milliseconds(0), std::min(left, kClientCheck)));
      if (response) {
        res.set_content(*response + "\n", "application/json");
        return;
      }
      if (ticket->Finished()) return Refuse(res, 504, "no answer from the command server");
      if (GuardedServer::ClientGone()) {
        records_.control->Withdraw(ticket);
        GuardedServer::CloseAfterAnswer();
        return Refuse(res, 499, "the client has gone");
      }
      if (left.count() <= 0) break;
    }
    const std::string waited = std::to_string(options_.controlTimeout.count() / 1000) + " s";
    if (records_.control->Withdraw(ticket)) {
      return Refuse(res, 504,
                    "no answer from the command server within " + waited +
                        "; the request was withdrawn and will not be carried out");
    }
    Refuse(res, 504,
           "no answer from the command server within " + waited +
               "; the request was already under way and may still be carried out");
  }

  Records records_;
  Options options_;
  HostNames names_;
  GuardedServer server_;
  std::thread thread_;
  std::atomic<bool> listened_{false};
};

PageServer::PageServer(Records records, Options options)
    : impl_(std::make_unique<Impl>(records, std::move(options))) {}

PageServer::~PageServer() { Stop(); }

bool PageServer::Start(std::string* error) { return impl_->Start(&port_, error); }

void PageServer::Stop() { impl_->Stop(); }

}  // namespace web
