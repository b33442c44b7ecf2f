#pragma once
// The visibility library nox: uniform bounding-volume grids of axis-aligned boxes, culled against
// the frustum of a view-projection matrix, one visible set per (camera, grid), reported as the
// boxes that became visible or invisible since the camera last tested the grid.
//
// Box layout (32 bytes, eight floats): min x, min y, min z, unused, max x, max y, max z, unused.
//
// Matrix convention: 16 floats, column-major (element (row r, column c) at index 4c + r), mapping
// a world point (x, y, z, 1) to clip space; a point is inside when -w <= x, y, z <= w (OpenGL
// clip volume). The six frustum planes are taken from the rows of the matrix.
//
// Result arrays handed out by NoxNativeGetResultBecome* stay valid until the next nox call.
#include "common/base/export.h"
#include "common/base/types.h"

#define NOX_EXPORT RUNTIME_EXPORT

// Starts nox with cameras 0 .. cameraCount - 1, all enabled. Calling it again restarts nox.
NOX_EXPORT void NoxNativeInit(i32 cameraCount);
// Ends nox: every grid, camera and result is dropped.
NOX_EXPORT void NoxNativeDestroy();
// A new empty grid with the given cell sizes (world units; sizes <= 0 or NaN count as 1).
// Returns its id (1, 2, ...), or -1 when nox is not started.
NOX_EXPORT i32 NoxNativeAddBvGrid(f32 cellSizeX, f32 cellSizeY, f32 cellSizeZ);
// Adds count boxes (layout above) to the grid; ids receives one box id per box, in box order.
NOX_EXPORT void NoxNativeBvGridAddAABBs(i32 grid, const void* boxes, i32* ids, i32 count);
// From now on every test reports changes: all visible sets start empty, so the next test reports
// everything in view as became-visible. Before this call a test reports its whole visible set as
// became-visible and nothing as became-invisible.
NOX_EXPORT void NoxNativeSetFrustumDeltaCamera();
// Switches a camera on (on != 0) or off for the following grid tests.
NOX_EXPORT void NoxNativeEnableCamera(i32 camera, i32 on);
// The view-projection matrix (16 floats, convention above) used by the following grid tests.
NOX_EXPORT void NoxNativeSetCameraViewProject(const f32* matrix);
// Tests the grid for every enabled camera; each such camera's results now describe this grid.
NOX_EXPORT void NoxNativeTestBvGrid(i32 grid);
// The box ids that became visible (invisible) in the camera's last test: the count is returned
// and *result receives the address of that many ids (null and 0 when there are none).
NOX_EXPORT i32 NoxNativeGetResultBecomeVisible(i32 camera, i32** result);
NOX_EXPORT i32 NoxNativeGetResultBecomeInvisible(i32 camera, i32** result);

// Controls of this stand-in, for tests, the demo and benchmarks; the scene library never calls
// them. They survive NoxNativeDestroy.
//
// Recording: on != 0 clears the record and starts recording every NoxNative* call as one line
// ("Init(3)", "AddBvGrid(256,256,256)=1", "BvGridAddAABBs(1,5)", "EnableCamera(1,1)", ...);
// 0 stops recording and keeps the record.
NOX_EXPORT void NoxStandInRecordCalls(i32 on);
// Writes the record, one call per line, each ending in '\n', as a NUL-terminated text of at most
// capacity bytes; returns the length of the whole record (without the NUL).
NOX_EXPORT i32 NoxStandInRecordedCalls(char* out, i32 capacity);
// Injects visibility: from now on tests of the grid by the camera see exactly the boxes whose ids
// are listed, instead of the frustum. count < 0 returns that (camera, grid) to the frustum.
// Stays in force until nox is started again.
NOX_EXPORT void NoxStandInSetVisibility(i32 camera, i32 grid, const u32* ids, i32 count);
// The next NoxNativeBvGridAddAABBs hands out these ids (in box order; boxes past count get their
// own) instead of its own numbering; one use.
NOX_EXPORT void NoxStandInSetNextBoxIds(const u32* ids, i32 count);
