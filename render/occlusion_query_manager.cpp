/*
 * Draws a proxy mesh inside a GPU query for each requested world matrix and keeps the latest
 * answer per id. A pass is recorded between Begin and End, handed over by swapping batch pointers,
 * and drawn by RunOnRenderThread, which first collects the results of earlier passes. An answer
 * therefore arrives in a later run than the one that drew it. The mutex covers the ready batch,
 * the proxy mesh and the results; the building batch is used by the recording side alone, and the
 * drawing batch, pool and in-flight list are used without it.
 */
#include "render/occlusion_query_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/base/teardown.h"
#include "core/log/log.h"
#include "render/render_api.h"

namespace corvane {

namespace {
std::atomic<OcclusionQueryManager*> gManager{nullptr};
constinit std::mutex gMutex;
// The proxy's vertices are three floats.
constexpr u32 kProxyVertexStride = 12;
}  // namespace

void DestroyOcclusionQueryManager() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }

// Only the call that creates the manager has its capacity used; later calls get the existing
// object whatever they pass.
OcclusionQueryManager& OcclusionQueryManager::Get(u32 capacity) {
  OcclusionQueryManager* m = gManager.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> lock(gMutex);
    m = gManager.load(std::memory_order_relaxed);
    if (!m) {
      m = new OcclusionQueryManager(capacity);
      base::AtTeardown(&DestroyOcclusionQueryManager);
      gManager.store(m, std::memory_order_release);
    }
  }
  return *m;
}

OcclusionQueryManager* OcclusionQueryManager::Instance() { return gManager.load(std::memory_order_acquire); }

OcclusionQueryManager::OcclusionQueryManager(u32 capacity)
    : capacity_(capacity),
      building_(&batches_[0]),
      ready_(&batches_[1]),
      drawing_(&batches_[2]),
      pool_(TrackedAllocator<void*>("Misc")),
      inFlight_(TrackedAllocator<InFlight>("Misc")),
      results_(TrackedAllocator<Result>("Misc")) {
  // Everything a pass needs is made once, so frames allocate nothing.
  for (Batch& b : batches_) b.requests = static_cast<Request*>(TrackedAlloc(sizeof(Request) * std::max(capacity, 1u), kCategoryMisc));
  pool_.reserve(capacity);
  inFlight_.reserve(capacity);
}

// Queries still held belong to a device this object can no longer reach: they are dropped.
OcclusionQueryManager::~OcclusionQueryManager() {
  // The size repeats the constructor's expression, so a capacity of 0 frees the one request that
  // was allocated for it.
  for (Batch& b : batches_) TrackedFree(b.requests, sizeof(Request) * std::max(capacity_, 1u));
}

i32 OcclusionQueryManager::Begin(const f32* viewProjection) {
  if (!viewProjection) return -1;
  std::memcpy(building_->viewProjection, viewProjection, sizeof(building_->viewProjection));
  // A second Begin before End discards the requests recorded so far.
  building_->count = 0;
  open_ = true;
  return 0;
}

// The return value comes from an earlier pass, not from this request. When no pass is open, world
// is null or the batch is full, nothing is recorded but the last known result is still returned.
u32 OcclusionQueryManager::Query(u32 id, const f32* world) {
  if (open_ && world && building_->count < capacity_) {
    Request& r = building_->requests[building_->count++];
    r.id = id;
    std::memcpy(r.world, world, sizeof(r.world));
  }
  return LatestResult(id);
}

i32 OcclusionQueryManager::End() {
  if (!open_) return -1;
  open_ = false;
  building_->fresh = true;
  std::lock_guard<std::mutex> lock(mutex_);
  // If the render thread has not taken the previous pass, that batch comes back as the building
  // one and is overwritten, so the newest pass wins and neither side waits for the other to draw.
  std::swap(building_, ready_);
  return 0;
}

void OcclusionQueryManager::SetProxyMesh(void* vertexBuffer, void* indexBuffer, u32 indexCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new mesh is checked (and a bad one logged) afresh.
  if (vertexBuffer != proxyVertexBuffer_ || indexBuffer != proxyIndexBuffer_ || indexCount != proxyIndexCount_)
    badProxyLogged_ = false;
  proxyVertexBuffer_ = vertexBuffer;
  proxyIndexBuffer_ = indexBuffer;
  proxyIndexCount_ = indexCount;
}

