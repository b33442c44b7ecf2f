#pragma once
// The live-debug kit's client: what a network's debug interface forwards its reports to. The
// virtual slots are in the kit's order; the runtime calls slots 2, 4 to 8 and 10 to 12. Every
// report starts with the network's instance ID and its frame counter. The default bodies do
// nothing, so a client overrides only what it records.
#include "common/base/types.h"

namespace comms {

class DebugClient {
 public:
  virtual ~DebugClient() = default;                                                       // 0
  virtual void beginInstance(u32 /*instanceID*/, u32 /*frame*/) {}                         // 1
  virtual void logFloat(u32 /*instanceID*/, u32 /*frame*/, u16 /*node*/, const char* /*name*/, f32 /*value*/,
                        const f32* /*extra*/, u32 /*numExtra*/) {}                          // 2
  virtual void endInstance(u32 /*instanceID*/, u32 /*frame*/) {}                           // 3
  virtual void logVector3(u32 /*instanceID*/, u32 /*frame*/, u16 /*node*/, const char* /*name*/,
                          const f32* /*xyz*/, const f32* /*extra*/, u32 /*numExtra*/) {}    // 4
  virtual void taskQueued(u32 /*instanceID*/, u32 /*frame*/, u32 /*taskID*/, const char* /*taskName*/,
                          u16 /*owningNode*/) {}                                           // 5
  virtual void taskParameter(u32 /*instanceID*/, u32 /*frame*/, u32 /*taskID*/, const char* /*semanticName*/,
                             u16 /*owner*/, u16 /*target*/, u32 /*validFrame*/, bool /*isInput*/,
                             bool /*isOutput*/, u16 /*lifespan*/) {}                        // 6
  virtual void taskQueueEnd(u32 /*instanceID*/, u32 /*frame*/, u32 /*taskID*/) {}          // 7
  virtual void message(u32 /*instanceID*/, u32 /*frame*/, u32 /*messageID*/, u16 /*targetNode*/,
                       u8 /*status*/) {}                                                   // 8
  virtual void controlParam(u32 /*instanceID*/, u32 /*frame*/, u16 /*node*/, const void* /*data*/,
                            u32 /*size*/) {}                                               // 9
  virtual void notify() {}                                                                 // 10
  virtual void scalarValue(u32 /*instanceID*/, u32 /*frame*/, u32 /*scopeString*/, u16 /*node*/,
                           const char* /*name*/, f32 /*value*/, u32 /*extra*/) {}           // 11
  // A debug-draw point: position (x, y, z), size and colour bytes r, g, b, a in memory order.
  virtual void drawPoint(u32 /*instanceID*/, u32 /*frame*/, u16 /*node*/, const f32* /*position*/, f32 /*size*/,
                         const u8* /*colour*/) {}                                          // 12
};

}  // namespace comms
