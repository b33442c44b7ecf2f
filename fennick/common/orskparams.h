#pragma once
// The parameters of one call of the exported login interface, and of a running login.
#include <string>

#include "common/base/types.h"

namespace Nimbra::ORSK {

struct InnerMethodParams {
  u32 methodNameID = 0;
  std::string seqID;
  std::string channel;
  std::string subChannel;
  std::string extraJson;

  InnerMethodParams() = default;
  // Fills channel and subChannel; Logout passes its extra JSON as the second text.
  InnerMethodParams(u32 id, std::string seq, std::string first, std::string second)
      : methodNameID(id), seqID(std::move(seq)), channel(std::move(first)), subChannel(std::move(second)) {}
  // The Login call (method 112).
  InnerMethodParams(std::string seq, std::string channelName, std::string subChannelName, std::string extra)
      : methodNameID(112),
        seqID(std::move(seq)),
        channel(std::move(channelName)),
        subChannel(std::move(subChannelName)),
        extraJson(std::move(extra)) {}
};

struct InnerLoginParams : InnerMethodParams {
  std::string permissions;
  std::string precode;
  std::string uid;

  InnerLoginParams(const InnerMethodParams& params, std::string permissionText)
      : InnerMethodParams(params), permissions(std::move(permissionText)) {}
};

}  // namespace Nimbra::ORSK
