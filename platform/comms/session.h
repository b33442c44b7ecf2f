#pragma once
// One tool connection's side of the protocol (protocol.h), without the socket: bytes in, frames
// handled in order, answers queued. The server moves the bytes; tests and the fuzzer drive a
// session directly. Both buffers are made with the session and never grow.
#include <memory>

#include "common/base/types.h"
#include "platform/comms/interfaces.h"
#include "platform/comms/protocol.h"

namespace comms {

class Session {
 public:
  static constexpr size_t kInputBytes = kMaxFrameBytes;
  static constexpr size_t kOutputBytes = 4 * kMaxFrameBytes;

  Session(const Interfaces& interfaces, u32 connectionId);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes received bytes and handles every frame they complete. False when the stream cannot be
  // delimited any more or an answer finds no room (a peer that does not read): close then.
  bool receive(const void* data, size_t size);
  // The queued answers; the server sends them and consumes what went out.
  FrameWriter& output() { return output_; }
  // Whether the tool attached an instance, and so takes the frame reports.
  bool attached() const { return attached_; }
  u32 connectionId() const { return connectionId_; }
  // Frames refused with kError so far.
  u32 refusedFrames() const { return refused_; }

 private:
  bool handle(u16 id, const u8* payload, u32 size);
  bool answerResult(u16 id, bool ok);
  bool refuse(u16 id, ErrorReason reason);

  Interfaces interfaces_;
  u32 connectionId_;
  std::unique_ptr<u8[]> input_;
  size_t inputSize_ = 0;
  std::unique_ptr<u8[]> outputBytes_;
  FrameWriter output_;
  bool attached_ = false;
  u32 refused_ = 0;
};

}  // namespace comms
