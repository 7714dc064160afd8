// Loading the client library: LoadClientLibrary against the same load and lookups written
// directly on the platform loader, both on the stand-in, which each iteration loads anew.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <array>
#include <string>

#include "bench/Comparison.h"
#include "ibprocs/ibprocs.h"

namespace bench {
namespace {

// Points "gds32.dll" at the stand-in and checks that a load and a release leave it unmapped, so
// that every iteration loads it from scratch. Returns false, with the benchmark skipped, when
// either fails.
bool PrepareFreshLoads(benchmark::State& state) {
  std::string error;
  if (!UseClientLibrary(STANDIN_LIBRARY, error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  const std::string path = ProgramDirectory() + "gds32.dll";
  if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    dlclose(module);
  }
  if (void* stillLoaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(stillLoaded);
    state.SkipWithError("the stand-in stays loaded after its release: loads would not be fresh");
    return false;
  }
  return true;
}

void ProgramLoad(benchmark::State& state) {
  if (!PrepareFreshLoads(state)) {
    return;
  }
  for (auto _ : state) {
    ibprocs::LoadClientLibrary();
    ibprocs::FreeClientLibrary();
  }
}

void DirectLoad(benchmark::State& state) {
  if (!PrepareFreshLoads(state)) {
    return;
  }
  const std::string path = ProgramDirectory() + "gds32.dll";
  std::array<void*, EntryPointCount> addresses{};
  for (auto _ : state) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      state.SkipWithError(dlerror());
      break;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      addresses[i] = dlsym(module, ibprocs::EntryPoints[i].Name);
    }
    benchmark::DoNotOptimize(addresses);
    dlclose(module);
  }
}

}  // namespace

void RegisterLoading() {
  AddRow({"Loading",
          "loading: LoadClientLibrary vs dlopen + " + std::to_string(EntryPointCount) +
              " dlsym (stand-in)",
          Measure::Time, 1.05});
  benchmark::RegisterBenchmark("Loading/program", ProgramLoad)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Loading/reference", DirectLoad)->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
