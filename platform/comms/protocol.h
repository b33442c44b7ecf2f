#pragma once
// The live-debug protocol, version 1: what the authoring tool and the runtime's server say to
// each other over one TCP connection.
//
// Every message is a frame. All multi-byte fields are big-endian, as the runtime's serialised
// attributes are.
//
//   u32 length    bytes of the whole frame, these 8 header bytes included (8 .. kMaxFrameBytes)
//   u16 id        message id (below)
//   u16 reserved  0 when sent, not read
//   payload       length - 8 bytes
//
// A length below 8 or above kMaxFrameBytes cannot be delimited: the server closes the
// connection. A frame that is delimited but has an unknown id, or a payload of another size
// than its id takes, is answered with kError and the connection stays open.
//
// Requests (tool to server) and their answers:
//   kHello           {u32 version}                                 -> kHelloReply
//                    kHelloReply {u32 version, u32 processId, u32 frame}
//   kListDefinitions {}                                            -> kDefinitions
//                    kDefinitions {u32 count, count x u8[16] GUID}
//   kListInstances   {}                                            -> kInstances
//                    kInstances {u32 count, count x {u32 id, u8[16] GUID, u32 outputs}}
//                    (a GUID of 0xFE bytes: the instance's definition is not registered)
//   kGetOutputList   {u32 instance}                                -> kOutputList
//                    kOutputList {u32 instance, u32 count, count x {u16 node, u32 code}}
//   kEnableOutput    {u32 instance, u16 node, u32 code, u8 enable} -> kResult
//   kAttachInstance  {u32 instance, u32 outputFlags}               -> kResult
//                    (flags 0 stops the instance's reports)
//                    kResult {u16 id of the request, u8 ok}
//   anything refused                                               -> kError
//                    kError {u16 id of the refused frame, u16 reason}
//
// Sent by the server at the end of every frame to a connection that attached an instance:
//   kFrameReports    {u32 frame, u32 dropped, u32 count, count x report}
//                    report {u8 kind, u8 0, u16 node, u32 instance, u32 instanceFrame, u32 id,
//                            f32 value} (kinds: ReportKind; id is the task, message or scope)
//
// Lists are cut at kMaxListed entries, so that every answer fits in one frame.
#include <cstddef>
#include <cstring>

#include "common/base/byte_io.h"
#include "common/base/types.h"

namespace comms {

inline constexpr u32 kProtocolVersion = 1;
inline constexpr u32 kHeaderBytes = 8;
inline constexpr u32 kMaxFrameBytes = 64 * 1024;
inline constexpr u32 kMaxListed = 1024;
inline constexpr u32 kGuidBytes = 16;

enum MessageId : u16 {
  kHello = 1,
  kListDefinitions = 2,
  kListInstances = 3,
  kGetOutputList = 4,
  kEnableOutput = 5,
  kAttachInstance = 6,

  kHelloReply = 0x8001,
  kDefinitions = 0x8002,
  kInstances = 0x8003,
  kOutputList = 0x8004,
  kResult = 0x8005,
  kFrameReports = 0x8100,
  kError = 0x80FF,
};

enum ErrorReason : u16 {
  kUnknownMessage = 1,
  kBadPayload = 2,
};

enum class ReportKind : u8 {
  Float = 1,
  Vector3 = 2,
  TaskQueued = 3,
  Message = 4,
  Scalar = 5,
};

// One report of the runtime's debug interface as the server sends it (20 bytes on the wire).
struct Report {
  ReportKind kind;
  u16 node;
  u32 instance;
  u32 frame;
  u32 id;
  f32 value;
};
inline constexpr u32 kReportBytes = 20;

// Payload size a request takes; -1 for an id that is not a request.
inline int RequestPayloadBytes(u16 id) {
  switch (id) {
    case kHello: return 4;
    case kListDefinitions: return 0;
    case kListInstances: return 0;
    case kGetOutputList: return 4;
    case kEnableOutput: return 11;
    case kAttachInstance: return 8;
    default: return -1;
  }
}

struct FrameHeader {
  u32 length = 0;
  u16 id = 0;
};

// What the first bytes of a stream say about the next frame.
enum class HeaderStatus { Incomplete, Ok, Malformed };
inline HeaderStatus ReadFrameHeader(const u8* data, size_t size, FrameHeader& out) {
  if (size < kHeaderBytes) return HeaderStatus::Incomplete;
  base::SpanReader r(data, kHeaderBytes, base::ByteOrder::Big);
  r.Read(out.length);
  r.Read(out.id);
  if (out.length < kHeaderBytes || out.length > kMaxFrameBytes) return HeaderStatus::Malformed;
  return HeaderStatus::Ok;
}

// Writes frames into memory it does not own; a frame that does not fit is not written at all.
class FrameWriter {
 public:
  FrameWriter(u8* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // Starts a frame; false (and nothing written) when not even its header fits.
  bool begin(u16 id) {
    if (open_ || capacity_ - size_ < kHeaderBytes) return false;
    start_ = size_;
    open_ = true;
    overflow_ = false;
    size_ += kHeaderBytes;
    put16At(start_ + 4, id);
    put16At(start_ + 6, 0);
    return true;
  }
  void u8v(u8 v) { raw(&v, 1); }
  void u16v(u16 v) {
    const u16 be = base::FromOrder(v, base::ByteOrder::Big);
    raw(&be, 2);
  }
  void u32v(u32 v) {
    const u32 be = base::FromOrder(v, base::ByteOrder::Big);
    raw(&be, 4);
  }
  void f32v(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    u32v(bits);
  }
  void raw(const void* p, size_t n) {
    if (!open_ || overflow_ || capacity_ - size_ < n || size_ - start_ + n > kMaxFrameBytes) {
      overflow_ = true;
      return;
    }
    std::memcpy(buffer_ + size_, p, n);
    size_ += n;
  }
  // Closes the frame; a frame that overflowed is taken back and false returned.
  bool end() {
    if (!open_) return false;
    open_ = false;
    if (overflow_) {
      size_ = start_;
      return false;
    }
    const u32 be = base::FromOrder(static_cast<u32>(size_ - start_), base::ByteOrder::Big);
    std::memcpy(buffer_ + start_, &be, 4);
    return true;
  }
  size_t size() const { return size_; }
  size_t room() const { return capacity_ - size_; }
  const u8* data() const { return buffer_; }
  // Drops the first n bytes (those sent); an open frame must not be in them.
  void consume(size_t n) {
    if (n >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(buffer_, buffer_ + n, size_ - n);
    size_ -= n;
    start_ = start_ >= n ? start_ - n : 0;
  }
  void clear() {
    size_ = 0;
    open_ = false;
  }

 private:
  void put16At(size_t at, u16 v) {
    const u16 be = base::FromOrder(v, base::ByteOrder::Big);
    std::memcpy(buffer_ + at, &be, 2);
  }
  u8* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  size_t start_ = 0;
  bool open_ = false;
  bool overflow_ = false;
};

}  // namespace comms
