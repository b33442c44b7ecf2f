/*
 * Resolves the library's entry points by name into typed function pointers, so that tests call
 * them like plain functions. The pointers are fetched while a TessalyApi is being constructed and
 * belong to the library that object holds. A test normally calls Activate first, since most of the
 * tracers take no scene argument and work on the one the library has current; RayTraceDepth is
 * handed its nodes and triangles instead. Nothing checks the pointer types against the library, so
 * a changed signature must be changed here too.
 */
#pragma once
// The exports of the built libTessaly.so, loaded the way the game loads them.
#include <gtest/gtest.h>

#include <vector>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"

namespace tessaly_test {

struct TessalyApi {
  using LoadFn = u32 (*)(const void*, void*, u32*, f32);
  using LoadSizedFn = u32 (*)(const void*, void*, u32*, f32, u32);
  using UpdateFn = void* (*)();
  using UnloadFn = void (*)();
  using FunctionFn = void* (*)(const char*);
  using BoundsFn = void (*)(f32*, u32*);
  using TraceFn = void (*)(i32, i32, const f32*, const f32*, f32*, const void*, const void*);
  using TraceMarksFn = void (*)(i32, i32, const f32*, const f32*, f32*, u32*);
  using FaceRayFn = void (*)(i32, i32, const f32*, const f32*, f32*, f32*, u32*);
  using IspcImageFn = bool (*)(i32, i32, const f32*, const f32*, f32*, f32);
  using IspcTileFn = bool (*)(i32, i32, i32, i32, i32, i32, const f32*, const f32*, f32*, f32);
  using LodFn = void (*)(const f32*, const f32*, f32, f32*, i32);
  using SetImposterFn = void (*)(void*);
  using ImposterFn = void (*)(const f32*, const i32*, i32*, i32*, f32*, i32);
  using MultiplyFn = void (*)(const f32*, f32*, f32*, i32);
  using ExtentCppFn = void (*)(const f32*, f32*, unsigned);
  using ExtentFn = void (*)(const f32*, f32*, i32);
  using StartFn = i32 (*)();
  using DestroyFn = void (*)();

  // Must stay the first data member: members are initialised in declaration order, and each
  // initialiser below calls lib.Get.
  testsupport::LibraryUnderTest lib{TESSALY_PATH};
  LoadFn LoadSceneBVHData = lib.Get<LoadFn>("LoadSceneBVHData");
  LoadSizedFn LoadSceneBVHDataSized = lib.Get<LoadSizedFn>("LoadSceneBVHDataSized");
  UpdateFn UpdateSceneBVHData = lib.Get<UpdateFn>("UpdateSceneBVHData");
  UnloadFn UnloadSceneBVHData = lib.Get<UnloadFn>("UnloadSceneBVHData");
  FunctionFn GetTessalyFunction = lib.Get<FunctionFn>("GetTessalyFunction");
  BoundsFn GetBVHNodeBounds = lib.Get<BoundsFn>("GetBVHNodeBounds");
  TraceFn RayTraceDepth = lib.Get<TraceFn>("RayTraceDepth");
  TraceMarksFn RayTraceDepth2 = lib.Get<TraceMarksFn>("RayTraceDepth2");
  // Shares its type with RayTraceDepth2. The tests pass one u32 per node as the last argument, or
  // null when they want no marks.
  TraceMarksFn RayTraceDepth3 = lib.Get<TraceMarksFn>("RayTraceDepth3");
  FaceRayFn GetCameraFaceRay = lib.Get<FaceRayFn>("GetCameraFaceRay");
  IspcImageFn ISPC_RayTraceDepth = lib.Get<IspcImageFn>("ISPC_RayTraceDepth");
  // The first five arguments are x0, x1, y0, y1 and the row stride, with x1 and y1 exclusive: 0,
  // 3, 0, 3, 3 covers nine pixels.
  IspcTileFn ISPC_TiledRayTraceDepth = lib.Get<IspcTileFn>("ISPC_TiledRayTraceDepth");
  IspcTileFn ISPC_TiledRayTraceDepth_DownSample = lib.Get<IspcTileFn>("ISPC_TiledRayTraceDepth_DownSample");
  LodFn ISPCCalculateEntityLOD = lib.Get<LodFn>("ISPCCalculateEntityLOD");
  SetImposterFn SetImposterizeObjectUVInfoArrayRef = lib.Get<SetImposterFn>("SetImposterizeObjectUVInfoArrayRef");
  ImposterFn CCalculateImposterUVIndex = lib.Get<ImposterFn>("CCalculateImposterUVIndex");
  ImposterFn ISPCCalculateImposterUVIndex = lib.Get<ImposterFn>("ISPCCalculateImposterUVIndex");
  ImposterFn ISPCCalculateImposterUVIndex2 = lib.Get<ImposterFn>("ISPCCalculateImposterUVIndex2");
  MultiplyFn CMatrixMultiply_vector = lib.Get<MultiplyFn>("CMatrixMultiply_vector");
  MultiplyFn ISPCMatrixMultiply_vector = lib.Get<MultiplyFn>("ISPCMatrixMultiply_vector");
  MultiplyFn ISPCMatrixMultiply_vector2 = lib.Get<MultiplyFn>("ISPCMatrixMultiply_vector2");
  ExtentCppFn MathTestGetOBBExtentISPCCPP = lib.Get<ExtentCppFn>("MathTestGetOBBExtentISPCCPP");
  ExtentFn MathTestGetOBBExtentISPC = lib.Get<ExtentFn>("MathTestGetOBBExtentISPC");
  StartFn StartPluginsRemotery = lib.Get<StartFn>("StartPluginsRemotery");
  DestroyFn DestroyPuginsRemotery = lib.Get<DestroyFn>("DestroyPuginsRemotery");

  // Loads a blob and activates it; returns the node count.
  u32 Activate(const std::vector<u8>& blob, f32 maxDistance = 1000.0f) {
    // Only an out parameter for the call; the count handed back to the test is the return value n.
    u32 count = 0;
    const u32 n = LoadSceneBVHDataSized(blob.data(), nullptr, &count, maxDistance, u32(blob.size()));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot stand in a function returning u32.
    EXPECT_NE(UpdateSceneBVHData(), nullptr);
    return n;
  }
};

}  // namespace tessaly_test
