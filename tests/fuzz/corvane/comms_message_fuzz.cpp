// Feeds arbitrary bytes to a live-debug session as a tool's stream: the first byte chooses the
// size of the chunks the stream arrives in (1 to 128 bytes) and whether the peer reads the
// answers; the rest is the stream. The session must refuse what it cannot use and never read
// past what arrived. The program side answers with small fixed tables.
//
// Its seed corpus comes from comms_message_seeds.cpp.
#include <algorithm>
#include <cstring>

#include "platform/comms/session.h"

namespace {

class Target : public comms::RuntimeTarget {
 public:
  u32 getNumNetworkDefinitions() override { return 3; }
  u32 getNetworkDefinitionGuids(comms::Guid* out, u32 max) override {
    const u32 n = std::min<u32>(3, max);
    for (u32 i = 0; i < n; ++i) std::memset(out[i].bytes, static_cast<int>(i), 16);
    return n;
  }
  u32 getNetworkInstanceIds(u32* out, u32 max) override {
    const u32 n = std::min<u32>(2, max);
    for (u32 i = 0; i < n; ++i) out[i] = i + 1;
    return n;
  }
  bool getNetworkDefinitionGuid(u32 id, comms::Guid& out) override {
    std::memset(out.bytes, id == 1 ? 1 : 0xFE, 16);
    return id == 1;
  }
  const char* getNetworkName(u32) override { return "?"; }
  bool isNetworkDefinitionLoaded(const comms::Guid& g) override { return g.bytes[0] < 3; }
  bool setNodeOutputKept(u32 id, u16, u32, bool) override { return id == 1 || id == 2; }
};

class List : public comms::NetworkList {
 public:
  explicit List(comms::RuntimeTarget* t) : comms::NetworkList(t) {}
  u32 getNumOutputs(u32 id) override { return id == 1 ? 3 : 0; }
  u32 getOutputNodeId(u32 id, u32 i) override { return id == 1 && i < 3 ? i : 0xFFFF; }
  u32 getOutputTypeCode(u32 id, u32 i) override { return id == 1 && i < 3 ? 6 + i : 0xFFFF; }
};

class Handler : public comms::ConnectionHandler {
 public:
  bool attachInstance(u32, u32, u32 id) override { return id == 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size == 0) return 0;
  static Target target;
  static List list(&target);
  static Handler handler;
  const size_t chunk = 1 + (data[0] & 0x7F);
  const bool peerReads = (data[0] & 0x80) == 0;
  comms::Session session({&handler, &target, &list}, 1);
  for (size_t at = 1; at < size;) {
    const size_t n = std::min(chunk, size - at);
    if (!session.receive(data + at, n)) break;
    if (peerReads) session.output().consume(session.output().size());
    at += n;
  }
  return 0;
}
