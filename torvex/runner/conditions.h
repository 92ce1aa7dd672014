// The runner's comparators, named by compiled conditions. Each takes a node
// and an index line and tells whether the line meets the node's condition.
#pragma once

struct Cond;

// Weak until the runner defines them: the configuration compiler stores
// their addresses, and nothing calls them before the runner exists.
[[gnu::weak]] bool Agemsg(const Cond* node, const char* line);
[[gnu::weak]] bool CSubstr(const Cond* node, const char* line);
[[gnu::weak]] bool CState(const Cond* node, const char* line);
[[gnu::weak]] bool CSize(const Cond* node, const char* line);
