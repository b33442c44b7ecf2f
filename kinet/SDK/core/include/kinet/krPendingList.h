#pragma once
// Node functions still waiting for the node library, the IK/retargeting/terrain solvers or the
// playback node. Each one is registered under its real name and ID with a stub that reports once
// through the debug print and fails safely. When a function lands, delete its line here and
// define it in its own source; the registration lists do not change.

#define KR_PENDING_QUEUE_FNS(X)

#define KR_PENDING_UPDATE_CONNECTIONS_FNS(X)

#define KR_PENDING_OUTPUT_CP_FNS(X)

#define KR_PENDING_INIT_INSTANCE_FNS(X)

#define KR_PENDING_FIND_GENERATING_NODE_FNS(X)

#define KR_PENDING_DELETE_INSTANCE_FNS(X)

#define KR_PENDING_HANDLE_MESSAGES_FNS(X)
