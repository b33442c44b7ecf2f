#pragma once
// The export mark of the login library's public classes.
#if defined(_WIN32)
#define ORSK_API __declspec(dllexport)
#else
#define ORSK_API __attribute__((visibility("default")))
#endif
