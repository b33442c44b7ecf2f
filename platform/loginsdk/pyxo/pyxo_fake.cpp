// The fake Pyxo client SDK: an in-process COM server whose SDK and data objects are laid out as
// arrays of slots by vtable position, independently of any C++ declaration of the interfaces,
// so a client that calls one position off reaches the wrong method and the record shows it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/unknown.h"
#include "platform/loginsdk/common/call_record.h"
#include "platform/loginsdk/common/delivery_thread.h"
#include "platform/loginsdk/common/export.h"
#include "platform/loginsdk/pyxo/pyxo_controls.h"

namespace {

using Slot = void (*)();

// The server's class id and interface ids.
constexpr CLSID kClsidGlimmerSdk = {0x7D41C0A2, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};
constexpr IID kIidGlimmerSdk = {0x7D41C0A3, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};
constexpr IID kIidGlimmerData = {0x7D41C0A4, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};
constexpr IID kIidGlimmerCallback = {0x7D41C0A5, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};
constexpr HRESULT kNotInitialised = MakeHResult(0x8007139Fu);
constexpr size_t kSdkSlots = 20;   // 0 .. 19
constexpr size_t kDataSlots = 63;  // 0 .. 62

// --- data objects ---

struct DataObject;

struct Property {
  enum Kind { Text, Int, Flag, Object };
  std::string name;
  Kind kind = Text;
  std::u16string text;
  i32 number = 0;
  DataObject* object = nullptr;
};

struct DataState {
  std::atomic<long> refs{1};
  std::mutex mutex;
  std::vector<Property> props;
  std::vector<DataObject*> items;
};

// What the client holds: the vtable pointer first, as every COM object.
struct DataObject {
  const Slot* vtable;
  DataState* state;
};

struct SdkObject;

struct Reaction {
  i32 step;
  i32 call;
  i32 code;
  DataObject* data;
};

struct Fake {
  std::mutex mutex;
  loginsdk::CallRecord calls;
  loginsdk::CallRecord notifications;
  std::map<std::pair<i32, i32>, HRESULT> results;
  std::map<i32, i32> callCounts;
  std::string serial = "PYXO-SERIAL-0001";
  std::vector<Reaction> reactions;
  std::set<SdkObject*> liveSdks;
  std::atomic<int> liveObjects{0};
  loginsdk::DeliveryThread notifier{"PyxoNotify"};
};

Fake& F() {
  static Fake fake;
  return fake;
}

const Slot* DataVtable();
const Slot* SdkVtable();

DataObject* NewData() {
  auto* d = new DataObject{DataVtable(), new DataState()};
  F().liveObjects.fetch_add(1);
  return d;
}

ULONG DataAddRef(DataObject* d) { return static_cast<ULONG>(d->state->refs.fetch_add(1) + 1); }

ULONG DataRelease(DataObject* d) {
  const long left = d->state->refs.fetch_sub(1) - 1;
  if (left < 0) {
    F().calls.Add("Data over-released");
    return 0;
  }
  if (left == 0) {
    for (auto& p : d->state->props) {
      if (p.object) DataRelease(p.object);
    }
    for (DataObject* item : d->state->items) DataRelease(item);
    delete d->state;
    delete d;
    F().liveObjects.fetch_sub(1);
  }
  return static_cast<ULONG>(left);
}

std::string Describe(DataObject* d) {
  if (!d) return "null";
  std::lock_guard<std::mutex> lock(d->state->mutex);
  std::string out = "{";
  bool first = true;
  for (const auto& p : d->state->props) {
    if (!first) out += ' ';
    first = false;
    out += p.name + "=";
    switch (p.kind) {
      case Property::Text: out += loginsdk::Quoted(com::WideToAnsi(p.text)); break;
      case Property::Int: out += std::to_string(p.number); break;
      case Property::Flag: out += "flag:" + std::to_string(p.number); break;
      case Property::Object: out += Describe(p.object); break;
    }
  }
  if (!d->state->items.empty()) {
    out += first ? "[" : " [";
    for (size_t i = 0; i < d->state->items.size(); ++i) {
      if (i) out += ' ';
      out += Describe(d->state->items[i]);
    }
    out += "]";
  }
  return out + "}";
}

// Sets a property; one set of an existing name replaces it where it stands.
void SetProperty(DataObject* d, Property p) {
  DataObject* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(d->state->mutex);
    auto it = std::find_if(d->state->props.begin(), d->state->props.end(),
                           [&](const Property& q) { return q.name == p.name; });
    if (it == d->state->props.end()) {
      d->state->props.push_back(std::move(p));
    } else {
      dropped = it->object;
      *it = std::move(p);
    }
  }
  if (dropped) DataRelease(dropped);
}

