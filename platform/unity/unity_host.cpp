/*
 * Plays the engine's side of the plug-in interface by filling its function tables with static
 * thunks. The tables carry no context, so each thunk finds its host through one global pointer and
 * does nothing, or returns a default, when there is none. The thunks and the host's own setters
 * and getters meet in lists guarded by one non-recursive mutex. Frame lists are decoded into owned
 * copies on arrival, so they can be inspected after the plug-in reuses its memory.
 */
#include "platform/unity/unity_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace unity {

namespace {
std::atomic<UnityHost*> gActive{nullptr};
}

UnityHost* UnityHost::Active() { return gActive.load(std::memory_order_acquire); }

// The tables are filled before the pointer is published with release order, so a thunk that loads
// it with acquire sees a complete host. Constructing a second host makes that one the active one.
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
  d3d11_.GetDevice = &GetD3D11DeviceThunk;
  RestoreDefaultInterfaces();
  gActive.store(this, std::memory_order_release);
}

UnityHost::~UnityHost() {
  UnityHost* self = this;
  // Clears the pointer only if it still names this host; a host constructed later stays active.
  gActive.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  // The host owns the engine objects it handed out, so pointers to them end with it.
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
  // Also drops interfaces added through RegisterInterface, not just removed defaults.
  entries_.clear();
  entries_.push_back({kGraphicsInterfaceGuid, &graphics_});
  entries_.push_back({kEngineRendererInterfaceGuid, &renderer_});
  entries_.push_back({kD3D11InterfaceGuid, &d3d11_});
}

void UnityHost::FireDeviceEvent(i32 eventType) {
  std::vector<DeviceEventCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Callbacks run on a copy with the mutex released, since one that registers, unregisters or
    // asks for the renderer locks it again and would deadlock. A callback unregistered during the
    // event can still be called from the copy.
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

void UnityHost::SetD3D11Device(void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  d3d11Device_ = device;
}

void UnityHost::SetTexture(u32 id, void* texture) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing first keeps at most one entry per id: setting id 7 to A and then to B leaves only B.
  std::erase_if(textures_, [&](const std::pair<u32, void*>& e) { return e.first == id; });
  if (texture) textures_.emplace_back(id, texture);
}

std::vector<UnityHost::DecodedFrame> UnityHost::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

namespace {
// Copies the bytes out, so the source needs neither alignment nor a declared struct type.
template <typename T>
T Read(const u8* base, size_t offset) {
  T v;
  std::memcpy(&v, base + offset, sizeof(T));
  return v;
}

template <typename T>
std::vector<T> ReadArray(const void* p, u32 n) {
  // A null pointer with a nonzero count gives n zeroed elements, so callers can index up to n
  // regardless.
  std::vector<T> out(n);
  if (n && p) std::memcpy(out.data(), p, sizeof(T) * n);
  return out;
}

// Payload bytes the engine may copy for a record type (0: none or left to the engine).
size_t HeadBytes(u32 type) {
  // No result may exceed 16, the size of DecodedRecord::head that these bytes are copied into.
  switch (type) {
    case 4:
    case 10:
      return 4;
    case 8:
    case 11:
    case 12:
      return 1;
    case 3:
    case 6:
    case 9:
      return 16;
    case 2:
      return 16;
    default:
      return 0;
  }
}
}  // namespace

UnityHost::DecodedFrame UnityHost::DecodeFrameList(const void* frameList) {
  DecodedFrame f;
  if (!frameList) return f;
  const auto* b = static_cast<const u8*>(frameList);
  // Each count is a u32 followed by 4 bytes of padding, so its pointer sits 8 bytes further on;
  // the offsets assume 8-byte pointers.
  f.newIds = ReadArray<u32>(Read<const void*>(b, 8), Read<u32>(b, 0));
  f.removedIds = ReadArray<u32>(Read<const void*>(b, 24), Read<u32>(b, 16));
  const u32 live = Read<u32>(b, 32);
  const std::vector<u32> ids = ReadArray<u32>(Read<const void*>(b, 40), live);
  // Parallel to ids: heads[i] is the address of the list header for ids[i]. If live is 2 and this
  // pointer is null, both heads read as 0 and two renderers without records result.
  const std::vector<u64> heads = ReadArray<u64>(Read<const void*>(b, 48), live);
  for (u32 i = 0; i < live; ++i) {
    DecodedRenderer r{ids[i], {}};
    // The list header: u32 worker count, pointer to the heads, pointer to the tails.
    const auto* header = reinterpret_cast<const u8*>(static_cast<uintptr_t>(heads[i]));
    if (header) {
      const u32 workers = Read<u32>(header, 0);
      const auto* listHeads = Read<const u8* const*>(header, 8);
      for (u32 w = 0; w < workers && listHeads; ++w) {
        // A record: u64 next, u32 type, 4 bytes padding, u64 payload.
        for (const u8* rec = listHeads[w]; rec; rec = Read<const u8*>(rec, 0)) {
          // Keeps the payload's address for identification, while head starts zeroed and holds the
          // bytes as they were on arrival. An unlisted type copies nothing, leaving head zero.
          DecodedRecord d{static_cast<i32>(w), Read<u32>(rec, 8), Read<const void*>(rec, 16), {}};
          if (d.payload) std::memcpy(d.head, d.payload, HeadBytes(d.type));
          r.records.push_back(d);
        }
      }
    }
    f.live.push_back(std::move(r));
  }
  return f;
}

