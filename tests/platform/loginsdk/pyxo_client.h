#pragma once
// Drives the fake Pyxo SDK the way the login library's binding does: loads the server with
// CoLoadLibrary, makes the SDK object through its class factory and advises an event sink on
// its connection point. Everything goes through our declaration of the SDK's interfaces.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fennick/thirdsdk/pyxo/pyxoglimmer.h"
#include "platform/com/com_object.h"
#include "platform/com/library_loader.h"
#include "platform/os/thread.h"

namespace pyxotest {

using PyxoGlimmerLib::IGlimmerCallback;
using PyxoGlimmerLib::IGlimmerData;
using PyxoGlimmerLib::IGlimmerSDK;

// What a sink saw of one notification.
struct Event {
  i32 code;
  std::string thread;
  std::string values;  // "name=value" of the names the sink was told to read, space-separated
};

class Sink : public ATL::CComMultiThreadObjectRoot, public IGlimmerCallback {
 public:
  static std::span<const ATL::ComMapEntry> ComMap() {
    static const ATL::ComMapEntry map[] = {
        ATL::ComMapEntryFor<Sink, IGlimmerCallback>(PyxoGlimmerLib::IID_IGlimmerCallback)};
    return map;
  }
  HRESULT OnGlimmerNotify(i32 code, IGlimmerData* result) override;

  std::vector<std::string> texts;  // names read with the get-text position
  std::vector<std::string> ints;   // names read with the get-integer position
  std::function<void(i32 code, IGlimmerData* result)> hook;  // runs after the reads
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};
using SinkObject = ATL::CComObject<Sink>;

// The text of a named member of a data object ("<none>" when the SDK has none).
std::string ReadText(IGlimmerData* data, const char* name);

std::u16string Wide(const std::string& path);

class Client {
 public:
  ~Client() { Close(); }
  // Loads the server at path and creates an SDK object; false with the failing HRESULT in hr.
  bool Create(const std::string& path);
  // Creates a sink and advises it; false when the SDK refused.
  bool Advise();
  void Unadvise();
  void Close();

  IGlimmerSDK* sdk = nullptr;
  SinkObject* sink = nullptr;
  DWORD cookie = 0;
  HRESULT hr = S_OK;
  HMODULE module = nullptr;
};

}  // namespace pyxotest
