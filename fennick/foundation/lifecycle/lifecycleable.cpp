#include "fennick/foundation/lifecycle/lifecycleable.h"

#include <cstdio>

#include "fennick/foundation/tools/observermanager.h"
#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

ORSKLifeCycleAble::ORSKLifeCycleAble() {
  ORSK_LOGD("ORSKLifeCycleAble constructor");
  ORSKObserverManager::AddObserver(this);
}

ORSKLifeCycleAble::~ORSKLifeCycleAble() {
  ORSK_LOGD("ORSKLifeCycleAble ~~~~ ");
  ORSKObserverManager::RemoveObserver(this);
}

void ORSKLifeCycleAble::Change(const std::string& event) {
  if (event.empty()) {
    ORSK_LOGE("tag must not be empty");
  } else if (event == "onCreate") {
    OnCreate();
  } else if (event == "onResume") {
    OnResume();
  } else if (event == "onPause") {
    OnPause();
  } else if (event == "onStart") {
    OnStart();
  } else if (event == "onStop") {
    OnStop();
  } else {
    ORSK_LOGD("%s have not define yet", event.c_str());
  }
}

void ORSKLifeCycleAble::OnCreate() { std::puts("not implement onStart"); }
void ORSKLifeCycleAble::OnStart() { std::puts("not implement onStart"); }
void ORSKLifeCycleAble::OnStop() { std::puts("not implement onStop"); }

}  // namespace Nimbra::ORSK
