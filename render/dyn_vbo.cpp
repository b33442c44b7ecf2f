/*
 * Keeps CPU-written vertices in three rotating copies per buffer and passes finished copies to the
 * render thread by handle. Writers fill the copy of the write index, EnqueueUpload notes the
 * handle, and FinishWrite rotates the indices and writes one command per queued upload, which
 * UploadCopy later serves. Release first makes the handle stale and FreeBuffer deletes the memory
 * later, so a command still in the stream finds nothing to use. One mutex guards the slot tables
 * and pending queues, while the two indices are atomics read without it.
 */
#include "render/dyn_vbo.h"

#include <algorithm>
#include <cstring>

#include "common/base/teardown.h"
#include "core/log/log.h"
#include "core/thread/singleton_mutexes.h"
#include "render/render_api.h"
#include "render/render_command_stream.h"

namespace corvane {

namespace {
// Null before the first Get and after Destroy, so Instance can return null and its callers here
// test for it.
std::atomic<DynVboManager*> gManager{nullptr};

void Destroy() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }
TrackedAllocator<f32> CopyAllocator() { return TrackedAllocator<f32>("Cloth"); }
}  // namespace

DynVbo::DynVbo(u64 count)
    : copies{TrackedVector<f32>(CopyAllocator()), TrackedVector<f32>(CopyAllocator()),
             TrackedVector<f32>(CopyAllocator())},
      vertexCount(count) {
  // At 22 floats a vertex, 100 vertices give 2,200 floats per copy. All three copies have the same
  // length, which SyncCopies relies on.
  for (TrackedVector<f32>& copy : copies) copy.assign(count * kDynVboFloatsPerVertex, 0.0f);
}

// Nothing is range checked: vertex must be below vertexCount and f below 22. Vertex 2, float 3 is
// element 2 * 22 + 3 = 47. The pointer belongs to the current write copy, so it must be fetched
// again after FinishWrite rotates.
f32* DynVbo::GetWritePointer(u64 vertex, u32 f) {
  DynVboManager* m = DynVboManager::Instance();
  const i32 w = m ? m->WriteIndex() : 0;
  return copies[w].data() + vertex * kDynVboFloatsPerVertex + f;
}

void DynVbo::SetNativeBuffer(void* nativeBuffer, i32 slot) {
  if (slot == -1) {
    for (void*& b : nativeBuffers) b = nativeBuffer;
  } else if (slot >= 0 && slot < kDynVboCopyCount) {
    nativeBuffers[slot] = nativeBuffer;
  }
}

// A buffer filled only once would otherwise upload its zeroed copies when the rotation reaches
// them.
void DynVbo::SyncCopies() {
  DynVboManager* m = DynVboManager::Instance();
  const i32 w = m ? m->WriteIndex() : 0;
  for (i32 c = 0; c < kDynVboCopyCount; ++c)
    if (c != w) std::copy(copies[w].begin(), copies[w].end(), copies[c].begin());
}

DynVboManager& DynVboManager::Get() {
  DynVboManager* m = gManager.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kDynVboManager));
    // Another thread may have created the manager while this one waited for the mutex, which also
    // makes the relaxed load sufficient.
    m = gManager.load(std::memory_order_relaxed);
    if (!m) {
      m = new DynVboManager;
      base::AtTeardown(&Destroy);
      gManager.store(m, std::memory_order_release);
    }
  }
  return *m;
}

DynVboManager* DynVboManager::Instance() { return gManager.load(std::memory_order_acquire); }

DynVboManager::DynVboManager()
    : buffers_(TrackedAllocator<DynVbo*>("Cloth")),
      versions_(TrackedAllocator<u32>("Cloth")),
      freeSlots_(TrackedAllocator<u32>("Cloth")),
      pendingUploads_(TrackedAllocator<DynVboHandle>("Cloth")),
      pendingReleases_(TrackedAllocator<DynVboHandle>("Cloth")),
      writeUploads_(TrackedAllocator<DynVboHandle>("Cloth")),
      writeReleases_(TrackedAllocator<DynVboHandle>("Cloth")) {}

DynVboManager::~DynVboManager() {
  // Buffers released but not yet freed by the render thread go too.
  for (DynVbo* b : buffers_) delete b;
}

DynVboHandle DynVboManager::Create(u64 vertexCount) {
  if (vertexCount > kDynVboMaxVertices) {
    ManagedLog1("Error! DynVboManager::Create: vertex count too large for one upload");
    return {-1, 0};
  }
  // Allocated and zeroed before the mutex is taken, so a large fill does not hold up other
  // threads.
  auto* buffer = new DynVbo(vertexCount);
  std::lock_guard<std::mutex> lock(mutex_);
  u32 index;
  try {
    if (freeSlots_.empty()) {
      buffers_.push_back(nullptr);
      versions_.push_back(0);
      index = static_cast<u32>(buffers_.size() - 1);
    } else {
      index = freeSlots_.front();
      freeSlots_.erase(freeSlots_.begin());
    }
  } catch (...) {
    // No slot owns the buffer yet, so it would leak if growing the tables threw.
    delete buffer;
    throw;
  }
  buffers_[index] = buffer;
  // A reused slot keeps its stepped version: after slot 5 is released once, the old {5, 0} stays
  // invalid while the new handle is {5, 1}.
  return {static_cast<i32>(index), versions_[index]};
}

