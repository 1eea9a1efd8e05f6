#include "platform/dynlib.h"

#include <dlfcn.h>

namespace kv {

LibHandle LoadLibrary(const std::string& fileName) {
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(LibHandle lib, const char* name) {
  if (lib == nullptr) return nullptr;
  return dlsym(lib, name);
}

void FreeLibrary(LibHandle lib) {
  if (lib != nullptr) dlclose(lib);
}

std::string LastLoaderError() {
  const char* e = dlerror();
  return e ? e : "";
}

}  // namespace kv