bool FindProperty(DataObject* d, const std::string& name, Property& out) {
  std::lock_guard<std::mutex> lock(d->state->mutex);
  for (const auto& p : d->state->props) {
    if (p.name == name) {
      out = p;
      if (out.object) DataAddRef(out.object);
      return true;
    }
  }
  return false;
}

HRESULT Data_QueryInterface(DataObject* self, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, kIidGlimmerData)) return E_NOINTERFACE;
  DataAddRef(self);
  *out = self;
  return S_OK;
}
ULONG Data_AddRef(DataObject* self) { return DataAddRef(self); }
ULONG Data_Release(DataObject* self) { return DataRelease(self); }

template <class Body>
HRESULT Guard(Body body) {
  try {
    return body();
  } catch (const com::HResultError& e) {
    return e.Result();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Data_GetInt(DataObject* self, BSTR name, i32* value) {
  return Guard([&] {
    if (!name || !value) return E_POINTER;
    Property p;
    if (!FindProperty(self, com::BstrToAnsi(name), p) || (p.kind != Property::Int && p.kind != Property::Flag)) {
      if (p.object) DataRelease(p.object);
      return E_INVALIDARG;  // the caller's variable keeps its value
    }
    *value = p.number;
    return S_OK;
  });
}

HRESULT Data_GetString(DataObject* self, BSTR name, BSTR* value) {
  return Guard([&] {
    if (!name || !value) return E_POINTER;
    *value = nullptr;
    Property p;
    if (!FindProperty(self, com::BstrToAnsi(name), p) || p.kind != Property::Text) {
      if (p.object) DataRelease(p.object);
      return E_INVALIDARG;
    }
    *value = SysAllocStringLen(p.text.data(), static_cast<u32>(p.text.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT Data_GetCount(DataObject* self, u32* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> lock(self->state->mutex);
  *count = static_cast<u32>(self->state->items.size());
  return S_OK;
}

HRESULT SetNumber(DataObject* self, BSTR name, i32 value, Property::Kind kind) {
  return Guard([&] {
    if (!name) return E_POINTER;
    Property p;
    p.name = com::BstrToAnsi(name);
    p.kind = kind;
    p.number = value;
    SetProperty(self, std::move(p));
    return S_OK;
  });
}

HRESULT Data_SetBool(DataObject* self, BSTR name, i32 value) { return SetNumber(self, name, value, Property::Flag); }
HRESULT Data_SetInt(DataObject* self, BSTR name, i32 value) { return SetNumber(self, name, value, Property::Int); }

HRESULT Data_SetString(DataObject* self, BSTR name, BSTR value) {
  return Guard([&] {
    if (!name) return E_POINTER;
    Property p;
    p.name = com::BstrToAnsi(name);
    p.kind = Property::Text;
    // By the length prefix only: a text that is not a real BSTR reads wrong here.
    if (value) p.text.assign(value, SysStringLen(value));
    SetProperty(self, std::move(p));
    return S_OK;
  });
}

HRESULT Data_GetData(DataObject* self, BSTR name, DataObject** value) {
  return Guard([&] {
    if (!name || !value) return E_POINTER;
    *value = nullptr;
    Property p;
    if (!FindProperty(self, com::BstrToAnsi(name), p)) return E_INVALIDARG;
    if (p.kind != Property::Object || !p.object) return E_INVALIDARG;
    *value = p.object;  // FindProperty took the reference the caller gets
    return S_OK;
  });
}

HRESULT Data_GetItem(DataObject* self, u32 index, DataObject** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  std::lock_guard<std::mutex> lock(self->state->mutex);
  if (index >= self->state->items.size()) return E_INVALIDARG;
  *item = self->state->items[index];
  DataAddRef(*item);
  return S_OK;
}

// --- SDK objects ---

struct SdkState;

struct SdkObject {
  const Slot* vtable;
  SdkState* state;
};

ULONG SdkAddRef(SdkObject* s);
ULONG SdkRelease(SdkObject* s);

class SdkContainer final : public IConnectionPointContainer {
 public:
  explicit SdkContainer(SdkObject* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return SdkAddRef(owner_); }
  ULONG Release() override { return SdkRelease(owner_); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points) *points = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

 private:
  SdkObject* owner_;
};

HRESULT NextResult(i32 step, i32* callNumber);

class SdkPoint final : public com::ConnectionPoint {
 public:
  using com::ConnectionPoint::ConnectionPoint;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    const HRESULT scripted = NextResult(FakePyxo_Advise, nullptr);
    if (FAILED(scripted)) {
      if (cookie) *cookie = 0;
      F().calls.Add("Advise refused");
      return scripted;
    }
    const HRESULT hr = com::ConnectionPoint::Advise(sink, cookie);
    F().calls.Add(SUCCEEDED(hr) ? "Advise " + std::to_string(*cookie) : "Advise failed");
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override {
    F().calls.Add("Unadvise " + std::to_string(cookie));
    return com::ConnectionPoint::Unadvise(cookie);
  }
};

struct SdkState {
  explicit SdkState(SdkObject* owner) : container(owner), point(&container, kIidGlimmerCallback) {}
  std::atomic<long> refs{1};
  SdkContainer container;
  SdkPoint point;
  std::atomic<bool> initialised{false};
  std::atomic<bool> terminated{false};
};

ULONG SdkAddRef(SdkObject* s) { return static_cast<ULONG>(s->state->refs.fetch_add(1) + 1); }

ULONG SdkRelease(SdkObject* s) {
  long left;
  {
    // Under the fake's lock, so that PostNotify never picks an object that is being deleted.
    std::lock_guard<std::mutex> lock(F().mutex);
    left = s->state->refs.fetch_sub(1) - 1;
    if (left == 0) F().liveSdks.erase(s);
  }
  if (left < 0) {
    F().calls.Add("Sdk over-released");
    return 0;
  }
  if (left == 0) {
    delete s->state;
    delete s;
    F().liveObjects.fetch_sub(1);
  }
  return static_cast<ULONG>(left);
}

HRESULT SdkContainer::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualGUID(riid, IID_IUnknown)) {
    SdkAddRef(owner_);
    *out = owner_;  // one identity for the object
    return S_OK;
  }
  if (!IsEqualGUID(riid, IID_IConnectionPointContainer)) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IConnectionPointContainer*>(this);
  return S_OK;
}

HRESULT SdkContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  const bool ours = IsEqualGUID(riid, kIidGlimmerCallback);
  F().calls.Add(std::string("FindConnectionPoint ") + (ours ? "IGlimmerCallback" : "other"));
  if (!ours) return CONNECT_E_NOCONNECTION;
  owner_->state->point.AddRef();
  *point = &owner_->state->point;
  return S_OK;
}

// Counts the call and gives its scripted answer.
HRESULT NextResult(i32 step, i32* callNumber) {
  std::lock_guard<std::mutex> lock(F().mutex);
  const i32 n = ++F().callCounts[step];
  if (callNumber) *callNumber = n;
  auto it = F().results.find({step, n});
  if (it == F().results.end()) it = F().results.find({step, 0});
  return it == F().results.end() ? S_OK : it->second;
}

// Holds the target and the data of a notification until it is delivered or dropped.
struct Pending {
  SdkObject* target;
  DataObject* data;
  Pending(SdkObject* t, DataObject* d) : target(t), data(d) {}
  ~Pending() {
    if (data) DataRelease(data);
    SdkRelease(target);
  }
};

using NotifyFunction = HRESULT (*)(void* sink, i32 code, void* data);

void Deliver(SdkObject* target, i32 code, DataObject* data) {
  if (target->state->terminated.load()) return;
  std::vector<IUnknown*> sinks = target->state->point.Sinks();
  if (sinks.empty()) F().notifications.Add(std::to_string(code) + " no sink");
  for (IUnknown* sink : sinks) {
    // OnGlimmerNotify is position 3 of the sink's vtable.
    auto notify = reinterpret_cast<NotifyFunction>((*reinterpret_cast<Slot* const*>(sink))[3]);
    const HRESULT hr = notify(sink, code, data);
    char line[48];
    std::snprintf(line, sizeof(line), "%d 0x%08X", code, static_cast<u32>(hr));
    F().notifications.Add(line);
    sink->Release();
  }
}

// Takes over one reference each of target and data.
void PostTo(SdkObject* target, i32 code, DataObject* data) {
  auto pending = std::make_shared<Pending>(target, data);
  F().notifier.Post(target, [pending, code] { Deliver(pending->target, code, pending->data); });
}

void React(SdkObject* self, i32 step, i32 call) {
  std::vector<Reaction> due;
  {
    std::lock_guard<std::mutex> lock(F().mutex);
    auto& all = F().reactions;
    for (auto it = all.begin(); it != all.end();) {
      if (it->step == step && it->call == call) {
        due.push_back(*it);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Reaction& r : due) {
    SdkAddRef(self);
    PostTo(self, r.code, r.data);
  }
}

// One SDK request: recorded, answered by the script (or "not initialised"), then its reactions.
HRESULT Request(SdkObject* self, i32 step, const std::string& line, bool needsInit) {
  F().calls.Add(line);
  i32 call = 0;
  HRESULT hr = NextResult(step, &call);
  if (needsInit && !self->state->initialised.load()) hr = kNotInitialised;
  if (SUCCEEDED(hr)) React(self, step, call);
  return hr;
}

std::string OutText(void* out) { return out ? "out" : "null"; }

HRESULT Sdk_QueryInterface(SdkObject* self, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, kIidGlimmerSdk)) {
    SdkAddRef(self);
    *out = self;
    return S_OK;
  }
  if (IsEqualGUID(riid, IID_IConnectionPointContainer)) return self->state->container.QueryInterface(riid, out);
  return E_NOINTERFACE;
}
ULONG Sdk_AddRef(SdkObject* self) { return SdkAddRef(self); }
ULONG Sdk_Release(SdkObject* self) { return SdkRelease(self); }

HRESULT Sdk_Initialize(SdkObject* self, DataObject* params, i32 flags) {
  return Guard([&] {
    const HRESULT hr = Request(self, FakePyxo_Initialize, "Initialize " + Describe(params) + " " + std::to_string(flags), false);
    if (SUCCEEDED(hr)) self->state->initialised.store(true);
    return hr;
  });
}

HRESULT Sdk_Uninitialize(SdkObject* self, DataObject* params, DataObject** out) {
  return Guard([&] {
    const HRESULT hr = Request(self, FakePyxo_Uninitialize, "Uninitialize " + Describe(params) + " " + OutText(out), false);
    if (SUCCEEDED(hr)) self->state->initialised.store(false);
    return hr;
  });
}

HRESULT Sdk_Terminate(SdkObject* self, i32 a, i32 b) {
  return Guard([&] {
    // The SDK's use ends: nothing more is delivered for this object. The flag is set before the
    // call is recorded, so a delivery that ends once the caller sees the record cannot start the
    // next one.
    self->state->terminated.store(true);
    const HRESULT hr = Request(self, FakePyxo_Terminate, "Terminate " + std::to_string(a) + " " + std::to_string(b), false);
    F().notifier.Cancel(self);
    return hr;
  });
}

HRESULT Sdk_GenerateSerialNumber(SdkObject* self, DataObject* params, DataObject** out) {
  return Guard([&] {
    if (out) *out = nullptr;
    const HRESULT hr = Request(self, FakePyxo_GenerateSerialNumber,
                               "GenerateSerialNumber " + Describe(params) + " " + OutText(out), true);
    if (SUCCEEDED(hr) && out) {
      std::string serial;
      {
        std::lock_guard<std::mutex> lock(F().mutex);
        serial = F().serial;
      }
      DataObject* d = NewData();
      Property p;
      p.name = "result";
      p.text = com::AnsiToWide(serial);
      SetProperty(d, std::move(p));
      *out = d;
    }
    return hr;
  });
}

HRESULT Sdk_LoginByQRCode(SdkObject* self, DataObject* params, DataObject** out) {
  return Guard([&] {
    if (out) *out = nullptr;
    const HRESULT hr = Request(self, FakePyxo_LoginByQRCode, "LoginByQRCode " + Describe(params) + " " + OutText(out), true);
    if (SUCCEEDED(hr) && out) *out = NewData();
    return hr;
  });
}

template <i32 Step>
HRESULT Sdk_Simple(SdkObject* self, DataObject* params, DataObject** out) {
  static const char* const name = Step == FakePyxo_GetLocalLoginList       ? "GetLocalLoginList"
                                  : Step == FakePyxo_LoginByLocalLoginUser ? "LoginByLocalLoginUser"
                                  : Step == FakePyxo_RefreshClientTempKey  ? "RefreshClientTempKey"
                                                                           : "Logout";
  return Guard([&] {
    if (out) *out = nullptr;
    return Request(self, Step, std::string(name) + " " + Describe(params) + " " + OutText(out), Step != FakePyxo_Logout);
  });
}

HRESULT Sdk_CreateData(SdkObject*, DataObject** out) {
  return Guard([&] {
    F().calls.Add("CreateData");
    const HRESULT hr = NextResult(FakePyxo_CreateData, nullptr);
    if (!out) return E_POINTER;
    *out = SUCCEEDED(hr) ? NewData() : nullptr;
    return hr;
  });
}

template <size_t N>
HRESULT SdkUnexpected(void*) {
  F().calls.Add("Unexpected " + std::to_string(N));
  return E_NOTIMPL;
}
template <size_t N>
HRESULT DataUnexpected(void*) {
  F().calls.Add("Data.Unexpected " + std::to_string(N));
  return E_NOTIMPL;
}

template <class Function>
Slot AsSlot(Function f) {
  return reinterpret_cast<Slot>(f);
}

template <size_t... I>
std::array<Slot, sizeof...(I)> SdkSlots(std::index_sequence<I...>) {
  return {AsSlot(&SdkUnexpected<I>)...};
}
template <size_t... I>
std::array<Slot, sizeof...(I)> DataSlots(std::index_sequence<I...>) {
  return {AsSlot(&DataUnexpected<I>)...};
}

const Slot* SdkVtable() {
  static const std::array<Slot, kSdkSlots> table = [] {
    auto t = SdkSlots(std::make_index_sequence<kSdkSlots>());
    t[0] = AsSlot(&Sdk_QueryInterface);
    t[1] = AsSlot(&Sdk_AddRef);
    t[2] = AsSlot(&Sdk_Release);
    t[3] = AsSlot(&Sdk_Initialize);
    t[4] = AsSlot(&Sdk_Uninitialize);
    t[5] = AsSlot(&Sdk_Terminate);
    t[6] = AsSlot(&Sdk_GenerateSerialNumber);
    t[7] = AsSlot(&Sdk_LoginByQRCode);
    t[12] = AsSlot(&Sdk_Simple<FakePyxo_GetLocalLoginList>);
    t[13] = AsSlot(&Sdk_Simple<FakePyxo_LoginByLocalLoginUser>);
    t[14] = AsSlot(&Sdk_Simple<FakePyxo_RefreshClientTempKey>);
    t[18] = AsSlot(&Sdk_Simple<FakePyxo_Logout>);
    t[19] = AsSlot(&Sdk_CreateData);
    return t;
  }();
  return table.data();
}

const Slot* DataVtable() {
  static const std::array<Slot, kDataSlots> table = [] {
    auto t = DataSlots(std::make_index_sequence<kDataSlots>());
    t[0] = AsSlot(&Data_QueryInterface);
    t[1] = AsSlot(&Data_AddRef);
    t[2] = AsSlot(&Data_Release);
    t[13] = AsSlot(&Data_GetInt);
    t[14] = AsSlot(&Data_GetString);
    t[22] = AsSlot(&Data_GetCount);
    t[29] = AsSlot(&Data_SetBool);
    t[35] = AsSlot(&Data_SetInt);
    t[36] = AsSlot(&Data_SetString);
    t[48] = AsSlot(&Data_GetData);
    t[62] = AsSlot(&Data_GetItem);
    return t;
  }();
  return table.data();
}

// --- the server's entry points ---

class ClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // A static object: counted for the record's sake, never deleted.
  ULONG AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
  ULONG Release() override { return static_cast<ULONG>(refs_.fetch_sub(1) - 1); }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    return Guard([&] {
      const bool sdk = IsEqualGUID(riid, kIidGlimmerSdk);
      F().calls.Add(std::string("CreateInstance ") + (sdk ? "IGlimmerSDK" : "other"));
      if (!out) return E_POINTER;
      *out = nullptr;
      const HRESULT scripted = NextResult(FakePyxo_CreateInstance, nullptr);
      if (FAILED(scripted)) return scripted;
      if (outer) return CLASS_E_NOAGGREGATION;
      if (!sdk && !IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
      auto* s = new SdkObject{SdkVtable(), nullptr};
      s->state = new SdkState(s);
      F().liveObjects.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(F().mutex);
        F().liveSdks.insert(s);
      }
      *out = s;
      return S_OK;
    });
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<long> refs_{0};
};

ClassFactory& TheFactory() {
  static ClassFactory factory;
  return factory;
}

}  // namespace

LOGINSDK_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  return Guard([&] {
    const bool ours = IsEqualGUID(clsid, kClsidGlimmerSdk);
    const bool factory = IsEqualGUID(riid, IID_IClassFactory);
    F().calls.Add(std::string("DllGetClassObject ") + (ours ? "clsid ok" : "other") + " " +
                  (factory ? "IClassFactory" : "other"));
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT scripted = NextResult(FakePyxo_DllGetClassObject, nullptr);
    if (FAILED(scripted)) return scripted;
    if (!ours) return CLASS_E_CLASSNOTAVAILABLE;
    return TheFactory().QueryInterface(riid, out);
  });
}

// --- stand-in controls ---

LOGINSDK_EXPORT void FakePyxo_Reset() {
  try {
    std::vector<Reaction> dropped;
    {
      std::lock_guard<std::mutex> lock(F().mutex);
      F().results.clear();
      F().callCounts.clear();
      F().serial = "PYXO-SERIAL-0001";
      dropped.swap(F().reactions);
    }
    for (auto& r : dropped) {
      if (r.data) DataRelease(r.data);
    }
    F().notifier.Cancel(nullptr);
    F().calls.Clear();
    F().notifications.Clear();
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakePyxo_SetMethodResult(int32_t step, int32_t call, int32_t hr) {
  try {
    std::lock_guard<std::mutex> lock(F().mutex);
    F().results[{step, call}] = hr;
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakePyxo_SetSerialNumber(const char* serial) {
  try {
    std::lock_guard<std::mutex> lock(F().mutex);
    F().serial = serial ? serial : "";
  } catch (...) {
  }
}

LOGINSDK_EXPORT void* FakePyxo_NewData() {
  try {
    return NewData();
  } catch (...) {
    return nullptr;
  }
}

LOGINSDK_EXPORT void FakePyxo_ReleaseData(void* data) {
  if (data) DataRelease(static_cast<DataObject*>(data));
}

LOGINSDK_EXPORT void FakePyxo_DataSetText(void* data, const char* name, const char* value) {
  if (!data || !name) return;
  try {
    Property p;
    p.name = name;
    p.kind = Property::Text;
    p.text = com::AnsiToWide(value ? value : "");
    SetProperty(static_cast<DataObject*>(data), std::move(p));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakePyxo_DataSetInt(void* data, const char* name, int32_t value) {
  if (!data || !name) return;
  try {
    Property p;
    p.name = name;
    p.kind = Property::Int;
    p.number = value;
    SetProperty(static_cast<DataObject*>(data), std::move(p));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakePyxo_DataSetObject(void* data, const char* name, void* child) {
  if (!data || !name || !child) return;
  try {
    DataAddRef(static_cast<DataObject*>(child));
    Property p;
    p.name = name;
    p.kind = Property::Object;
    p.object = static_cast<DataObject*>(child);
    SetProperty(static_cast<DataObject*>(data), std::move(p));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakePyxo_DataAddItem(void* data, void* child) {
  if (!data || !child) return;
  try {
    auto* d = static_cast<DataObject*>(data);
    DataAddRef(static_cast<DataObject*>(child));
    std::lock_guard<std::mutex> lock(d->state->mutex);
    d->state->items.push_back(static_cast<DataObject*>(child));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakePyxo_QueueReaction(int32_t step, int32_t call, int32_t code, void* data) {
  try {
    if (data) DataAddRef(static_cast<DataObject*>(data));
    std::lock_guard<std::mutex> lock(F().mutex);
    F().reactions.push_back(Reaction{step, call, code, static_cast<DataObject*>(data)});
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakePyxo_PostNotify(int32_t code, void* data) {
  try {
    std::vector<SdkObject*> targets;
    {
      std::lock_guard<std::mutex> lock(F().mutex);
      for (SdkObject* s : F().liveSdks) {
        s->state->refs.fetch_add(1);  // alive: SdkRelease removes objects under this lock
        targets.push_back(s);
      }
    }
    for (SdkObject* s : targets) {
      if (data) DataAddRef(static_cast<DataObject*>(data));
      PostTo(s, code, static_cast<DataObject*>(data));
    }
  } catch (...) {
  }
}

LOGINSDK_EXPORT int32_t FakePyxo_WaitIdle(uint32_t timeoutMs) {
  try {
    return F().notifier.WaitIdle(timeoutMs) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT uint64_t FakePyxo_Calls(char* buffer, uint64_t size) {
  try {
    return F().calls.Export(buffer, size);
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT uint64_t FakePyxo_Notifications(char* buffer, uint64_t size) {
  try {
    return F().notifications.Export(buffer, size);
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT int32_t FakePyxo_LiveObjects() { return F().liveObjects.load(); }

LOGINSDK_EXPORT int32_t FakePyxo_SinkCount() {
  std::lock_guard<std::mutex> lock(F().mutex);
  size_t n = 0;
  for (SdkObject* s : F().liveSdks) n += s->state->point.SinkCount();
  return static_cast<int32_t>(n);
}
