// Seeds of the byte reader target: a script byte (two bits per read: string, byte run, count,
// u32), then well-formed runs and values for it, and a few that fail at their edge.
#include <string>

#include "common/base/byte_io.h"
#include "tests/fuzz/support/fuzz_seeds.h"

namespace {

enum Read : u8 { kString = 0, kBytes = 1, kCount = 2, kU32 = 3 };

u8 Script(Read a, Read b, Read c, Read d) { return u8(a | b << 2 | c << 4 | d << 6); }

void Run(base::ByteBuilder& b, const std::string& text) {
  b.Write<i32>(i32(text.size()));
  b.WriteRaw(text.data(), text.size());
}

}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  std::vector<std::vector<u8>> out;
  {
    base::ByteBuilder b;
    b.Write<u8>(Script(kString, kBytes, kCount, kU32));
    for (int round = 0; round < 3; ++round) {
      Run(b, "Walk");
      Run(b, std::string(17, char('a' + round)));
      b.Write<u32>(u32(round * 500));
      b.Write<u32>(0xDEADBEEFu);
    }
    out.push_back(b.Take());
  }
  {
    base::ByteBuilder b;  // strings only: empty, short, longer
    b.Write<u8>(Script(kString, kString, kString, kString));
    for (const char* s : {"", "x", "Network", "a longer name with spaces"}) Run(b, s);
    out.push_back(b.Take());
  }
  {
    base::ByteBuilder b;  // counts at and past the limit of 1000
    b.Write<u8>(Script(kCount, kCount, kCount, kCount));
    for (u32 n : {0u, 999u, 1000u, 1001u}) b.Write<u32>(n);
    out.push_back(b.Take());
  }
  {
    base::ByteBuilder b;  // a negative length, then a run longer than what is left
    b.Write<u8>(Script(kBytes, kBytes, kU32, kU32));
    b.Write<i32>(-1);
    b.Write<i32>(64);
    b.WriteRaw("short", 5);
    out.push_back(b.Take());
  }
  {
    base::ByteBuilder b;  // values cut in the middle
    b.Write<u8>(Script(kU32, kU32, kU32, kU32));
    b.Write<u32>(7);
    b.Write<u16>(1);
    out.push_back(b.Take());
  }
  return out;
}
