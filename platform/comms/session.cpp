/*
 * Turns one connection's byte stream into requests and queued answers. receive gathers bytes in
 * input_, cuts them into frames and passes each to handle, which checks the payload size, asks the
 * program's interfaces and writes one answer frame into output_. Nothing is sent here; the server
 * drains output_. A false from receive means that the stream cannot be delimited or an answer
 * could not be queued, and the server then closes the connection.
 */
#include "platform/comms/session.h"

#include <algorithm>
#include <cstring>

#include "platform/os/thread.h"

namespace comms {

// Members are initialised in the order the class declares them, so outputBytes_ must be declared
// ahead of output_, which takes its pointer.
Session::Session(const Interfaces& interfaces, u32 connectionId)
    : interfaces_(interfaces),
      connectionId_(connectionId),
      input_(new u8[kInputBytes]),
      outputBytes_(new u8[kOutputBytes]),
      output_(outputBytes_.get(), kOutputBytes) {}

// A 12-byte kHello arriving as 5 and then 7 bytes stays in input_ after the first call, since its
// header is incomplete, and is handled on the second.
bool Session::receive(const void* data, size_t size) {
  const u8* in = static_cast<const u8*>(data);
  while (size > 0) {
    const size_t take = std::min(size, kInputBytes - inputSize_);
    std::memcpy(input_.get() + inputSize_, in, take);
    inputSize_ += take;
    in += take;
    size -= take;
    // Every frame fits in the input buffer, so a full buffer always holds a whole frame.
    size_t at = 0;
    for (;;) {
      FrameHeader h;
      const HeaderStatus status = ReadFrameHeader(input_.get() + at, inputSize_ - at, h);
      if (status == HeaderStatus::Malformed) return false;
      if (status == HeaderStatus::Incomplete || inputSize_ - at < h.length) break;
      if (!handle(h.id, input_.get() + at + kHeaderBytes, h.length - kHeaderBytes)) return false;
      at += h.length;
    }
    if (at) {
      std::memmove(input_.get(), input_.get() + at, inputSize_ - at);
      inputSize_ -= at;
    }
  }
  return true;
}

// True means the error frame was queued, so a refused request leaves the connection open.
bool Session::refuse(u16 id, ErrorReason reason) {
  ++refused_;
  if (!output_.begin(kError)) return false;
  output_.u16v(id);
  output_.u16v(reason);
  return output_.end();
}

bool Session::answerResult(u16 id, bool ok) {
  if (!output_.begin(kResult)) return false;
  output_.u16v(id);
  output_.u8v(ok ? 1 : 0);
  return output_.end();
}

bool Session::handle(u16 id, const u8* payload, u32 size) {
  const int expected = RequestPayloadBytes(id);
  if (expected < 0) return refuse(id, kUnknownMessage);
  // This exact match lets the reads below go unchecked: kEnableOutput, for one, reads 4 + 2 + 4 +
  // 1 = 11 bytes. Negative sizes have already left, so the cast keeps the value.
  if (static_cast<u32>(expected) != size) return refuse(id, kBadPayload);
  base::SpanReader r(payload, size, base::ByteOrder::Big);
  RuntimeTarget* target = interfaces_.runtimeTarget;
  NetworkList* list = interfaces_.networkList;
  switch (id) {
    case kHello: {
      if (!output_.begin(kHelloReply)) return false;
      output_.u32v(kProtocolVersion);
      output_.u32v(os::CurrentProcessId());
      output_.u32v(list ? list->frame() : 0);
      return output_.end();
    }
    case kListDefinitions: {
      Guid guids[kMaxListed];
      // The outer min keeps the loop inside the array even if the target returns more than max.
      // The longest list makes a frame of 8 + 4 + 1024 * 16 = 16396 bytes.
      const u32 n = target ? std::min(target->getNetworkDefinitionGuids(guids, kMaxListed), kMaxListed) : 0;
      if (!output_.begin(kDefinitions)) return false;
      output_.u32v(n);
      for (u32 i = 0; i < n; ++i) output_.raw(guids[i].bytes, kGuidBytes);
      return output_.end();
    }
    case kListInstances: {
      u32 ids[kMaxListed];
      const u32 n = target ? std::min(target->getNetworkInstanceIds(ids, kMaxListed), kMaxListed) : 0;
      if (!output_.begin(kInstances)) return false;
      output_.u32v(n);
      for (u32 i = 0; i < n; ++i) {
        Guid guid;
        // An instance without a known definition still gets a full entry, so the count already
        // written stays right.
        if (!target->getNetworkDefinitionGuid(ids[i], guid)) std::memset(guid.bytes, 0xFE, kGuidBytes);
        output_.u32v(ids[i]);
        output_.raw(guid.bytes, kGuidBytes);
        output_.u32v(list ? list->getNumOutputs(ids[i]) : 0);
      }
      return output_.end();
    }
    case kGetOutputList: {
      u32 instance = 0;
      r.Read(instance);
      const u32 n = list ? std::min(list->getNumOutputs(instance), kMaxListed) : 0;
      if (!output_.begin(kOutputList)) return false;
      output_.u32v(instance);
      output_.u32v(n);
      for (u32 i = 0; i < n; ++i) {
        output_.u16v(static_cast<u16>(list->getOutputNodeId(instance, i)));
        output_.u32v(list->getOutputTypeCode(instance, i));
      }
      return output_.end();
    }
    case kEnableOutput: {
      u32 instance = 0, code = 0;
      u16 node = 0;
      u8 enable = 0;
      r.Read(instance);
      r.Read(node);
      r.Read(code);
      r.Read(enable);
      return answerResult(id, list && list->enableOutputData(instance, node, code, enable != 0));
    }
    case kAttachInstance: {
      u32 instance = 0, flags = 0;
      r.Read(instance);
      r.Read(flags);
      ConnectionHandler* handler = interfaces_.connectionHandler;
      const bool ok = handler && handler->attachInstance(connectionId_, flags, instance);
      // A refused attach does not undo an earlier successful one.
      attached_ = attached_ || ok;
      return answerResult(id, ok);
    }
    default:
      return refuse(id, kUnknownMessage);
  }
}

}  // namespace comms
