/*
 * Serialises a body and a step to JSON through one set of writer functions, used both for strings
 * in memory and for the capture file. The body is read straight from its slots and arrays, not
 * through NodeArray or LinkArray, so taking a capture expands nothing and leaves the body as it
 * was. An attribute with its uniform flag set can appear only in the uniform lists, and one with
 * an array and no such flag appears in each element's list. BodyJson and StepJson return the text;
 * WriteCapture builds both documents in memory before writing either to the file.
 */
#include "strands/capture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/replacing_file.h"
#include "rapidjson/prettywriter.h"
#include "rapidjson/stringbuffer.h"
#include "strands/attributes.h"
#include "strands/mem_allocator.h"
#include "strands/strand_log.h"

namespace hollin {

namespace {

// The writers' text buffers come from the library allocator's plain pair.
class CaptureAllocator {
 public:
  static const bool kNeedFree = true;
  // A request for zero bytes answers null without reaching the library allocator.
  void* Malloc(size_t size) { return size ? Allocator().Malloc(size, kAllocLabel, nullptr, 0) : nullptr; }
  void* Realloc(void* original, size_t originalSize, size_t newSize) {
    if (newSize == 0) {
      Free(original);
      return nullptr;
    }
    void* p = Malloc(newSize);
    // Copies the smaller of the two sizes: growing from 256 to 400 bytes copies 256, shrinking
    // from 400 to 100 copies 100.
    if (p && original) std::memcpy(p, original, originalSize < newSize ? originalSize : newSize);
    Free(original);
    return p;
  }
  // Static because rapidjson calls Free on the allocator type, without an instance.
  static void Free(void* p) { Allocator().Free(p, kAllocLabel, nullptr, 0); }
  // The class holds no state, so memory from one instance can be released through another and all
  // compare equal.
  bool operator==(const CaptureAllocator&) const { return true; }
  bool operator!=(const CaptureAllocator&) const { return false; }
};

using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, CaptureAllocator>;
using Writer = rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, CaptureAllocator>;

constexpr size_t kInitialCapacity = 256;

// Owns the buffer and the writer of one document.
struct CaptureJsonWriter {
  // Declaration order matters: the buffer takes the allocator's address and the writer takes both,
  // so each must be constructed before the next, and destruction runs in reverse.
  CaptureAllocator allocator;
  Buffer buffer{&allocator, kInitialCapacity};
  Writer writer{buffer, &allocator};
  CaptureJsonWriter() { writer.SetIndent(' ', 4); }
};

// Fewest digits that read back to the same float; null for values that are not finite.
void Number(Writer& w, float v) {
  char text[32];
  int length = 0;
  if (!FormatFloat(v, text, &length)) {
    w.Null();
    return;
  }
  // RawValue puts the text in the document as it stands, so rapidjson's own number formatting does
  // not replace the digits FormatFloat chose.
  w.RawValue(text, static_cast<size_t>(length), rapidjson::kNumberType);
}

void Numbers(Writer& w, const float* v, int count) {
  w.StartArray();
  for (int i = 0; i < count; ++i) Number(w, v[i]);
  w.EndArray();
}

void Key(Writer& w, const char* key) { w.Key(key); }

// Writes exactly one JSON value for each type except user data, which writes none and would leave
// its key without a value. Both list writers therefore skip user data before calling Entry. Values
// are copied out with memcpy, so the source needs no alignment.
void WriteAttributeValue(Writer& w, const u8* value, BrindleAttributeType type) {
  float f[3];
  switch (type) {
    case kTypeIndex16: {
      u16 v;
      std::memcpy(&v, value, 2);
      w.Uint(v);
      break;
    }
    case kTypeFloat:
      std::memcpy(f, value, 4);
      Number(w, f[0]);
      break;
    case kTypeFloat3:
    // A unit quaternion is written as its three stored floats; the fourth component is not
    // rebuilt.
    case kTypeUnitQuaternion:
      std::memcpy(f, value, 12);
      Numbers(w, f, 3);
      break;
    case kTypeFlag:
      w.Bool(*value != 0);
      break;
    case kTypeUserData:
      break;
  }
}

void Entry(Writer& w, const AttributeInfo& info, const u8* value) {
  w.StartObject();
  Key(w, "attributeID");
  w.String(info.name);
  Key(w, "value");
  WriteAttributeValue(w, value, info.type);
  w.EndObject();
}

void WriteUniformAttributes(Writer& w, const AttributeInfo* table, int count, u8* const* slots, u32 uniformFlags) {
  w.StartArray();
  for (int id = 0; id < count; ++id) {
    const AttributeInfo& info = table[id];
    if (info.type == kTypeUserData || !((uniformFlags >> id) & 1u)) continue;
    // A uniform value equal to its default is left out, so a reader takes an absent entry with its
    // flag set as the default. The comparison is by bytes: -0.0 against a default of 0.0 counts as
    // different and is written.
    if (std::memcmp(slots[id], info.defaultValue, ElementSize(info.type)) == 0) continue;
    Entry(w, info, slots[id]);
  }
  w.EndArray();
}

// Writes one object for each element even when its attribute list is empty, so the position in the
// JSON array is the node or link index.
void WriteElements(Writer& w, const AttributeInfo* table, int count, u8* const* arrays, u32 varying, u32 uniformFlags,
                   u64 elements) {
  w.StartArray();
  for (u64 i = 0; i < elements; ++i) {
    w.StartObject();
    Key(w, "varyingAttributes");
    w.StartArray();
    for (int id = 0; id < count; ++id) {
      const AttributeInfo& info = table[id];
      if (info.type == kTypeUserData || ((uniformFlags >> id) & 1u) || !((varying >> id) & 1u)) continue;
      // Arrays are tightly packed: element 5 of a 12-byte attribute starts at byte 60.
      Entry(w, info, arrays[id] + i * ElementSize(info.type));
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

void WriteBodyJson(Writer& w, const BrindleBody* b) {
  w.StartObject();
  Key(w, "NodeCapacity");
  w.Uint64(b->NodeCapacity);
  Key(w, "NodeVaryingAttributeFlags");
  w.Uint(b->NodeVaryingAttributeFlags);
  Key(w, "LinkCapacity");
  w.Uint64(b->LinkCapacity);
  Key(w, "LinkVaryingAttributeFlags");
  w.Uint(b->LinkVaryingAttributeFlags);
  Key(w, "AttachmentCapacity");
  w.Uint64(b->AttachmentCapacity);
  Key(w, "Options");
  w.Uint(b->Options);
  Key(w, "NodeUniformAttributeFlags");
  w.Uint(b->NodeUniformAttributeFlags);
  Key(w, "LinkUniformAttributeFlags");
  w.Uint(b->LinkUniformAttributeFlags);
  Key(w, "NodeCount");
  w.Uint64(b->NodeCount);
  Key(w, "LinkCount");
  w.Uint64(b->LinkCount);
  Key(w, "AttachmentCount");
  w.Uint64(b->AttachmentCount);
  Key(w, "LocalCenterOfMass");
  Numbers(w, b->LocalCenterOfMass, 3);
  Key(w, "CompactibleLinkCount");
  w.Uint64(b->CompactibleLinkCount);
  // Counts, capacities and flag words above are written in either case; only the lists depend on
  // the block, because they read through pointers into it.
  const bool ready = b->block != nullptr;
  // A body without storage (never initialised) has no slots: its lists are empty.
  Key(w, "uniformNodeAttributes");
  WriteUniformAttributes(w, kNodeAttributes, ready ? kNodeAttributeCount : 0, b->nodeUniforms, b->NodeUniformAttributeFlags);
  Key(w, "uniformLinkAttributes");
  WriteUniformAttributes(w, kLinkAttributes, ready ? kLinkAttributeCount : 0, b->linkUniforms, b->LinkUniformAttributeFlags);
  Key(w, "nodes");
  WriteElements(w, kNodeAttributes, kNodeAttributeCount, b->nodeArrays, b->NodeVaryingAttributeFlags,
                b->NodeUniformAttributeFlags, ready ? b->NodeCount : 0);
  Key(w, "links");
  WriteElements(w, kLinkAttributes, kLinkAttributeCount, b->linkArrays, b->LinkVaryingAttributeFlags,
                b->LinkUniformAttributeFlags, ready ? b->LinkCount : 0);
  Key(w, "attachments");
  w.StartArray();
  for (u64 i = 0; ready && i < b->AttachmentCount; ++i) w.Uint(b->attachments[i]);
  w.EndArray();
  w.EndObject();
}

void WriteEnvironmentJson(Writer& w, const BrindleEnvironment* e) {
  // A null environment is written as null instead of being skipped, so the later ones keep their
  // index.
  if (!e) {
    w.Null();
    return;
  }
  w.StartObject();
  Key(w, "Gravity");
  Numbers(w, e->Gravity, 4);
  Key(w, "Damping");
  Number(w, e->Damping);
  Key(w, "RotationalDamping");
  Number(w, e->RotationalDamping);
  Key(w, "planes");
  w.StartArray();
  for (u64 i = 0; i < e->planeCount; ++i) {
    w.StartObject();
    Key(w, "p");
    Numbers(w, e->planes + 4 * i, 4);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "spheres");
  w.StartArray();
  for (u64 i = 0; i < e->sphereCount; ++i) {
    w.StartObject();
    Key(w, "s");
    Numbers(w, e->spheres + 4 * i, 4);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "capsules");
  w.StartArray();
  for (u64 i = 0; i < e->capsuleCount; ++i) {
    w.StartObject();
    Key(w, "o");
    // A capsule takes eight floats: start point and radius, then the axis vector. The eighth is
    // not written, so capsule 1 uses floats 8 to 11 for "o" and 12 to 14 for "d".
    Numbers(w, e->capsules + 8 * i, 4);
    Key(w, "d");
    Numbers(w, e->capsules + 8 * i + 4, 3);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "obbs");
  w.StartArray();
  for (u64 i = 0; i < e->obbCount; ++i) {
    w.StartArray();
    // Each box is a bare array of three rows of four floats, without the object and key the other
    // shapes have.
    for (int r = 0; r < 3; ++r) Numbers(w, e->obbs + 12 * i + 4 * r, 4);
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
}

void WriteStepJson(Writer& w, const BrindleStep& step) {
  w.StartObject();
  Key(w, "TimeStep");
  Number(w, step.TimeStep);
  Key(w, "environments");
  w.StartArray();
  for (u64 i = 0; i < step.environmentCount; ++i) WriteEnvironmentJson(w, step.environments[i]);
  w.EndArray();
  w.EndObject();
}

bool WriteDocument(os::ReplacingFile& file, const char* text, size_t length) {
  char line[32];
  // The length counts the document's bytes alone, without the newline that follows it. A document
  // of 120 bytes becomes "120", a newline, the 120 bytes and another newline.
  const int n = std::snprintf(line, sizeof line, "%zu\n", length);
  return file.Write(line, static_cast<size_t>(n)) && file.Write(text, length) && file.Write("\n", 1);
}

}  // namespace

bool FormatFloat(float v, char (&text)[32], int* length) {
  if (!std::isfinite(v)) return false;
  // Negative zero compares equal to 0.0f, so the sign bit has to be tested separately.
  if (v == 0.0f && std::signbit(v)) {
    // "-0" would read back as the integer 0; the fraction keeps the sign.
    std::memcpy(text, "-0.0", 5);
    *length = 4;
    return true;
  }
  int n = 0;
  // Tries one digit more each time until the text reads back. 0.1f stops at "0.1"; 16777216 needs
  // eight digits, since seven give 16777220. Nine significant digits identify every finite float,
  // so the last round always leaves usable text.
  for (int digits = 1; digits <= 9; ++digits) {
    n = std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    // Both a float parse and a double parse narrowed to float must give v back.
    const float viaFloat = std::strtof(text, nullptr);
    // Rounding to double and then to float can land on a neighbour of the directly parsed float,
    // so both routes are tested.
    const float viaDouble = static_cast<float>(std::strtod(text, nullptr));
    if (std::memcmp(&viaFloat, &v, 4) == 0 && std::memcmp(&viaDouble, &v, 4) == 0) break;
  }
  *length = n;
  return true;
}

std::string BodyJson(const BrindleBody* body) {
  CaptureJsonWriter j;
  WriteBodyJson(j.writer, body);
  // The size is passed along and the text copied, because the buffer dies with j on return.
  return std::string(j.buffer.GetString(), j.buffer.GetSize());
}

std::string StepJson(const BrindleStep& step) {
  CaptureJsonWriter j;
  WriteStepJson(j.writer, step);
  return std::string(j.buffer.GetString(), j.buffer.GetSize());
}

// Written beside the target under one temporary name per target, flushed to disk and renamed
// over it only when complete: a failure or a killed process leaves the old capture whole, and
// a temporary left by a killed process is overwritten by the next capture.
bool WriteCapture(const BrindleBody* body, const BrindleStep& step, const char* path) {
  os::ReplacingFile file;
  if (!file.Open(path)) {
    Log("Capture: cannot create \"%s\" (%s)", os::ReplacingFile::TemporaryName(path).c_str(), std::strerror(file.error()));
    return false;
  }
  {
    CaptureJsonWriter bodyDoc;
    WriteBodyJson(bodyDoc.writer, body);
    CaptureJsonWriter stepDoc;
    WriteStepJson(stepDoc.writer, step);
    // The second document is attempted only if the first was written. The enclosing scope frees
    // both text buffers before the commit.
    WriteDocument(file, bodyDoc.buffer.GetString(), bodyDoc.buffer.GetSize()) &&
        WriteDocument(file, stepDoc.buffer.GetString(), stepDoc.buffer.GetSize());
  }
  if (!file.Commit()) {
    Log("Capture: writing \"%s\" failed (%s); the file is unchanged", path, std::strerror(file.error()));
    return false;
  }
  return true;
}

}  // namespace hollin
