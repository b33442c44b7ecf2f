#pragma once
// What the runtime asks of the character a network animates: the network's character-controller
// pointer (Network::create, Network::getCharacterController) is this interface. Callers are the
// ray-cast transition condition, the ray-cast operator and the uneven-terrain ground probes, on
// the thread that updates the network or on the worker that runs its tasks, so implementations
// must be safe to call from several workers at once.
#include "common/base/types.h"

namespace KR {

class Network;
struct AttribData;

class CharacterControllerInterface {
 public:
  // The four 16-byte output slots of a ray cast: slot 0 holds the hit distance along the ray in
  // x (the rest 0), then the hit position, the hit face's normal and the hit object's velocity.
  enum RayOutput : u32 { kRayDistance = 0, kRayPosition = 1, kRayNormal = 2, kRayVelocity = 3 };

  virtual ~CharacterControllerInterface() = default;
  // Casts from `start` along `delta` (world space; the segment start .. start + delta). On a hit
  // fills the outputs and answers true.
  virtual bool castRay(const f32 start[3], const f32 delta[3], f32 outputs[4][4], Network* net) = 0;
  // The ray-cast operator's cast (start and delta in world space): on a hit, the distance along
  // the ray, the hit position and normal and one further value whose meaning is the
  // implementer's. Every cast misses unless an implementation says otherwise.
  virtual bool castRayForOperator(const f32* /*start*/, const f32* /*delta*/, f32& /*distance*/, f32* /*position*/,
                                  f32* /*normal*/, void* /*further*/, Network* /*net*/) {
    return false;
  }
  // Asks the character to override one of its controller properties in `frame`; ignored unless
  // an implementation says otherwise.
  virtual void overrideProperty(u16 /*propertyID*/, const AttribData* /*value*/, u16 /*priority*/, u32 /*frame*/) {}
};

// The character the animation manager hands every network: no world to query, so every ray
// misses. Stateless, one instance for the process.
class NullCharacterController final : public CharacterControllerInterface {
 public:
  bool castRay(const f32*, const f32*, f32 (*)[4], Network*) override { return false; }
  static NullCharacterController& instance();
};

}  // namespace KR
