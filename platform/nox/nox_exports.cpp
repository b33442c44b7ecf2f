// nox's exports and the stand-in's controls. One process-wide instance; every call is checked
// for a started instance and sane arguments, and no exception leaves the library.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/nox/nox.h"
#include "platform/nox/visibility.h"

namespace {

// Null means nox is not started. The recording state and the pending ids live outside it and so
// outlast Destroy. None of these globals is locked, so callers must not overlap their calls.
std::unique_ptr<nox::Visibility> g_nox;
bool g_recording = false;
std::string g_record;
std::vector<u32> g_nextIds;

__attribute__((format(printf, 1, 2))) void Record(const char* format, ...) {
  if (!g_recording) return;
  // Longer text is cut to 159 characters, and the newline is appended separately, so a cut line
  // still ends properly.
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_record += line;
  g_record += '\n';
}

// Turns any exception into the given failure value. The return type comes from f alone, so a plain
// 0 or -1 converts to it.
template <typename F>
auto Guard(F&& f, decltype(f()) failure) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

// Whatever f changed before it threw stays changed.
template <typename F>
void GuardVoid(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

// One of the result getters, recorded under its name; 0 and null while nox is not started.
i32 GetResult(const char* name, i32 (nox::Visibility::*get)(i32, i32**), i32 camera, i32** result) {
  const i32 n = g_nox ? (g_nox.get()->*get)(camera, result) : 0;
  // The getter sets *result itself when it runs; without an instance this line has to do it.
  if (!g_nox && result) *result = nullptr;
  Record("%s(%d)=%d", name, camera, n);
  return n;
}

}  // namespace

NOX_EXPORT void NoxNativeInit(i32 cameraCount) {
  GuardVoid([&] {
    Record("Init(%d)", cameraCount);
    // The old instance goes first, so if building the new one throws, nox is left not started
    // instead of running with old grids.
    g_nox.reset();
    // The record above shows the argument as passed, while the instance gets 0 to 64 cameras: -3
    // becomes 0 and 100 becomes 64.
    g_nox = std::make_unique<nox::Visibility>(std::clamp(cameraCount, 0, 64));
  });
}

NOX_EXPORT void NoxNativeDestroy() {
  GuardVoid([&] {
    Record("Destroy()");
    g_nox.reset();
  });
}

NOX_EXPORT i32 NoxNativeAddBvGrid(f32 cellSizeX, f32 cellSizeY, f32 cellSizeZ) {
  return Guard(
      [&]() -> i32 {
        // The grid is added before the call is recorded because the line includes the resulting
        // id.
        const i32 id = g_nox ? g_nox->AddGrid(cellSizeX, cellSizeY, cellSizeZ) : -1;
        Record("AddBvGrid(%g,%g,%g)=%d", double(cellSizeX), double(cellSizeY), double(cellSizeZ), id);
        return id;
      },
      -1);
}

NOX_EXPORT void NoxNativeBvGridAddAABBs(i32 grid, const void* boxes, i32* ids, i32 count) {
  GuardVoid([&] {
    Record("BvGridAddAABBs(%d,%d)", grid, count);
    std::vector<u32> forced;
    // Taking the ids before the argument check uses them up even when this call adds nothing, so
    // they cannot leak into a later one.
    forced.swap(g_nextIds);
    // count must be known positive before the cast to u32, where -1 would become 4294967295.
    if (!g_nox || count <= 0 || !boxes || !ids) return;
    g_nox->AddBoxes(grid, static_cast<const nox::Box*>(boxes), static_cast<u32>(count), ids, forced.data(),
                    static_cast<u32>(forced.size()));
  });
}

NOX_EXPORT void NoxNativeSetFrustumDeltaCamera() {
  GuardVoid([&] {
    Record("SetFrustumDeltaCamera()");
    if (g_nox) g_nox->StartDeltas();
  });
}

NOX_EXPORT void NoxNativeEnableCamera(i32 camera, i32 on) {
  GuardVoid([&] {
    Record("EnableCamera(%d,%d)", camera, on);
    if (g_nox) g_nox->EnableCamera(camera, on != 0);
  });
}

NOX_EXPORT void NoxNativeSetCameraViewProject(const f32* matrix) {
  GuardVoid([&] {
    Record("SetCameraViewProject()");
    if (g_nox) g_nox->SetViewProjection(matrix);
  });
}

NOX_EXPORT void NoxNativeTestBvGrid(i32 grid) {
  GuardVoid([&] {
    Record("TestBvGrid(%d)", grid);
    if (g_nox) g_nox->Test(grid);
  });
}

NOX_EXPORT i32 NoxNativeGetResultBecomeVisible(i32 camera, i32** result) {
  return Guard([&] { return GetResult("GetResultBecomeVisible", &nox::Visibility::BecameVisible, camera, result); }, 0);
}

NOX_EXPORT i32 NoxNativeGetResultBecomeInvisible(i32 camera, i32** result) {
  return Guard([&] { return GetResult("GetResultBecomeInvisible", &nox::Visibility::BecameInvisible, camera, result); },
               0);
}

NOX_EXPORT void NoxStandInRecordCalls(i32 on) {
  GuardVoid([&] {
    g_recording = on != 0;
    // Switching on while already recording also starts an empty record.
    if (g_recording) g_record.clear();
  });
}

NOX_EXPORT i32 NoxStandInRecordedCalls(char* out, i32 capacity) {
  if (out && capacity > 0) {
    // One byte is kept for the NUL. With a 20-byte record and capacity 8, 7 bytes and the NUL are
    // written and 20 is returned. A caller can pass null first and then allocate the returned
    // length plus 1.
    const size_t n = std::min(g_record.size(), size_t(capacity - 1));
    std::memcpy(out, g_record.data(), n);
    out[n] = '\0';
  }
  return static_cast<i32>(g_record.size());
}

NOX_EXPORT void NoxStandInSetVisibility(i32 camera, i32 grid, const u32* ids, i32 count) {
  GuardVoid([&] {
    // Needs a started nox and an existing grid, otherwise the request is dropped, not saved for
    // later. The call is not recorded.
    if (g_nox) g_nox->Inject(camera, grid, ids, count);
  });
}

NOX_EXPORT void NoxStandInSetNextBoxIds(const u32* ids, i32 count) {
  // Replaces ids still pending from an earlier call. Null ids or a count of 0 or less just clears
  // them.
  GuardVoid([&] { g_nextIds.assign(ids, ids + (ids && count > 0 ? count : 0)); });
}
