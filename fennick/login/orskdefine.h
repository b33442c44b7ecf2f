#pragma once
// Results travel from their producers (server answers, SDK callbacks, the token refresh) to
// their consumers through one holder per record type: a consumer registers a callback under an
// observer id, a producer commits a record with the id and the request's seqID, and the holder
// calls the callback at once, on the committing thread.
//
// One mutex guards every holder's map and the caller's observer pointer. It is held only to look
// a callback up: callbacks commit further results (observer 108's commits to 102), so they run
// after it is released.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/login/orskloginret.h"

namespace Nimbra::ORSK {

std::mutex& InnerObserverMutex();

template <typename T>
struct InnerRecordName;
template <>
struct InnerRecordName<InnerBaseRet> {
  static constexpr const char* value = "InnerBaseRet";
};
template <>
struct InnerRecordName<InnerLoginRet> {
  static constexpr const char* value = "InnerLoginRet";
};
template <>
struct InnerRecordName<InnerQrCodeRet> {
  static constexpr const char* value = "InnerQrCodeRet";
};
template <>
struct InnerRecordName<InnerLoginPluginRet> {
  static constexpr const char* value = "InnerLoginPluginRet";
};

template <typename T>
class ORSKInnerObserverHolder {
 public:
  using Callback = void (*)(const T& result, const char* seqID);

  struct TaskParams {
    T result;
    i32 observerID;
    String seqID;
  };

  static void RegisterObserver(i32 observerID, Callback callback) {
    {
      std::lock_guard<std::mutex> lock(InnerObserverMutex());
      Observers().erase(observerID);
      Observers().emplace(observerID, callback);
    }
    commitCacheTask();
  }

  static void CommitToTaskQueue(const T& result, i32 observerID, const String& seqID) {
    TaskParams* task = new TaskParams{result, observerID, seqID};
    Log(kCommit, __LINE__, "CallbackOnMainThread observerID:%d, seqID:%s", observerID, task->seqID.data());
    CallbackOnMainThread(task);
  }

  static void CallbackOnMainThread(TaskParams* task) {
    Callback callback = nullptr;
    {
      std::lock_guard<std::mutex> lock(InnerObserverMutex());
      auto found = Observers().find(task->observerID);
      if (found != Observers().end()) callback = found->second;
    }
    if (callback) {
      Log(kCallback, __LINE__, "observer address %p of observerID : %d", reinterpret_cast<void*>(callback),
          task->observerID);
      // A copy of its own: the committed text may go as soon as the commit returns.
      const std::string seqID = task->seqID.str();
      callback(task->result, seqID.c_str());
    } else {
      Log(kCallback, __LINE__, "can not get inner callback for %u, make sure you have define",
          static_cast<unsigned>(task->observerID));
    }
    delete task;
  }

  // Nothing of the library fills the cache: registering only reports its size.
  static void commitCacheTask() {
    unsigned long left = 0;
    Log(kCache, __LINE__, "mTaskParamsHolder size: %lu, after commitCacheTask", left);
  }

  static bool CommitCacheToTaskQueue(const T&, i32 observerID, const String&) {
    bool registered = false;
    {
      std::lock_guard<std::mutex> lock(InnerObserverMutex());
      registered = Observers().count(observerID) != 0;
    }
    if (registered) Log(kCacheCommit, __LINE__, "DispatchAsyncMainThread %d", observerID);
    return registered;
  }

  // Tests: drops every registration.
  static void ClearForTesting() {
    std::lock_guard<std::mutex> lock(InnerObserverMutex());
    Observers().clear();
  }

 private:
  enum Operation { kCommit, kCallback, kCache, kCacheCommit, kOperationCount };

  // Never freed: results may still be committed while the process ends.
  static std::map<i32, Callback>& Observers() {
    static auto* observers = new std::map<i32, Callback>();
    return *observers;
  }

  struct Names {
    char text[kOperationCount][160];
    Names() {
      const char* operations[kOperationCount] = {"CommitToTaskQueue", "CallbackOnMainThread", "commitCacheTask",
                                                 "CommitCacheToTaskQueue"};
      for (int i = 0; i < kOperationCount; ++i) {
        std::snprintf(text[i], sizeof text[i], "Nimbra::ORSK::ORSKInnerObserverHolder<class Nimbra::ORSK::%s>::%s",
                      InnerRecordName<T>::value, operations[i]);
      }
    }
  };

  template <typename... Args>
  static void Log(Operation operation, i32 line, const char* format, Args... args) {
    static const Names names;  // trivially destructible: outlives every other static
    ORSKLogger::GetInstance()->Log(ORSK_LOG_D, "orskdefine", names.text[operation], line, format, args...);
  }
};

}  // namespace Nimbra::ORSK
