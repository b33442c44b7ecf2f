#pragma once
// Long-lived objects that react to the host application's life cycle. Each one is in the
// observer manager's set from its construction to its destruction.
#include <string>

namespace Nimbra::ORSK {

class IObserver {
 public:
  virtual ~IObserver() = default;
};

class ORSKLifeCycleAble : public IObserver {
 public:
  ORSKLifeCycleAble();
  // Delivers one life-cycle event by its exact name: onCreate, onResume, onPause, onStart, onStop.
  virtual void Change(const std::string& event);
  ~ORSKLifeCycleAble() override;
  virtual void OnCreate();
  virtual void OnStart();
  virtual void OnResume() = 0;
  virtual void OnPause() = 0;
  virtual void OnStop();
};

}  // namespace Nimbra::ORSK