u32 OcclusionQueryManager::LatestResult(u32 id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The results are sorted by id, which StoreResult preserves by inserting at the lower bound: 5
  // goes between 3 and 9.
  auto it = std::lower_bound(results_.begin(), results_.end(), id, [](const Result& r, u32 v) { return r.id < v; });
  return it != results_.end() && it->id == id ? it->value : kOcclusionNoResult;
}

void OcclusionQueryManager::StoreResult(u32 id, u32 value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::lower_bound(results_.begin(), results_.end(), id, [](const Result& r, u32 v) { return r.id < v; });
  if (it != results_.end() && it->id == id)
    it->value = value;
  else
    results_.insert(it, Result{id, value});
}

void OcclusionQueryManager::RunOnRenderThread(RenderAPI& api) {
  // Results of earlier passes first; a query not ready stays in flight.
  size_t kept = 0;
  for (size_t i = 0; i < inFlight_.size(); ++i) {
    const u32 value = api.GetQueryResult(inFlight_[i].query);
    if (value == kOcclusionNoResult) {
      // Compacts in place and keeps the order: if only B of A, B, C is ready, A stays at 0, C
      // moves to 1 and kept ends at 2.
      inFlight_[kept++] = inFlight_[i];
    } else {
      StoreResult(inFlight_[i].id, value);
      pool_.push_back(inFlight_[i].query);
    }
  }
  inFlight_.resize(kept);

  void* vertexBuffer;
  void* indexBuffer;
  u32 indexCount;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready_->fresh) return;
    // After the swap the drawing batch can be read without the mutex, because End only exchanges
    // the other two. The batch given back is not fresh, so a run with no new End stops at the test
    // above.
    std::swap(ready_, drawing_);
    drawing_->fresh = false;
    vertexBuffer = proxyVertexBuffer_;
    indexBuffer = proxyIndexBuffer_;
    indexCount = proxyIndexCount_;
  }
  if (drawing_->count == 0) return;
  if (!resourcesTried_) {
    // Set before the attempt, so a failed creation is not repeated every pass; ForgetDevice allows
    // another try.
    resourcesTried_ = true;
    api.CreateOcclusionResources();
  }
  if (!api.OcclusionReady() || !vertexBuffer || !indexBuffer) return;
  // The draw reads indexCount 16-bit indices: they must lie inside the index buffer.
  if (indexCount == 0 || indexCount % 3 != 0 || u64{indexCount} * 2 > api.GetVertexBufferSize(indexBuffer)) {
    // 36 indices need 72 bytes, for example. The exchange returns the old flag, so a bad mesh is
    // logged once until SetProxyMesh receives a different one.
    if (!badProxyLogged_.exchange(true, std::memory_order_relaxed)) {
      ManagedLog1("Error! OcclusionQuery: proxy index count does not fit its index buffer; pass skipped");
    }
    return;
  }
  api.BeginOcclusionDraw(drawing_->viewProjection, indexBuffer, vertexBuffer, kProxyVertexStride);
  for (u32 i = 0; i < drawing_->count; ++i) {
    void* query = nullptr;
    if (!pool_.empty()) {
      query = pool_.back();
      pool_.pop_back();
    } else if (pooledTotal_ < capacity_) {
      query = api.CreateQuery();
      // Counts the queries made, whether idle or in flight, so the two lists together never
      // outgrow the capacity reserved for them.
      if (query) ++pooledTotal_;
    }
    if (!query) break;  // every query is in flight: the rest waits for a later pass
    const Request& r = drawing_->requests[i];
    api.BeginQuery(query);
    api.DrawOcclusionBox(r.world, indexCount);
    api.EndQuery(query);
    inFlight_.push_back({r.id, query});
  }
  api.EndOcclusionDraw();
}

// With a null api the query pointers are dropped without being released. Clearing the lists and
// counters lets the next pass create queries and resources afresh.
void OcclusionQueryManager::ForgetDevice(RenderAPI* api) {
  if (api) {
    for (void* q : pool_) api->ReleaseQuery(q);
    for (const InFlight& f : inFlight_) api->ReleaseQuery(f.query);
  }
  pool_.clear();
  inFlight_.clear();
  pooledTotal_ = 0;
  resourcesTried_ = false;
}

u32 OcclusionQueryManager::QueriesInFlight() const { return static_cast<u32>(inFlight_.size()); }
// Includes the queries in flight, not just those idle in the pool.
u32 OcclusionQueryManager::PooledQueries() const { return pooledTotal_; }

}  // namespace corvane
