// vyx-fake-server: runs the loopback fakes as a standalone process, for trying the tool by hand or
// from scripts. It prints one line "<name> <URL>" per fake on standard output, then serves until it
// receives SIGINT or SIGTERM.
//
//   vyx-fake-server [--answers FILE] [--log FILE]
//
// --answers FILE  canned control-plane answers, a JSON object of operation name to a list of
//                 answers, each {"status": 200, "delay_ms": 0} with either "body" (a text sent as
//                 is) or "data"/"errors" (sent as {"data": ..., "errors": ...}).
// --log FILE      at exit, writes every control-plane request to FILE, one JSON line each:
//                 {"operationName", "headers", "body"}.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fakes/control_plane.h"

namespace {

using nlohmann::json;

int Usage() {
  std::cerr << "usage: vyx-fake-server [--answers FILE] [--log FILE]\n";
  return 2;
}

bool LoadAnswers(const std::string& path, vyx::fakes::ControlPlane& cp) {
  std::ifstream in(path);
  json doc = json::parse(in, nullptr, false);
  if (!in || doc.is_discarded() || !doc.is_object()) {
    std::cerr << "vyx-fake-server: " << path << " is not a JSON object\n";
    return false;
  }
  for (const auto& [op, list] : doc.items()) {
    if (!list.is_array()) {
      std::cerr << "vyx-fake-server: answers of " << op << " are not a list\n";
      return false;
    }
    for (const json& a : list) {
      if (!a.is_object()) {
        std::cerr << "vyx-fake-server: an answer of " << op << " is not an object\n";
        return false;
      }
      vyx::fakes::Reply r;
      try {
        r.status = a.value("status", 200);
        r.delay = std::chrono::milliseconds(a.value("delay_ms", 0));
      } catch (const json::exception& e) {
        std::cerr << "vyx-fake-server: an answer of " << op << ": " << e.what() << "\n";
        return false;
      }
      if (auto b = a.find("body"); b != a.end() && b->is_string()) {
        r.body = b->get<std::string>();
      } else {
        json body = json::object();
        if (a.contains("data")) body["data"] = a["data"];
        if (a.contains("errors")) body["errors"] = a["errors"];
        r.body = body.dump();
      }
      cp.Enqueue(op, std::move(r));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string answers, log;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--answers" || a == "--log") && i + 1 < argc) {
      (a == "--answers" ? answers : log) = argv[++i];
    } else {
      return Usage();
    }
  }

  // Block the stop signals before any server thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vyx::fakes::ControlPlane cp;
  if (!answers.empty() && !LoadAnswers(answers, cp)) return 1;
  if (cp.Start() <= 0) return 1;
  std::cout << "control-plane " << cp.URL() << std::endl;

  int sig = 0;
  sigwait(&stop, &sig);
  cp.Stop();

  if (!log.empty()) {
    std::ofstream out(log, std::ios::trunc);
    for (const auto& c : cp.Calls()) {
      json headers = json::object();
      for (const auto& [k, v] : c.request.headers) headers[k] = v;
      out << json{{"operationName", c.operationName}, {"headers", headers}, {"body", c.request.body}}.dump() << "\n";
    }
    if (!out) {
      std::cerr << "vyx-fake-server: cannot write " << log << "\n";
      return 1;
    }
  }
  return 0;
}
