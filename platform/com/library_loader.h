#pragma once
// Loading in-process servers: CoLoadLibrary and the few module functions around it, over the
// dynamic loader of platform/os. Paths are wide texts (UTF-16) as on Windows; the path separator
// is this platform's '/'. The system and Windows directories of Windows have no meaning here,
// so they are settings of this layer (SetSearchDirectories) that callers may search.
#include <string>

#include "platform/com/com_types.h"

struct LoadedModule;
using HMODULE = LoadedModule*;

// Loads a library by its path (as the dynamic loader searches a bare name). autoFree is kept
// for the signature; modules stay loaded until CoFreeLibrary. Null on failure, with the error
// code in GetLastError (ERROR_MOD_NOT_FOUND). Loading one path twice gives the same handle.
HMODULE CoLoadLibrary(LPCOLESTR fileName, BOOL autoFree);
void CoFreeLibrary(HMODULE module);
// The handle of a library the process has loaded already, by any module; null otherwise.
// It loads nothing.
HMODULE GetModuleHandleW(LPCOLESTR fileName);
void* GetProcAddress(HMODULE module, const char* name);
// The error code of the calling thread's last failed call of this layer.
u32 GetLastError();

// The directories, without a trailing separator, written with a zero character into buffer.
// Each returns the length written, or the size needed (with the zero) when buffer is too small.
u32 GetSystemDirectoryW(OLECHAR* buffer, u32 size);
u32 GetWindowsDirectoryW(OLECHAR* buffer, u32 size);
// Full path of a loaded module, or of the executable for a null module; same rule as above.
u32 GetModuleFileNameW(HMODULE module, OLECHAR* buffer, u32 size);

namespace com {

inline constexpr OLECHAR kPathSeparator = u'/';

// The stand-in settings for the system and Windows directories (UTF-8, no trailing '/').
// Defaults: "/usr/lib" and "/usr/local/lib".
void SetSearchDirectories(const std::string& systemDirectory, const std::string& windowsDirectory);

// The loader's message for the calling thread's last failed load ("" when none).
std::string LastLoadError();

}  // namespace com
