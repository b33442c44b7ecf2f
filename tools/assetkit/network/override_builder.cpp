/*
 * Lays out the override node's conditions and properties as single blocks: a zeroed header,
 * arrays, then the records or values that the offsets lead to. Both functions size the header
 * first, append with Writer::alloc and finish with done. An empty list leaves just the header,
 * with its array offsets at 0.
 */
#include "tools/assetkit/network/override_builder.h"

#include <cstring>

namespace assetkit::network {

namespace {

// Starts empty, so b must be given its header before the first put or alloc; done relies on it
// too, for the fields at 8 and 10.
struct Writer {
  std::vector<u8> b;
  template <typename T>
  void put(size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof(v));
  }
  // The returned offset stays valid when b grows later; a pointer into b might not.
  size_t alloc(size_t size, size_t alignment) {
    const size_t at = (b.size() + alignment - 1) / alignment * alignment;
    b.resize(at + size, 0);
    return at;
  }
  AttribDesc done(u16 type, u16 refCount) {
    b.resize((b.size() + 15) / 16 * 16, 0);
    put(8, refCount);
    put(10, type);
    AttribDesc a;
    a.type = type;
    a.alignment = 16;
    a.bytes = std::move(b);
    return a;
  }
};

}  // namespace

AttribDesc CCOverrideConditionsDef(const std::vector<ConditionDesc>& conditions, u16 priority, u16 refCount) {
  Writer w;
  w.b.assign(32, 0);
  w.put<u32>(16, u32(conditions.size()));
  w.put<u16>(20, priority);
  if (!conditions.empty()) {
    const size_t list = w.alloc(8 * conditions.size(), 8);
    w.put<u64>(24, list);
    for (size_t i = 0; i < conditions.size(); ++i) {
      const ConditionDesc& c = conditions[i];
      const size_t at = w.alloc(ConditionRecordSize(c), 8);
      // No width is named here, so the declared type of the field decides how many bytes are
      // written.
      w.put(at, c.type);
      w.put(at + 2, c.invert);
      if (!c.data.empty()) std::memcpy(w.b.data() + at + 72, c.data.data(), c.data.size());
      w.put<u64>(list + 8 * i, at);
    }
  }
  return w.done(92, refCount);
}

AttribDesc CCOverridePropertiesDef(const std::vector<CCOverrideProperty>& properties, u16 refCount) {
  Writer w;
  w.b.assign(40, 0);
  w.put<u32>(16, u32(properties.size()));
  if (!properties.empty()) {
    const size_t ids = w.alloc(2 * properties.size(), 2);
    const size_t values = w.alloc(8 * properties.size(), 8);
    w.put<u64>(24, ids);
    w.put<u64>(32, values);
    for (size_t i = 0; i < properties.size(); ++i) {
      w.put<u16>(ids + 2 * i, properties[i].id);
      // Keeps the 16-byte alignment that done gives a standalone attribute.
      const size_t at = w.alloc(properties[i].value.bytes.size(), 16);
      std::memcpy(w.b.data() + at, properties[i].value.bytes.data(), properties[i].value.bytes.size());
      w.put<u64>(values + 8 * i, at);
    }
  }
  return w.done(93, refCount);
}

}  // namespace assetkit::network
