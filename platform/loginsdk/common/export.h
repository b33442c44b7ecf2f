#pragma once
// The exports of the fake client SDKs: plain C functions with default visibility.
#define LOGINSDK_EXPORT extern "C" __attribute__((visibility("default")))