bool DynVboManager::ValidLocked(DynVboHandle h) const {
  return h.index >= 0 && static_cast<size_t>(h.index) < buffers_.size() && versions_[h.index] == h.version &&
         buffers_[h.index] != nullptr;
}

bool DynVboManager::IsValid(DynVboHandle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ValidLocked(h);
}

DynVbo* DynVboManager::GetBuffer(DynVboHandle h) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ValidLocked(h) ? buffers_[h.index] : nullptr;
}

bool DynVboManager::SetNativeBuffer(DynVboHandle h, void* nativeBuffer, i32 slot) {
  if (slot < -1 || slot >= kDynVboCopyCount) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidLocked(h)) return false;
  buffers_[h.index]->SetNativeBuffer(nativeBuffer, slot);
  return true;
}

void DynVboManager::Release(DynVboHandle h) {
  const bool mainThread = IsMainThread();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ValidLocked(h)) return;
    DynVbo* buffer = buffers_[h.index];
    for (void*& native : buffer->nativeBuffers) native = nullptr;
    // Every copy of the handle is invalid from here on; the memory stays for the commands
    // still in the stream, which find the handle stale.
    ++versions_[h.index];
    // The queued handle still carries the old version. FreeBuffer depends on that mismatch to tell
    // a released slot from a live one.
    if (!mainThread) pendingReleases_.push_back(h);
  }
  if (mainThread) {
    RenderCommandWriter::Get().WriteReleaseVertexBuffer(h);
  } else {
    ManagedLog1("Error! DynVboManager::Release called off the main thread: freed after the frame's end");
  }
}

void DynVboManager::EnqueueUpload(DynVboHandle h) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ValidLocked(h)) pendingUploads_.push_back(h);
}

size_t DynVboManager::PendingUploadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pendingUploads_.size();
}

void DynVboManager::FinishWrite() {
  const i32 w = writeIndex_.load(std::memory_order_relaxed);
  // With w = 2 the read index becomes 2 and the write index wraps to 0.
  readIndex_.store(w, std::memory_order_relaxed);
  writeIndex_.store((w + 1) % kDynVboCopyCount, std::memory_order_relaxed);
  // The rotation is ordered before the commands that name the completed copy.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The write lists were cleared at the end of the previous call, so the swap leaves the pending
    // queues empty.
    writeUploads_.swap(pendingUploads_);
    writeReleases_.swap(pendingReleases_);
  }
  RenderCommandWriter& writer = RenderCommandWriter::Get();
  for (const DynVboHandle& h : writeUploads_) writer.WriteUploadVertexBuffer(h, w);
  for (const DynVboHandle& h : writeReleases_) writer.WriteReleaseVertexBuffer(h);
  writeUploads_.clear();
  writeReleases_.clear();
}

void DynVboManager::UploadCopy(DynVboHandle h, i32 copy, RenderAPI& api) {
  if (copy < 0 || copy >= kDynVboCopyCount) return;
  // Held through the upload itself, so that FreeBuffer cannot delete the copy while the API reads
  // it.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidLocked(h)) return;
  DynVbo& buffer = *buffers_[h.index];
  // The copy's own engine buffer, else the next one bound (one buffer may serve all copies).
  void* native = nullptr;
  // Copy 2 looks at slots 2, 0 and 1 in that order and takes the first that is bound.
  for (i32 step = 0, slot = copy; step < 4 && !native; ++step, slot = (slot + 1) % kDynVboCopyCount)
    native = buffer.nativeBuffers[slot];
  if (!native) return;
  // A vertex is 88 bytes, so 1,000 vertices make 88,000. Create's limit keeps the cast below in
  // range: 24,403,223 vertices are 2,147,483,624 bytes, just under the signed 32-bit maximum.
  const u64 bytes = (buffer.vertexCount * kDynVboVertexBytes) & ~u64{3};
  api.UpdateVertexBuffer(native, buffer.copies[copy].data(), static_cast<i32>(bytes));
}

void DynVboManager::FreeBuffer(DynVboHandle h) {
  DynVbo* buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (h.index < 0 || static_cast<size_t>(h.index) >= buffers_.size() || !buffers_[h.index]) return;
    // A slot whose version still matches was never released: the command is not for it.
    if (versions_[h.index] == h.version) return;
    buffer = buffers_[h.index];
    // Once the pointer is out of the table no lookup can reach the buffer, so the delete can run
    // after the mutex is dropped.
    buffers_[h.index] = nullptr;
    freeSlots_.push_back(static_cast<u32>(h.index));
  }
  delete buffer;
}

// Handles stay valid and the CPU copies are kept, but UploadCopy sends nothing for a buffer until
// SetNativeBuffer binds it again.
void DynVboManager::ClearNativeBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (DynVbo* b : buffers_)
    if (b)
      for (void*& native : b->nativeBuffers) native = nullptr;
}

// Counts free slots too, since the table never shrinks.
size_t DynVboManager::SlotCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.size();
}

}  // namespace corvane
