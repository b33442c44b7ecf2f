#pragma once
// A task's parameter record built by hand, as resolution would leave it, for running task
// functions directly: inputs in memory of the record's own, outputs marked not yet created.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krTask.h"

namespace kinettest {

// A task's parameter record with memory of its own for every attribute.
class ParamRecord {
 public:
  explicit ParamRecord(u32 n) : m_params(n) {
    std::memset(m_params.data(), 0, n * sizeof(KR::TaskParameter));
    m_tp = {m_params.data(), n, nullptr, nullptr};
    m_blocks.reserve(2 * n + 4);
  }
  ParamRecord(ParamRecord&&) = default;
  ParamRecord(const ParamRecord&) = delete;
  ParamRecord& operator=(const ParamRecord&) = delete;
  ~ParamRecord() {
    for (void* b : m_blocks) std::free(b);
  }
  KR::TaskParameters* get() { return &m_tp; }
  KR::TaskParameter& operator[](u32 i) { return m_params[i]; }

  template <typename T>
  T* input(u32 i, u16 type) {
    T* a = static_cast<T*>(block(sizeof(T) < 128 ? 128 : sizeof(T)));
    a->setRefCountAndType(0, type);
    m_params[i].m_taskParamFlags = KR::TPARAM_FLAG_INPUT;
    m_params[i].m_attribDataHandle = {a, sizeof(T), 16, 0};
    return a;
  }
  void buffer(u32 i, KR::TransformBuffer* b) {
    input<KR::AttribDataTransformBuffer>(i, KR::ATTRIB_TYPE_TRANSFORM_BUFFER)->m_transformBuffer = b;
  }
  // A float array of `type` (float array, channel alphas) holding `values`.
  void floats(u32 i, u16 type, const std::vector<f32>& values) {
    auto* a = static_cast<KR::AttribDataFloatArray*>(block(32 + 4 * values.size()));
    a->setRefCountAndType(0, type);
    a->m_numValues = u32(values.size());
    a->m_values = reinterpret_cast<f32*>(reinterpret_cast<u8*>(a) + 32);
    if (!values.empty()) std::memcpy(a->m_values, values.data(), 4 * values.size());
    m_params[i].m_taskParamFlags = KR::TPARAM_FLAG_INPUT;
    m_params[i].m_attribDataHandle = {a, 32 + 4 * values.size(), 16, 0};
  }
  // A blend-weights attribute whose transform list is `values`.
  void weights(u32 i, const std::vector<f32>& values) {
    auto* a = static_cast<KR::AttribDataBlendWeights*>(block(40 + 8 * values.size() + 8));
    a->setRefCountAndType(0, KR::ATTRIB_TYPE_BLEND_WEIGHTS);
    a->m_maxNumWeights = a->m_trajectoryAndTransformsNumWeights = u16(values.size());
    a->m_trajectoryAndTransformsWeights = reinterpret_cast<f32*>(reinterpret_cast<u8*>(a) + 40);
    if (!values.empty()) std::memcpy(a->m_trajectoryAndTransformsWeights, values.data(), 4 * values.size());
    m_params[i].m_taskParamFlags = KR::TPARAM_FLAG_INPUT;
    m_params[i].m_attribDataHandle = {a, 40 + 8 * values.size(), 16, 0};
  }
  // Memory as resolution leaves it for a producer: marked not created.
  void output(u32 i, u64 size) {
    auto* a = static_cast<KR::AttribData*>(block(size));
    a->m_unused = KR::kAttribNotCreatedMark;
    m_params[i].m_taskParamFlags = KR::TPARAM_FLAG_OUTPUT | KR::TPARAM_FLAG_NEEDS_CREATE;
    m_params[i].m_attribDataHandle = {a, size, 16, 0};
  }
  KR::AttribData* attrib(u32 i) const { return m_params[i].m_attribDataHandle.m_attribData; }
  KR::TransformBuffer* buffer(u32 i) const {
    return static_cast<KR::AttribDataTransformBuffer*>(attrib(i))->m_transformBuffer;
  }

 private:
  void* block(u64 size) {
    size = size < 16 ? 16 : size;
    void* b = std::aligned_alloc(16, (size + 15) / 16 * 16);
    std::memset(b, 0, size);
    m_blocks.push_back(b);
    return b;
  }
  std::vector<KR::TaskParameter> m_params;
  std::vector<void*> m_blocks;
  KR::TaskParameters m_tp;
};

}  // namespace kinettest
