#include "web/PageServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "web/Documents.h"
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

}  // namespace

class PageServer::Impl {
 public:
  Impl(Records records, Options options) : records_(records), options_(std::move(options)) {}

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
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

 private:
  void Configure() {
    const int threads = options_.threads;
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    const auto io = std::chrono::duration_cast<std::chrono::microseconds>(options_.ioTimeout);
    server_.set_read_timeout(io);
    server_.set_write_timeout(io);
    server_.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(io).count());
    server_.set_keep_alive_max_count(100);
    server_.set_payload_max_length(options_.maxBody);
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
      if (res.body.empty()) {
        const char* why = res.status == 400   ? "bad request"
                          : res.status == 404 ? "no such page"
                          : res.status == 413 ? "request too large"
                          : res.status == 414 ? "request line too long"
                                              : "refused";
        Refuse(res, res.status, why);
      }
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
    const std::string command = name == "measure" ? "MEASURE" : "CALIBRATE";
    const auto ticket = records_.control->Submit(command);
    if (!ticket) return Refuse(res, 503, "the station is busy with other requests");
    const std::optional<std::string> response = ticket->Wait(options_.controlTimeout);
    if (!response) return Refuse(res, 504, "no answer from the command server");
    res.set_content(*response + "\n", "application/json");
  }

  Records records_;
  Options options_;
  httplib::Server server_;
  std::thread thread_;
};

PageServer::PageServer(Records records, Options options)
    : impl_(std::make_unique<Impl>(records, std::move(options))) {}

PageServer::~PageServer() { Stop(); }

bool PageServer::Start(std::string* error) { return impl_->Start(&port_, error); }

void PageServer::Stop() { impl_->Stop(); }

}  // namespace web
