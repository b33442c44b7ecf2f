#pragma once
// The configuration readers over hostile data: whatever the bytes say, a read never runs past
// the end, and a record that reads is written back to bytes that read to the same record.
#include <cstdlib>
#include <cstring>

#include "core/io/byte_stream.h"

template <typename Object, typename Read, typename Write>
int FuzzConfigReader(const u8* data, size_t size, Read read, Write write) {
  Object o;
  corvane::ByteReader r(data, size);
  if (!read(r, o)) return 0;
  corvane::ByteWriter w;
  write(o, w);
  // The written form is the consumed prefix of the input, byte for byte.
  if (w.Size() != r.position() || (w.Size() && std::memcmp(w.Data(), data, w.Size()) != 0)) std::abort();
  Object back;
  corvane::ByteReader br(w.Data(), w.Size());
  if (!read(br, back) || br.remaining() != 0 || !(back == o)) std::abort();
  return 0;
}
