// Seeds of the live-debug session target: a selector byte (chunk size, reading peer), then
// streams of well-formed requests, and the same with lengths and payloads that lie.
#include "common/base/byte_io.h"
#include "platform/comms/protocol.h"
#include "tests/fuzz/support/fuzz_seeds.h"

namespace {

void Frame(base::ByteBuilder& b, u16 id, std::initializer_list<u32> words, u32 length = 0) {
  b.Write(length ? length : static_cast<u32>(comms::kHeaderBytes + 4 * words.size()));
  b.Write(id);
  b.Write(static_cast<u16>(0));
  for (u32 w : words) b.Write(w);
}

std::vector<u8> Stream(u8 selector, bool lying) {
  base::ByteBuilder b(base::ByteOrder::Big);
  b.Write(selector);
  Frame(b, comms::kHello, {comms::kProtocolVersion});
  Frame(b, comms::kListDefinitions, {});
  Frame(b, comms::kListInstances, {});
  Frame(b, comms::kGetOutputList, {1});
  // kEnableOutput: instance, node 3 and code 6 packed over two words, enable.
  b.Write(static_cast<u32>(comms::kHeaderBytes + 11));
  b.Write(static_cast<u16>(comms::kEnableOutput));
  b.Write(static_cast<u16>(0));
  b.Write(u32(1));
  b.Write(u16(3));
  b.Write(u32(6));
  b.Write(u8(1));
  Frame(b, comms::kAttachInstance, {1, 16});
  if (lying) {
    Frame(b, comms::kGetOutputList, {1}, 10);
    Frame(b, 0x7777, {1, 2, 3});
    Frame(b, comms::kHello, {}, comms::kMaxFrameBytes + 8);
  }
  return b.Take();
}

}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  return {Stream(0x7F, false), Stream(0x00, false), Stream(0x0B, true), Stream(0x83, true)};
}
