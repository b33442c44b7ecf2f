#pragma once
// The occlusion-query manager: the main thread builds a batch of boxes (Begin, Query per box,
// End); the render thread's occlusion event draws the latest closed batch with the proxy box
// mesh, one query per box, and polls the queries of earlier passes. The latest result of each
// query id is kept for the main thread. Queries come from a pool of at most `capacity`; boxes
// beyond the free queries of a pass wait for the next one.
#include <atomic>
#include <mutex>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class RenderAPI;

inline constexpr u32 kOcclusionNoResult = 0xFFFFFFFFu;

class OcclusionQueryManager {
 public:
  // The singleton, created with room for capacity queries on first use (later capacities
  // are ignored). Safe from any thread.
  static OcclusionQueryManager& Get(u32 capacity);
  // The singleton if it exists, else null.
  static OcclusionQueryManager* Instance();

  u32 Capacity() const { return capacity_; }

  // Main thread. Opens a batch seen through the view-projection matrix (16 floats); 0, or -1
  // for a null matrix (no batch opened).
  i32 Begin(const f32* viewProjection);
  // Adds a box, given as the proxy mesh's world matrix (16 floats), to the open batch and
  // returns the id's latest result: the samples that passed (0: hidden), or 0xFFFFFFFF while
  // none has arrived. A box outside an open batch, past the capacity or without a matrix is
  // not added.
  u32 Query(u32 id, const f32* world);
  // Closes the batch and hands it to the render thread (replacing one it has not drawn
  // yet); 0, or -1 without an open batch.
  i32 End();
  // The proxy box mesh: engine vertex buffer (three floats a vertex), index buffer (16-bit)
  // and index count.
  void SetProxyMesh(void* vertexBuffer, void* indexBuffer, u32 indexCount);
  // The latest result of an id, as Query returns it.
  u32 LatestResult(u32 id) const;

  // Render thread: polls the queries in flight, then draws the latest closed batch. A count
  // that is not a multiple of 3 or runs past the proxy's index buffer skips the pass (logged
  // once).
  void RunOnRenderThread(RenderAPI& api);
  // The device goes: queries are released through api (null: forgotten), results stay.
  void ForgetDevice(RenderAPI* api);
  u32 QueriesInFlight() const;
  u32 PooledQueries() const;

 private:
  struct Request {
    u32 id;
    f32 world[16];
  };
  struct Batch {
    f32 viewProjection[16];
    u32 count = 0;
    Request* requests = nullptr;
    bool fresh = false;
  };
  struct InFlight {
    u32 id;
    void* query;
  };
  struct Result {
    u32 id;
    u32 value;
  };

  explicit OcclusionQueryManager(u32 capacity);
  ~OcclusionQueryManager();
  friend void DestroyOcclusionQueryManager();
  void StoreResult(u32 id, u32 value);

  u32 capacity_;
  mutable std::mutex mutex_;
  // building: main thread only; ready: handed over under the mutex; drawing: render thread.
  Batch batches_[3];
  Batch* building_;
  Batch* ready_;
  Batch* drawing_;
  bool open_ = false;
  void* proxyVertexBuffer_ = nullptr;
  void* proxyIndexBuffer_ = nullptr;
  u32 proxyIndexCount_ = 0;
  bool resourcesTried_ = false;
  std::atomic<bool> badProxyLogged_{false};  // reset by the main thread, set by the render thread
  TrackedVector<void*> pool_;          // render thread: free queries
  TrackedVector<InFlight> inFlight_;   // render thread
  TrackedVector<Result> results_;      // sorted by id, under the mutex
  u32 pooledTotal_ = 0;                // queries made and not released
};

}  // namespace corvane
