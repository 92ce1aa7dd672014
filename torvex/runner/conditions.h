// Condition evaluation: the compiled expression of a selection applied to
// one index line, and the comparators the expression's nodes name.
#pragma once

class LineFields;

struct Cond;

// True when the expression that starts at `node` selects the line.
bool EvalCond(const Cond* node, const LineFields& line);

// The comparators: a node and an index line; true when the line meets the
// node's condition.
bool Agemsg(const Cond* node, const LineFields& line);
bool CSubstr(const Cond* node, const LineFields& line);
bool CState(const Cond* node, const LineFields& line);
bool CSize(const Cond* node, const LineFields& line);

// The node's fields on the console (DEBUG log mode).
void DumpCond(const Cond* node);
