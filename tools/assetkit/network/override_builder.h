#pragma once
// Records of the character-controller override node, written from readable descriptions in the
// layout its reader documents (krCCOverrideNode.h): the conditions (type 92) and the properties
// with their values (type 93).
#include <vector>

#include "tools/assetkit/network/state_machine_builder.h"

namespace assetkit::network {

AttribDesc CCOverrideConditionsDef(const std::vector<ConditionDesc>& conditions, u16 priority = 0,
                                   u16 refCount = kPermanent);

struct CCOverrideProperty {
  u16 id = 0;
  AttribDesc value;
};
AttribDesc CCOverridePropertiesDef(const std::vector<CCOverrideProperty>& properties, u16 refCount = kPermanent);

}  // namespace assetkit::network
