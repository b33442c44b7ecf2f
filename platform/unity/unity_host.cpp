#include "platform/unity/unity_host.h"

#include <algorithm>
#include <atomic>

namespace unity {

namespace {
std::atomic<UnityHost*> gActive{nullptr};
}

UnityHost* UnityHost::Active() { return gActive.load(std::memory_order_acquire); }

UnityHost::UnityHost(i32 rendererType) : rendererType_(rendererType) {
  registry_.GetInterface = &GetInterfaceThunk;
  registry_.RegisterInterface = &RegisterInterfaceThunk;
  graphics_.GetRenderer = &GetRendererThunk;
  graphics_.RegisterDeviceEventCallback = &RegisterCallbackThunk;
  graphics_.UnregisterDeviceEventCallback = &UnregisterCallbackThunk;
  renderer_.GetRendererRecord = &GetRendererRecordThunk;
  renderer_.CreateEngineObject = &CreateEngineObjectThunk;
  renderer_.ReceiveFrameList = &ReceiveFrameListThunk;
  renderer_.GetNativeTexture = &GetNativeTextureThunk;
  probe_.OnDeviceEvent = &OnBackendEventThunk;
  probe_.OnDestroyed = &OnBackendDestroyedThunk;
  RestoreDefaultInterfaces();
  gActive.store(this, std::memory_order_release);
}

UnityHost::~UnityHost() {
  UnityHost* self = this;
  gActive.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  for (EngineRendererObject* o : objects_) delete o;
}

void UnityHost::SetRendererType(i32 type) {
  std::lock_guard<std::mutex> lock(mutex_);
  rendererType_ = type;
}

i32 UnityHost::RendererType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rendererType_;
}

void UnityHost::RemoveInterface(const InterfaceGuid& guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.guid == guid; });
}

void UnityHost::RestoreDefaultInterfaces() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  entries_.push_back({kGraphicsInterfaceGuid, &graphics_});
  entries_.push_back({kEngineRendererInterfaceGuid, &renderer_});
  entries_.push_back({kBackendProbeGuid, &probe_});
}

void UnityHost::FireDeviceEvent(i32 eventType) {
  std::vector<DeviceEventCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks = callbacks_;
  }
  for (DeviceEventCallback cb : callbacks) cb(eventType);
}

size_t UnityHost::DeviceCallbackCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_.size();
}

std::vector<std::string> UnityHost::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t UnityHost::CountCalls(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), name));
}

void UnityHost::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::vector<UnityHost::BackendEvent> UnityHost::BackendEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return backendEvents_;
}

std::vector<const void*> UnityHost::DestroyedBackends() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

void UnityHost::Record(const char* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.emplace_back(call);
}

IUnityInterface* UnityHost::GetInterfaceThunk(const InterfaceGuid* guid) {
  UnityHost* h = Active();
  if (!h || !guid) return nullptr;
  const char* name = *guid == kGraphicsInterfaceGuid          ? "GetInterface:graphics"
                     : *guid == kEngineRendererInterfaceGuid ? "GetInterface:renderer"
                     : *guid == kBackendProbeGuid            ? "GetInterface:probe"
                                                             : "GetInterface:other";
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back(name);
  for (const Entry& e : h->entries_)
    if (e.guid == *guid) return e.ptr;
  return nullptr;
}

void UnityHost::RegisterInterfaceThunk(const InterfaceGuid* guid, IUnityInterface* ptr) {
  UnityHost* h = Active();
  if (!h || !guid) return;
  std::lock_guard<std::mutex> lock(h->mutex_);
  std::erase_if(h->entries_, [&](const Entry& e) { return e.guid == *guid; });
  if (ptr) h->entries_.push_back({*guid, ptr});
}

i32 UnityHost::GetRendererThunk() {
  UnityHost* h = Active();
  if (!h) return kRendererNull;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("GetRenderer");
  return h->rendererType_;
}

void UnityHost::RegisterCallbackThunk(DeviceEventCallback callback) {
  UnityHost* h = Active();
  if (!h) return;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("RegisterDeviceEventCallback");
  if (callback) h->callbacks_.push_back(callback);
}

void UnityHost::UnregisterCallbackThunk(DeviceEventCallback callback) {
  UnityHost* h = Active();
  if (!h) return;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("UnregisterDeviceEventCallback");
  std::erase(h->callbacks_, callback);
}

EngineRendererRecord* UnityHost::GetRendererRecordThunk() {
  UnityHost* h = Active();
  if (!h) return nullptr;
  h->Record("GetRendererRecord");
  return &h->record_;
}

EngineRendererObject* UnityHost::CreateEngineObjectThunk(u32 creationArgument) {
  UnityHost* h = Active();
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("CreateEngineObject");
  auto* o = new EngineRendererObject{h->nextEngineId_++, creationArgument, nullptr, nullptr};
  h->objects_.push_back(o);
  return o;
}

void UnityHost::ReceiveFrameListThunk(const void*) {
  if (UnityHost* h = Active()) h->Record("ReceiveFrameList");
}

void* UnityHost::GetNativeTextureThunk(u32) {
  if (UnityHost* h = Active()) h->Record("GetNativeTexture");
  return nullptr;
}

void UnityHost::OnBackendEventThunk(const void* backend, i32 rendererType, i32 eventType) {
  UnityHost* h = Active();
  if (!h) return;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->backendEvents_.push_back({backend, rendererType, eventType});
}

void UnityHost::OnBackendDestroyedThunk(const void* backend) {
  UnityHost* h = Active();
  if (!h) return;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->destroyed_.push_back(backend);
}

}  // namespace unity
