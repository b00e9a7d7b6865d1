#include "platform/pipewire/PipeWireLib.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/pipewire/PipeWireStream.h"

namespace pipewire {

namespace {
constexpr const char *LibraryName = "libpipewire-0.3.so.0";

// The library stays loaded for the life of the process (PipeWire's own
// threads may still run code of it while the process ends).
TPipeWireLib Load() {
  void *lib = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!lib)
    throw TPipeWireFailure(std::string("PipeWire is missing: its library ") + LibraryName + " cannot be loaded (" +
                           dlerror() + ")");
  TPipeWireLib l;
#define KESTROVA_PW_BIND(name)                                                                          \
  l.name = reinterpret_cast<decltype(l.name)>(dlsym(lib, #name));                                      \
  if (!l.name) throw TPipeWireFailure(std::string(LibraryName) + " has no function " #name);
  KESTROVA_PW_FUNCTIONS(KESTROVA_PW_BIND)
#undef KESTROVA_PW_BIND
  l.pw_init(nullptr, nullptr);
  return l;
}
}  // namespace

const TPipeWireLib &PipeWire() {
  static std::mutex lock;
  static std::unique_ptr<TPipeWireLib> lib;
  std::lock_guard<std::mutex> g(lock);
  if (!lib) lib = std::make_unique<TPipeWireLib>(Load());  // a failure is tried again next time
  return *lib;
}

}  // namespace pipewire
