/*
 * Hands every caller the same controller, built on the first call.
 */
#include "kinet/krCharacterControllerInterface.h"

namespace KR {

NullCharacterController& NullCharacterController::instance() {
  static NullCharacterController s_controller;
  return s_controller;
}

}  // namespace KR