// Takes the mutex itself, so it must not be called by code that already holds it; thunks that hold
// the lock append to calls_ directly.
void UnityHost::Record(const char* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.emplace_back(call);
}

IUnityInterface* UnityHost::GetInterfaceThunk(const InterfaceGuid* guid) {
  UnityHost* h = Active();
  if (!h || !guid) return nullptr;
  const char* name = *guid == kGraphicsInterfaceGuid          ? "GetInterface:graphics"
                     : *guid == kEngineRendererInterfaceGuid ? "GetInterface:renderer"
                     : *guid == kD3D11InterfaceGuid          ? "GetInterface:d3d11"
                                                             : "GetInterface:other";
  std::lock_guard<std::mutex> lock(h->mutex_);
  // Logged before the lookup, so a request for a removed interface is counted even though it gets
  // null.
  h->calls_.emplace_back(name);
  for (const Entry& e : h->entries_)
    if (e.guid == *guid) return e.ptr;
  return nullptr;
}

void UnityHost::RegisterInterfaceThunk(const InterfaceGuid* guid, IUnityInterface* ptr) {
  UnityHost* h = Active();
  if (!h || !guid) return;
  std::lock_guard<std::mutex> lock(h->mutex_);
  // Replaces any earlier entry for the identifier, defaults included; a null ptr therefore just
  // unregisters it.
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
  // Duplicates are kept, so a callback registered twice fires twice per event.
  if (callback) h->callbacks_.push_back(callback);
}

void UnityHost::UnregisterCallbackThunk(DeviceEventCallback callback) {
  UnityHost* h = Active();
  if (!h) return;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("UnregisterDeviceEventCallback");
  // Removes every registration of the callback, not just one.
  std::erase(h->callbacks_, callback);
}

EngineRendererRecord* UnityHost::GetRendererRecordThunk() {
  UnityHost* h = Active();
  if (!h) return nullptr;
  h->Record("GetRendererRecord");
  // Hands out the host's own record for the plug-in to write into; RendererRecord() shows the same
  // object, and these accesses happen outside the mutex.
  return &h->record_;
}

EngineRendererObject* UnityHost::CreateEngineObjectThunk(u32 creationArgument) {
  UnityHost* h = Active();
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("CreateEngineObject");
  // Ids count up from 1 within each host, so 0 is not given to the first object.
  auto* o = new EngineRendererObject{h->nextEngineId_++, creationArgument, nullptr, nullptr};
  h->objects_.push_back(o);
  return o;
}

void UnityHost::ReceiveFrameListThunk(const void* frameList) {
  UnityHost* h = Active();
  if (!h) return;
  // Decoding touches only the plug-in's memory and local data, so it runs before the lock is
  // taken. A null list still adds an empty frame.
  DecodedFrame f = DecodeFrameList(frameList);
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("ReceiveFrameList");
  h->frames_.push_back(std::move(f));
}

void* UnityHost::GetNativeTextureThunk(u32 id) {
  UnityHost* h = Active();
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->calls_.emplace_back("GetNativeTexture");
  for (const auto& e : h->textures_)
    if (e.first == id) return e.second;
  return nullptr;
}

void* UnityHost::GetD3D11DeviceThunk() {
  UnityHost* h = Active();
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(h->mutex_);
  return h->d3d11Device_;
}

}  // namespace unity
