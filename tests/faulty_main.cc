// torvex with injected faults, for the crash tests only. TORVEX_FAULT says
// what to do to the platform call counted `at` from the start of the run:
//   kill:N          end the process as SIGKILL would, before call N
//   err:NAME:N      fail call N with errno NAME (ENOSPC, EIO, EXDEV, EACCES)
//   count           fail nothing
//   nosync          fail nothing and skip every flush to disk
//   trace           fail nothing; follow the run with the model of what a
//                   machine stop keeps (tests/durable_model.h) of the store
//                   TORVEX_TRACE_STORE, writing to TORVEX_TRACE_DIR
// With TORVEX_FAULT_COUNT set to a path, the number of calls made is
// written there when the program ends by itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/platform/faults.h"
#include "support/platform/process.h"
#include "tests/durable_model.h"
#include "torvex/app/torvex.h"

namespace {

void WriteCount() {
  const char* path = std::getenv("TORVEX_FAULT_COUNT");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%llu\n", static_cast<unsigned long long>(sys::FaultCalls()));
    std::fclose(f);
  }
}

int ErrnoNamed(const std::string& name) {
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EIO") return EIO;
  if (name == "EXDEV") return EXDEV;
  if (name == "EACCES") return EACCES;
  std::fprintf(stderr, "torvex_faulty: unknown errno %s\n", name.c_str());
  std::exit(100);
}

}  // namespace

int main(int argc, char** argv) {
  sys::FaultPlan plan;
  std::string spec = std::getenv("TORVEX_FAULT") != nullptr ? std::getenv("TORVEX_FAULT") : "count";
  if (spec.rfind("kill:", 0) == 0) {
    plan.kill = true;
    plan.at = std::strtoull(spec.c_str() + 5, nullptr, 10);
  } else if (spec.rfind("err:", 0) == 0) {
    std::string rest = spec.substr(4);
    std::string::size_type colon = rest.find(':');
    plan.err = ErrnoNamed(rest.substr(0, colon));
    plan.at = std::strtoull(rest.c_str() + colon + 1, nullptr, 10);
  } else if (spec == "nosync") {
    plan.noSync = true;
  } else if (spec == "trace") {
    const char* store = std::getenv("TORVEX_TRACE_STORE");
    const char* out = std::getenv("TORVEX_TRACE_DIR");
    if (store == nullptr || out == nullptr) {
      std::fprintf(stderr, "torvex_faulty: trace needs TORVEX_TRACE_STORE and TORVEX_TRACE_DIR\n");
      return 100;
    }
    InstallDurableModel(store, out);
  } else if (spec != "count") {
    std::fprintf(stderr, "torvex_faulty: unknown TORVEX_FAULT %s\n", spec.c_str());
    return 100;
  }
  sys::SetFaultPlan(plan);
  sys::AddExitProc(WriteCount, 1000);
  TorvexMain(argc, argv);
}
