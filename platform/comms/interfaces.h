#pragma once
// The three interfaces a program hands the live-debug server: what it runs (runtime target),
// what happens when the tool picks an instance (connection handler), and which outputs of each
// instance the tool watches (network list). The server calls them on the thread that runs its
// frame operations.
#include "common/base/types.h"

namespace comms {

struct Guid {
  u8 bytes[16];
};

class RuntimeTarget {
 public:
  virtual ~RuntimeTarget() = default;
  virtual u32 getNumNetworkDefinitions() = 0;
  // Writes up to max GUIDs of the registered definitions; the number written.
  virtual u32 getNetworkDefinitionGuids(Guid* out, u32 max) = 0;
  // Writes up to max ids of the registered instances, in id order; the number written.
  virtual u32 getNetworkInstanceIds(u32* out, u32 max) = 0;
  // The GUID of an instance's definition; false, and all 0xFE bytes, when either is unknown.
  virtual bool getNetworkDefinitionGuid(u32 instanceId, Guid& out) = 0;
  virtual const char* getNetworkName(u32 instanceId) = 0;
  virtual bool isNetworkDefinitionLoaded(const Guid& guid) = 0;
  // Keeps (or stops keeping) an instance node's output of a kind for the tool; false when the
  // instance has no network.
  virtual bool setNodeOutputKept(u32 instanceId, u16 node, u32 code, bool keep) = 0;
};

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // The tool on connection `connection` wants the reports of `outputFlags` from an instance.
  virtual bool attachInstance(u32 connection, u32 outputFlags, u32 instanceId) = 0;
};

class NetworkList {
 public:
  explicit NetworkList(RuntimeTarget* target) : target_(target) {}
  virtual ~NetworkList() = default;

  // Counts the frames the server serviced.
  void advanceFrame() { ++frame_; }
  u32 frame() const { return frame_; }

  // The tool's output-data command. The kit's part asks the target to keep the output; a
  // program's override calls it first and then keeps its own list.
  virtual bool enableOutputData(u32 instanceId, u16 node, u32 code, bool enable) {
    return target_ && target_->setNodeOutputKept(instanceId, node, code, enable);
  }
  // Entries of an instance's output list: 0 entries, and 0xFFFF for either field, when the id
  // has none.
  virtual u32 getNumOutputs(u32 instanceId) = 0;
  virtual u32 getOutputNodeId(u32 instanceId, u32 index) = 0;
  virtual u32 getOutputTypeCode(u32 instanceId, u32 index) = 0;

 protected:
  RuntimeTarget* target_;
  u32 frame_ = 0;
};

// What the server is made with.
struct Interfaces {
  ConnectionHandler* connectionHandler = nullptr;
  RuntimeTarget* runtimeTarget = nullptr;
  NetworkList* networkList = nullptr;
};

}  // namespace comms
