#pragma once
// Attribute-type slots and other registered functions whose providers have not landed yet:
// X(type, class, provider). Stubs are named <class>_<slot> in KR::pending. When a provider
// lands, delete its line and register the real function in krRegistrations.cpp.
#include "kinet/krRegistry.h"

// Types with a locate/dislocate pair of their own.
#define KR_PENDING_ATTRIB_LOCATES(X)                     \
  X(47, AttribDataPhysicsState, kUnspecified)            \
  X(48, AttribDataPhysicsInitialisation, kUnspecified)   \
  X(81, AttribDataEmitMessageOnCpValue, kUnspecified)

// Types that borrow another type's pair: X(type, class whose pair it uses).
#define KR_PENDING_ATTRIB_SHARED_LOCATES(X)

#define KR_PENDING_ATTRIB_MEMREQS(X)                       \
  X(47, AttribDataPhysicsState, kUnspecified)              \

#define KR_PENDING_ATTRIB_RELOCATES(X)                                  \
  X(47, AttribDataPhysicsState, kUnspecified)                           \

#define KR_PENDING_ATTRIB_SERIALISES(X)

// Services of the node library the network calls: X(index, name).
#define KR_PENDING_SERVICES(X)

namespace KR::pending {

#define KR_DECLARE_PENDING_LD(type, cls, provider) \
  void cls##_locate(AttribData*);                  \
  void cls##_dislocate(AttribData*);
#define KR_DECLARE_PENDING_M(type, cls, provider) \
  void cls##_getMemoryRequirements(AttribMemoryRequirements&, const NetworkDef*);
#define KR_DECLARE_PENDING_R(type, cls, provider) void cls##_relocate(AttribData*, void*);
#define KR_DECLARE_PENDING_S(type, cls, provider) u32 cls##_serialise(void*, void*, const AttribData*, void*);
KR_PENDING_ATTRIB_LOCATES(KR_DECLARE_PENDING_LD)
KR_PENDING_ATTRIB_MEMREQS(KR_DECLARE_PENDING_M)
KR_PENDING_ATTRIB_RELOCATES(KR_DECLARE_PENDING_R)
KR_PENDING_ATTRIB_SERIALISES(KR_DECLARE_PENDING_S)

}  // namespace KR::pending
