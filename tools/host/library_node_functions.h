#pragma once
// Node-function IDs as libCorvane registers them: the runtime's function lists in order, a
// function's ID being its position plus 1. The asset kit's graph builder names the functions of
// each node; demos that load a kit-written definition into the library turn those names into
// IDs through this resolver.
#include <string>

#include "common/base/types.h"
#include "tools/assetkit/network/graph_builder.h"

namespace host {

// 0 for a name the list of that kind does not hold.
u32 LibraryNodeFunctionId(assetkit::network::FnKind kind, const std::string& name);

}  // namespace host
