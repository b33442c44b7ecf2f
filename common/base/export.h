#pragma once
// Each library marks its flat C exports with its own macro built on this one; everything else
// stays hidden (-fvisibility=hidden).
#if defined(_WIN32)
#define RUNTIME_EXPORT extern "C" __declspec(dllexport)
#else
#define RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))
#endif
