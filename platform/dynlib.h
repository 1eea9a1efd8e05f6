// The dynamic loader: load a shared library by file name, look up a symbol, release it.
#pragma once

#include <string>

namespace kv {

using LibHandle = void*;

// nullptr when the library cannot be loaded.
LibHandle LoadLibrary(const std::string& fileName);
// nullptr when the symbol is missing.
void* GetProcAddress(LibHandle lib, const char* name);
void FreeLibrary(LibHandle lib);
// The loader's message for the last failure.
std::string LastLoaderError();

}  // namespace kv
