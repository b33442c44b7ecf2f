#include "render/avatar_renderer_manager.h"

#include <mutex>

#include "common/base/teardown.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "core/thread/singleton_mutexes.h"

namespace corvane {

namespace {
std::atomic<AvatarRendererManager*> gManager{nullptr};

void Destroy() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }
}

AvatarRendererManager& AvatarRendererManager::Get() {
  AvatarRendererManager* m = gManager.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kAvatarRendererManager));
    m = gManager.load(std::memory_order_relaxed);
    if (!m) {
      m = new AvatarRendererManager;
      base::AtTeardown(&Destroy);
      gManager.store(m, std::memory_order_release);
    }
  }
  return *m;
}

AvatarRendererManager* AvatarRendererManager::Instance() { return gManager.load(std::memory_order_acquire); }

void AvatarRendererManager::Detach() {
  if (!attached_.load(std::memory_order_acquire) || !record_) return;
  // The engine must not call into an unloaded library; callbacks others installed stay.
  if (record_->appendRecord == &AppendRecordCallback) record_->appendRecord = nullptr;
  if (record_->endOfFrame == &EndOfFrameCallback) record_->endOfFrame = nullptr;
  if (record_->sync == &SyncCallback) record_->sync = nullptr;
  record_ = nullptr;
  engine_ = nullptr;
  attached_.store(false, std::memory_order_release);
}

bool AvatarRendererManager::Attach(unity::IEngineRenderer* engineRenderer) {
  if (attached_.load(std::memory_order_acquire)) return true;
  if (!engineRenderer || !engineRenderer->GetRendererRecord) {
    ManagedLog1("Error! AvatarRendererManager: engine renderer interface missing");
    return false;
  }
  unity::EngineRendererRecord* record = engineRenderer->GetRendererRecord();
  if (!record) {
    ManagedLog1("Error! AvatarRendererManager: engine renderer record missing");
    return false;
  }
  engine_ = engineRenderer;
  record_ = record;
  record->appendRecord = &AppendRecordCallback;
  record->endOfFrame = &EndOfFrameCallback;
  record->sync = &SyncCallback;
  attached_.store(true, std::memory_order_release);
  return true;
}

// No renderer exists yet that could take a record.
void* AvatarRendererManager::AppendRecordCallback(void*) noexcept { return nullptr; }

void AvatarRendererManager::EndOfFrameCallback() noexcept {}

void AvatarRendererManager::SyncCallback() noexcept {
  try {
    UpdateScheduler::SyncWithWorkers();
  } catch (...) {
  }
}

}  // namespace corvane
