#include "render/dyn_vbo.h"

#include <algorithm>
#include <cstring>

#include "common/base/teardown.h"
#include "core/thread/singleton_mutexes.h"

namespace corvane {

namespace {
std::atomic<DynVboManager*> gManager{nullptr};

void Destroy() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }
TrackedAllocator<f32> CopyAllocator() { return TrackedAllocator<f32>("Cloth"); }
}  // namespace

DynVbo::DynVbo(u64 count)
    : copies{TrackedVector<f32>(CopyAllocator()), TrackedVector<f32>(CopyAllocator()),
             TrackedVector<f32>(CopyAllocator())},
      vertexCount(count) {
  for (TrackedVector<f32>& copy : copies) copy.assign(count * kDynVboFloatsPerVertex, 0.0f);
}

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
      freeSlots_(TrackedAllocator<u32>("Cloth")) {}

DynVboHandle DynVboManager::Create(u64 vertexCount) {
  auto* buffer = new DynVbo(vertexCount);
  std::lock_guard<std::mutex> lock(mutex_);
  u32 index;
  if (freeSlots_.empty()) {
    buffers_.push_back(buffer);
    versions_.push_back(0);
    index = static_cast<u32>(buffers_.size() - 1);
  } else {
    index = freeSlots_.front();
    freeSlots_.erase(freeSlots_.begin());
    buffers_[index] = buffer;
  }
  return {static_cast<i32>(index), versions_[index]};
}

bool DynVboManager::IsValid(DynVboHandle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return h.index >= 0 && static_cast<size_t>(h.index) < buffers_.size() && versions_[h.index] == h.version &&
         buffers_[h.index] != nullptr;
}

DynVbo* DynVboManager::GetBuffer(DynVboHandle h) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (h.index < 0 || static_cast<size_t>(h.index) >= buffers_.size() || versions_[h.index] != h.version) return nullptr;
  return buffers_[h.index];
}

void DynVboManager::Release(DynVboHandle h) {
  DynVbo* buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (h.index < 0 || static_cast<size_t>(h.index) >= buffers_.size() || versions_[h.index] != h.version ||
        !buffers_[h.index])
      return;
    buffer = buffers_[h.index];
    buffers_[h.index] = nullptr;
    ++versions_[h.index];
    freeSlots_.push_back(static_cast<u32>(h.index));
  }
  delete buffer;
}

void DynVboManager::FinishWrite() {
  const i32 w = writeIndex_.load(std::memory_order_relaxed);
  readIndex_.store(w, std::memory_order_relaxed);
  writeIndex_.store((w + 1) % kDynVboCopyCount, std::memory_order_relaxed);
  // The rotation is ordered before anything that names the completed copy.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

size_t DynVboManager::SlotCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.size();
}

}  // namespace corvane
