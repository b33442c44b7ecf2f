#pragma once
// The avatar renderer manager: the live avatar renderers and what is handed to the engine's
// renderer objects each frame.
#include <atomic>

#include "common/base/types.h"
#include "platform/unity/unity_interfaces.h"

namespace corvane {

class AvatarRendererManager {
 public:
  // The singleton, created under its mutex on first use.
  static AvatarRendererManager& Get();
  // The singleton if it exists, else null.
  static AvatarRendererManager* Instance();
  // Takes its callbacks out of the engine's renderer record (the library's unload); the
  // manager is unattached afterwards.
  void Detach();

  // Hooks the manager up to the engine once: takes the engine's renderer record and installs
  // the append-record, end-of-frame and sync callbacks in it. Later calls do nothing. A null
  // interface or record is logged and leaves the manager unattached; false then.
  bool Attach(unity::IEngineRenderer* engineRenderer);
  bool IsAttached() const { return attached_.load(std::memory_order_acquire); }
  unity::IEngineRenderer* EngineRenderer() const { return engine_; }

 private:
  AvatarRendererManager() = default;
  // Called by the engine: they throw nothing back into it.
  static void* AppendRecordCallback(void* renderer) noexcept;
  static void EndOfFrameCallback() noexcept;
  static void SyncCallback() noexcept;

  std::atomic<bool> attached_{false};
  unity::IEngineRenderer* engine_ = nullptr;
  unity::EngineRendererRecord* record_ = nullptr;
};

}  // namespace corvane
